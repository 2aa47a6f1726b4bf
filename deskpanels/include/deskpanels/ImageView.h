#pragma once
// A modal picture viewer that pages through a list of in-memory pictures
// with a previous and a next button beside one 1152 x 576 picture area
// (pictures unscaled: a larger one is cut at the area's edges). It closes
// through its title bar and deletes itself when closed.
#include <QtGui/QImage>

#include <vector>

#include "deskpanels_export.h"
#include "ktwidgets/NexorimFramelessDialog.h"

class QLabel;
class QPushButton;

namespace KT {
namespace Widgets {

class DESKPANELS_EXPORT ImageView : public NexorimFramelessDialog {
  Q_OBJECT
 public:
  // The flags are not used: the base dialog chooses its own.
  explicit ImageView(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~ImageView() override;

  // Replaces the list only; the current index and the picture shown stay.
  void setImageList(std::vector<QImage> images);
  // Shows picture `index`; an index outside the list is ignored.
  void setActivateIndex(const int& index);
  // The button icons after the current index; a repaint when there are
  // pictures.
  void updateUIFromModel();

 Q_SIGNALS:
  void signalUpdateIndex(int index);

 public Q_SLOTS:
  void slotNextButton();
  void slotPreviousButton();

 private:
  void showCurrent();
  void updateIcons();

  int m_currentIndex = 0;
  std::vector<QImage> m_images;
  QPushButton* m_nextButton = nullptr;
  QLabel* m_imageLabel = nullptr;
  QPushButton* m_previousButton = nullptr;
};

}  // namespace Widgets
}  // namespace KT
