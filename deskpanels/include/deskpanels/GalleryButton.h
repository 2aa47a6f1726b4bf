#pragma once
// A 100 x 100 tile of the note dialog's picture gallery: a picture tile
// (kind 1) shows its picture as a thumbnail and, while the pointer is over
// it, a delete button; the add tile (kind 0) shows an add sign and "Add".
#include <QtCore/QSize>
#include <QtGui/QImage>
#include <QtWidgets/QPushButton>

#include "deskpanels_export.h"

class QEvent;
class QLabel;
class QVBoxLayout;

namespace KT {
namespace Widgets {

class DESKPANELS_EXPORT GalleryButton : public QPushButton {
  Q_OBJECT
 public:
  enum Kind { AddTile = 0,
              PictureTile = 1 };

  explicit GalleryButton(QWidget* parent = nullptr);
  ~GalleryButton() override;

  int getKind() const { return m_kind; }
  void setKind(int kind) { m_kind = kind; }
  QImage getImage() const { return m_image; }
  void setImage(const QImage& image) { m_image = image; }
  QSize getThumbnailSize() const { return m_thumbnailSize; }
  QLabel* getCaptionLabel() const { return m_caption; }
  QPushButton* getDeleteButton() const { return m_deleteButton; }
  QPushButton* getCenterButton() const { return m_centerButton; }
  QVBoxLayout* getLayout() const { return m_layout; }

 Q_SIGNALS:
  void signalDeleteGalleryButton();

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int m_kind = PictureTile;
  QImage m_image;
  QLabel* m_caption = nullptr;
  QPushButton* m_deleteButton = nullptr;
  QSize m_thumbnailSize{86, 86};
  QPushButton* m_centerButton = nullptr;
  QVBoxLayout* m_layout = nullptr;
};

}  // namespace Widgets
}  // namespace KT
