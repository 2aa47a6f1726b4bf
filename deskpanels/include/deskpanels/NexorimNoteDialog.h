#pragma once
// Edits one note of the host's scene: a title (required, at most 30
// characters), details (at most 1000) and a gallery of at most 19 pictures
// loaded from image files, each of which opens in the picture viewer. OK
// checks the form and writes it into the note; a new note is also named,
// shown in the display of the first selected object and handed to the host
// for its project tree. setAddNoteEnable switches to a compact form of one
// required picture.
#include <QtGui/QImage>
#include <QtCore/QString>

#include "deskpanels_export.h"
#include "ktwidgets/NexorimFramelessDialog.h"

class vkNote;

namespace KT {
namespace Widgets {

class NexorimNoteDialogPrivate;

class DESKPANELS_EXPORT NexorimNoteDialog : public NexorimFramelessDialog {
  Q_OBJECT
 public:
  explicit NexorimNoteDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~NexorimNoteDialog() override;

  // Edits `note` (not owned; null clears the two text fields only).
  void setActivatedNote(vkNote* note);
  // Edits the host's active note.
  void updateUIFromModel();
  // Compact form: the limit becomes one picture, which is then required;
  // `enable` says whether the title stays required (and its row visible).
  void setAddNoteEnable(bool enable);
  QString getDetails() const;
  // The first picture whatever the argument; a null image without a note
  // or pictures.
  QImage getGalleryImage(int index) const;

 public Q_SLOTS:
  // Does nothing: the private part's OK checks the form and closes.
  void slotUIButtonOk() override;

 private:
  NexorimNoteDialogPrivate* d;
};

}  // namespace Widgets
}  // namespace KT
