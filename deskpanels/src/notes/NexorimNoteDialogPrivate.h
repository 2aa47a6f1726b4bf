#pragma once
#include <QtCore/QObject>
#include <QtGui/QImage>

#include <functional>
#include <vector>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTextEdit;
class vkNote;

namespace KT {
namespace Widgets {

class FlowLayout;
class GalleryButton;
class NexorimNoteDialog;

// The note dialog's form, its gallery and its checks and writes on OK.
class NexorimNoteDialogPrivate : public QObject {
  Q_OBJECT
 public:
  explicit NexorimNoteDialogPrivate(NexorimNoteDialog* dialog);

  void buildForm();
  void refreshFromNote();
  void rebuildGallery();
  void fitGalleryHeight();
  void appendGalleryImages();
  void refreshGalleryButton(GalleryButton* tile);
  void refreshCount();
  // Empties the label 5 s later; a newer message does not restart the timer.
  void clearTipLater(QLabel* label);
  // Runs `step` once after the tip duration, on a single-shot timer child of
  // the dialog named "tipTimer" (which goes after it fired).
  void afterTipDuration(std::function<void()> step);
  void showPictureLimit();

  QLabel* titleLabel = nullptr;
  QLabel* requiredMark = nullptr;
  QLabel* titleMessage = nullptr;
  QLineEdit* titleEdit = nullptr;
  QLabel* detailsLabel = nullptr;
  QTextEdit* detailsEdit = nullptr;
  QLabel* picturesLabel = nullptr;
  QLabel* countLabel = nullptr;
  QLabel* pictureMessage = nullptr;
  NexorimNoteDialog* q = nullptr;
  std::vector<QImage> images;
  int pictureLimit = 19;
  vkNote* note = nullptr;
  bool titleRequired = true;
  FlowLayout* galleryLayout = nullptr;
  QButtonGroup* tiles = nullptr;
  QScrollArea* galleryArea = nullptr;

 public Q_SLOTS:
  void slotUIButtonOk();
  void slotGalleryButtonClicked();
  void slotGalleryDeleteClicked();
  void slotDetailsTextChanged();
};

}  // namespace Widgets
}  // namespace KT
