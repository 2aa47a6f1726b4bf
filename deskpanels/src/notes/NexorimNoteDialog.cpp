/*
 * Edits the title, details and pictures of a note. The form works on its own list of pictures, and
 * the note is written when OK passes its checks. Gallery tiles live in a button group: id 0 is the
 * tile for adding, and ids from 1 up match the positions in the picture list. Adding changes the
 * list and rebuilds the tiles from it, while deleting removes a tile and rebuilds the list from
 * those left. Set a note first, since adding pictures and OK do nothing without one.
 */
#include "deskpanels/NexorimNoteDialog.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtCore/QtDebug>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

#include "ProjectModel.h"
#include "deskpanels/GalleryButton.h"
#include "deskpanels/ImageView.h"
#include "deskutils/ICore.h"
#include "ktwidgets/FlowLayout.h"
#include "ktwidgets/FramelessFileDialog.h"
#include "notes/NexorimNoteDialogPrivate.h"
#include "vkNote.h"

namespace KT {
namespace Widgets {

namespace {

constexpr int kDetailsLimit = 1000;
constexpr int kTitleLimit = 30;
constexpr int kTipDuration_ms = 5000;
constexpr int kLoadRebuildDelay_ms = 30;
constexpr int kAddRebuildDelay_ms = 20;
// The host's entry kind for a note in its project tree.
constexpr qulonglong kNoteTreeEntry = 0x800000000010ULL;

const char* const kTitleSheet = "border: 1px solid #989898;\nborder - radius: 2px;\n";
const char* const kTitleErrorSheet = "border: 1px solid #FF4746;\nborder - radius: 2px;\n";

// Gives the size as an int, so that comparisons with the limit and the tile ids stay signed.
int pictureCount(const std::vector<QImage>& images) { return static_cast<int>(images.size()); }

}  // namespace

NexorimNoteDialogPrivate::NexorimNoteDialogPrivate(NexorimNoteDialog* dialog) : q(dialog) {}

void NexorimNoteDialogPrivate::buildForm() {
  QWidget* parent = q->getContentHolder();
  titleLabel = new QLabel(parent);
  requiredMark = new QLabel(QStringLiteral("*"), parent);
  requiredMark->setFixedWidth(12);
  requiredMark->setStyleSheet(QStringLiteral("color: red;"));
  titleMessage = new QLabel(parent);
  titleMessage->setObjectName(QStringLiteral("noteTitleMessage"));
  titleMessage->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  titleMessage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  titleMessage->setStyleSheet(QStringLiteral("color: red;"));
  titleEdit = new QLineEdit(parent);
  titleEdit->setObjectName(QStringLiteral("noteTitleEdit"));
  // The limit also holds for text set by code: a longer title loaded from a note is cut to 30
  // characters, and OK writes back the short one.
  titleEdit->setMaxLength(kTitleLimit);
  titleEdit->setFixedSize(476, 30);
  titleEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  titleEdit->setStyleSheet(QLatin1String(kTitleSheet));
  detailsLabel = new QLabel(parent);
  detailsLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  detailsEdit = new QTextEdit(parent);
  detailsEdit->setObjectName(QStringLiteral("DetailsEdit"));
  detailsEdit->setFixedSize(476, 80);
  // The selector names this one edit, so the border does not spread to its child widgets such as
  // scroll bars.
  detailsEdit->setStyleSheet(
      QStringLiteral(" QTextEdit#DetailsEdit{border: 1px solid #989898;\nborder - radius: 2px;}\n"));
  picturesLabel = new QLabel(parent);
  picturesLabel->setFixedSize(160, 20);
  pictureMessage = new QLabel(parent);
  pictureMessage->setObjectName(QStringLiteral("notePictureMessage"));
  pictureMessage->setStyleSheet(QStringLiteral("color: red;"));
  pictureMessage->setAlignment(Qt::AlignCenter);
  pictureMessage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  countLabel = new QLabel(QStringLiteral("0/%1").arg(pictureLimit), parent);
  countLabel->setObjectName(QStringLiteral("notePictureCount"));
  countLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  countLabel->setFixedWidth(50);

  auto* titleRow = new QHBoxLayout;
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->addWidget(titleLabel, 0, Qt::AlignLeft | Qt::AlignVCenter);
  titleRow->addSpacing(3);
  titleRow->addWidget(requiredMark);
  titleRow->addStretch();
  titleRow->addWidget(titleMessage);

  auto* picturesRow = new QHBoxLayout;
  picturesRow->setContentsMargins(0, 12, 0, 0);
  picturesRow->addWidget(picturesLabel, 0, Qt::AlignLeft);
  picturesRow->addWidget(pictureMessage);
  picturesRow->addWidget(countLabel);

  auto* form = new QVBoxLayout;
  form->setContentsMargins(15, 15, 15, 0);
  form->setSpacing(0);
  form->addLayout(titleRow);
  form->addSpacing(5);
  form->addWidget(titleEdit);
  form->addSpacing(13);
  form->addWidget(detailsLabel);
  form->addSpacing(5);
  form->addWidget(detailsEdit);
  form->addLayout(picturesRow);
  form->addSpacing(3);

  galleryArea = new QScrollArea(parent);
  galleryArea->setObjectName(QStringLiteral("noteGalleryArea"));
  galleryArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  galleryArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The inner frame follows the width of the area, which lets the flow layout wrap the tiles. With
  // horizontal scrolling off, tiles beyond the width could not be reached otherwise.
  galleryArea->setWidgetResizable(true);
  galleryArea->setStyleSheet(QStringLiteral("QScrollArea{border:none; background-color:transparent;}"));
  // Created without a parent; setWidget below hands it to the scroll area, which then owns it.
  auto* galleryFrame = new QFrame;
  galleryFrame->setStyleSheet(
      QStringLiteral("QFrame{padding-left:15px;padding-right:15px;padding-top:0px;padding-bottom:0px;"
                     "background-color:transparent;}"));
  galleryLayout = new FlowLayout(galleryFrame, 0, 12, 12);
  galleryArea->setWidget(galleryFrame);
  // Exclusive, so a clicked tile becomes the checked one and slotGalleryButtonClicked can find it
  // through the group.
  tiles = new QButtonGroup(this);
  tiles->setExclusive(true);

  auto* outer = new QVBoxLayout;
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addLayout(form);
  outer->addWidget(galleryArea, 0, Qt::AlignTop);
  q->setLayout(outer);
}

void NexorimNoteDialogPrivate::refreshFromNote() {
  if (note == nullptr) {
    titleEdit->clear();
    detailsEdit->clear();
    return;
  }
  titleEdit->setText(note->getTitle());
  // Loaded text keeps its first 1000 characters.
  detailsEdit->setPlainText(note->getContent().left(kDetailsLimit));
  q->setWindowTitle(QCoreApplication::translate("MainWindow", "Add Notes"));
  // Adding and deleting change this list and not the note, so Cancel leaves the pictures of the
  // note as they were.
  images = note->getNoteImages();
  // The private object is the context of the delayed call, so it is dropped if the dialog is
  // destroyed first.
  QTimer::singleShot(kLoadRebuildDelay_ms, this, [this] { rebuildGallery(); });
}

// Brings the tiles in line with the picture list. Existing tiles are reused by id and get the
// picture at their place, missing ones are created, and surplus ones are removed. With 3 pictures
// and tiles 1 to 5, tiles 1 to 3 are refilled and 4 and 5 go.
void NexorimNoteDialogPrivate::rebuildGallery() {
  if (note == nullptr) return;
  const int count = pictureCount(images);
  for (int k = 1; k <= count; ++k) {
    // The group returns null for an unknown id, and the cast passes that on, which means the tile
    // must be created.
    auto* tile = qobject_cast<GalleryButton*>(tiles->button(k));
    if (tile == nullptr) {
      tile = new GalleryButton(galleryArea->widget());
      tile->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      tile->setKind(GalleryButton::PictureTile);
      tile->setProperty("gallerybutton", true);
      tiles->addButton(tile, k);
      galleryLayout->addWidget(tile);
      connect(tile, &GalleryButton::clicked, this, &NexorimNoteDialogPrivate::slotGalleryButtonClicked);
      connect(tile, &GalleryButton::signalDeleteGalleryButton, this,
              &NexorimNoteDialogPrivate::slotGalleryDeleteClicked);
    }
    tile->setImage(images[static_cast<std::size_t>(k - 1)]);
    // Kept equal to the group id; the viewer start index is computed from it.
    tile->setProperty("index", k);
    refreshGalleryButton(tile);
  }
  for (QAbstractButton* button : tiles->buttons()) {
    // The tile for adding has id 0 and so passes as not surplus, even with no pictures.
    if (tiles->id(button) <= count) continue;
    tiles->removeButton(button);
    button->hide();
    // Deleted later and not at once, since events for the button may still be pending; hiding it
    // takes it out of sight meanwhile.
    button->deleteLater();
  }
  refreshCount();
  fitGalleryHeight();
}

void NexorimNoteDialogPrivate::fitGalleryHeight() {
  // The 1 counts the tile for adding, and the division rounds down. With 3 pictures there is no
  // extra row and the heights are 104 and 450; with 4 there is one, giving 202 and 548. From 14
  // pictures on the result stays at 3, and the area scrolls.
  const int rows = std::min((pictureCount(images) + 1) / 5, 3);
  galleryArea->setFixedHeight(104 + 98 * rows);
  q->setFixedHeight(450 + 98 * rows);
}

void NexorimNoteDialogPrivate::refreshCount() {
  countLabel->setText(QStringLiteral("%1/%2").arg(pictureCount(images)).arg(pictureLimit));
}

// Draws a tile by its kind. A tile for adding gets a fixed icon and a permanent caption, while a
// picture tile gets a scaled copy of its image. The full image stays in the tile, because
// slotGalleryDeleteClicked collects the list from there.
void NexorimNoteDialogPrivate::refreshGalleryButton(GalleryButton* tile) {
  if (tile->getKind() == GalleryButton::AddTile) {
    tile->getCaptionLabel()->setText(GalleryButton::tr("Add"));
    tile->setToolTip(tile->getCaptionLabel()->text());
    QPushButton* centre = tile->getCenterButton();
    centre->setIcon(KT::Core::ICore::resourceThemeImage(QStringLiteral("add_2x.png")));
    centre->setFixedSize(24, 24);
    centre->setIconSize(QSize(24, 24));
    centre->show();
    tile->getCaptionLabel()->setStyleSheet(QStringLiteral("border - radius: 1px;\nborder: 1px solid #989898; "));
    tile->getCaptionLabel()->show();
    tile->getLayout()->setContentsMargins(1, 18, 1, 18);
    return;
  }
  const QImage image = tile->getImage();
  if (image.isNull()) return;
  tile->setIcon(QIcon(QPixmap::fromImage(
      image.scaled(tile->getThumbnailSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation))));
  tile->setIconSize(QSize(75, 75));
}

// Runs the step once after 5 seconds, on a timer of its own that is deleted afterwards. The timer
// is a child of the dialog, so one still waiting goes with it.
void NexorimNoteDialogPrivate::afterTipDuration(std::function<void()> step) {
  auto* timer = new QTimer(q);
  timer->setObjectName(QStringLiteral("tipTimer"));
  timer->setSingleShot(true);
  // With the private object as context, the connection ends when the destructor deletes it, and no
  // step runs on widgets about to go.
  connect(timer, &QTimer::timeout, this, [timer, step = std::move(step)] {
    step();
    timer->deleteLater();
  });
  timer->start(kTipDuration_ms);
}

void NexorimNoteDialogPrivate::clearTipLater(QLabel* label) {
  afterTipDuration([label] { label->clear(); });
}

void NexorimNoteDialogPrivate::showPictureLimit() {
  pictureMessage->setText(tr("A maximum of %1 pictures allowed.").arg(pictureLimit));
  clearTipLater(pictureMessage);
}

void NexorimNoteDialogPrivate::appendGalleryImages() {
  if (note == nullptr) return;
  QObject* host = KT::Model::ProjectModel::instance();
  // The start folder is kept as a dynamic property of the project model, so it outlives this
  // dialog. The name must stay spelled like this in both places, or the folder is not found again.
  QString start = host->property("defalutpath").toString();
  if (start.isEmpty()) start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  const QStringList files =
      FramelessFileDialog::getOpenFileNames(q, tr("Add picture"), start, tr("(*.jpg *.png *.bmp *.tif)"));
  if (files.isEmpty()) return;
  host->setProperty("defalutpath", QFileInfo(files.first()).absolutePath());
  // At most as many files as the limit are tried, and the check inside also counts the pictures
  // already there. With a limit of 1 and one picture present, the first file loads, the message
  // shows and nothing is added. A file that does not load ends the loop; pictures added before it
  // stay.
  for (const QString& file : files.mid(0, pictureLimit)) {
    QImage image;
    if (!image.load(file)) break;
    if (pictureCount(images) >= pictureLimit) {
      showPictureLimit();
      break;
    }
    images.push_back(image);
  }
  QTimer::singleShot(kAddRebuildDelay_ms, this, [this] {
    rebuildGallery();
    fitGalleryHeight();
  });
}

// Serves both kinds of tile. The tile for adding opens the file dialog or reports the limit; a
// picture tile opens the viewer, which blocks until it is closed.
void NexorimNoteDialogPrivate::slotGalleryButtonClicked() {
  if (note == nullptr) return;
  auto* tile = qobject_cast<GalleryButton*>(sender());
  if (tile == nullptr) return;
  if (tile->getKind() == GalleryButton::AddTile) {
    if (pictureCount(images) < pictureLimit)
      appendGalleryImages();
    else
      showPictureLimit();
    return;
  }
  QAbstractButton* checked = tiles->checkedButton() ? tiles->checkedButton() : tile;
  // Deletes itself when closed.
  auto* viewer = new ImageView(KT::Model::ProjectModel::instance()->getMainWindow());
  viewer->setImageList(images);
  // Tiles count from 1 and the list from 0, so tile 3 opens picture 2. The list must be set
  // before, because the viewer rejects an index outside its current list.
  viewer->setActivateIndex(checked->property("index").toInt() - 1);
  viewer->updateUIFromModel();
  viewer->setFixedSize(1332, 676);
  viewer->exec();
}

// Removes the tile and then collects the picture list again from the tiles left, numbering them
// without gaps. After deleting tile 2 of 3, the former tile 3 gets id and index 2, and the list
// holds two pictures. New tiles join at the end of the group, so the order of the pictures is
// kept.
void NexorimNoteDialogPrivate::slotGalleryDeleteClicked() {
  auto* gone = qobject_cast<GalleryButton*>(sender());
  if (gone == nullptr) return;
  // Must come before the loop, or the deleted picture would be collected again: the tile object
  // still exists until deleteLater takes effect.
  tiles->removeButton(gone);
  gone->hide();
  gone->deleteLater();
  images.clear();
  int k = 0;
  for (QAbstractButton* button : tiles->buttons()) {
    auto* tile = qobject_cast<GalleryButton*>(button);
    if (tile == nullptr || tile->getKind() != GalleryButton::PictureTile || tile->isHidden()) continue;
    if (tile->getImage().isNull()) continue;
    images.push_back(tile->getImage());
    ++k;
    tiles->setId(tile, k);
    tile->setProperty("index", k);
  }
  refreshCount();
  fitGalleryHeight();
}

void NexorimNoteDialogPrivate::slotDetailsTextChanged() {
  // Setting the shortened text below would emit textChanged and call this slot again.
  const QSignalBlocker blocker(detailsEdit);
  QString text = detailsEdit->toPlainText();
  const int surplus = text.size() - kDetailsLimit;
  if (surplus <= 0) return;
  // The surplus ends at the cursor: what was just typed or pasted. A text
  // set as a whole, with nothing before the cursor, keeps its beginning.
  int from = detailsEdit->textCursor().position() - surplus;
  if (from < 0) from = kDetailsLimit;
  // Example: 5 characters pasted at position 100 into a text of 998 give 1003, a surplus of 3 and
  // the cursor at 105. Characters 102 to 104 are removed, so the first two pasted ones stay along
  // with the text after them.
  text.remove(from, surplus);
  detailsEdit->setPlainText(text);
  QTextCursor cursor = detailsEdit->textCursor();
  // setPlainText puts the cursor at the start, so it is moved back to where the surplus was cut.
  cursor.setPosition(from);
  detailsEdit->setTextCursor(cursor);
}

// Runs the checks first and returns with a message if one fails, leaving note and dialog as they
// are. Then it writes the texts, adds a new note to the project tree, stores the pictures, asks
// for a redraw and closes the dialog.
void NexorimNoteDialogPrivate::slotUIButtonOk() {
  if (note == nullptr) {
    qDebug() << "activate is empty!";
    return;
  }
  // An empty title is refused, but one made of spaces passes, as the text is not trimmed.
  if (titleRequired && titleEdit->text().isEmpty()) {
    titleEdit->setPlaceholderText(tr(" Title required."));
    titleMessage->setText(tr(" Title required."));
    titleEdit->setStyleSheet(QLatin1String(kTitleErrorSheet));
    clearTipLater(titleMessage);
    // The message and the red border are undone by two separate timers of equal length.
    afterTipDuration([this] { titleEdit->setStyleSheet(QLatin1String(kTitleSheet)); });
    return;
  }
  // With the title row hidden, the picture is what the note must have, so an empty list is refused
  // here.
  if (!titleRequired && images.empty()) {
    pictureMessage->setText(tr("Please add at least one image!"));
    pictureMessage->setToolTip(pictureMessage->text());
    clearTipLater(pictureMessage);
    return;
  }
  note->setTitle(titleEdit->text());
  note->setContent(detailsEdit->toPlainText());
  KT::Model::ProjectModel* host = KT::Model::ProjectModel::instance();
  // The flag marks a note that is not yet in the tree. It is cleared after the note has been
  // announced, so a later OK edits it without adding it twice. With nothing selected the flag
  // stays set, and the texts and pictures are still stored.
  if (note->getMetaData(QStringLiteral("notetypeadd")).toBool() && titleRequired) {
    const vkHObject::Container selected = host->getSelectedEntitys();
    if (!selected.empty()) {
      note->setName(QStringLiteral("Note"));
      note->setMetaData(QStringLiteral("expandnode"), true);
      // The note takes the display of the first selected entity; front() needs the check for an
      // empty selection above.
      note->setDisplay_recursive(selected.front()->getDisplay());
      emit host->signalAddObjectToProjectTree(note, kNoteTreeEntry);
      note->setMetaData(QStringLiteral("notetypeadd"), false);
      emit host->signalRenewalDBTreeModel();
    }
  }
  note->setNoteImages(images);
  refreshCount();
  emit host->signalRedrawActiveWindow();
  q->accept();
}

// Builds the form before connecting anything, since the connections need its widgets. The tile for
// adding is made here once and not by rebuildGallery, so it comes first in the layout and picture
// tiles follow it.
NexorimNoteDialog::NexorimNoteDialog(QWidget* parent, Qt::WindowFlags flags)
    : NexorimFramelessDialog(parent, flags), d(new NexorimNoteDialogPrivate(this)) {
  d->buildForm();
  setFixedSize(560, 452);
  connect(getOKButton(), &QPushButton::clicked, d, &NexorimNoteDialogPrivate::slotUIButtonOk);
  connect(d->detailsEdit, &QTextEdit::textChanged, d, &NexorimNoteDialogPrivate::slotDetailsTextChanged);

  auto* add = new GalleryButton(d->galleryArea->widget());
  add->setKind(GalleryButton::AddTile);
  d->refreshGalleryButton(add);
  // Id 0 keeps it out of the range from 1 up that belongs to the pictures.
  d->tiles->addButton(add, 0);
  add->setProperty("gallerybutton", true);
  d->galleryLayout->addWidget(add);
  connect(add, &GalleryButton::clicked, d, &NexorimNoteDialogPrivate::slotGalleryButtonClicked);

  d->detailsLabel->setText(NexorimNoteDialogPrivate::tr("Details"));
  d->titleLabel->setText(NexorimNoteDialogPrivate::tr("Title"));
  d->titleEdit->setPlaceholderText(NexorimNoteDialogPrivate::tr(" Enter here."));
  d->detailsEdit->setPlaceholderText(NexorimNoteDialogPrivate::tr(" Enter here."));
  d->picturesLabel->setText(NexorimNoteDialogPrivate::tr("Add image"));
}

// The private object has no parent, so it is deleted here, before the base class destroys the
// widgets it points to.
NexorimNoteDialog::~NexorimNoteDialog() { delete d; }

// The pointer is stored and no copy is made, so the note must stay alive while the dialog works on
// it. The texts load at once, the tiles a moment later.
void NexorimNoteDialog::setActivatedNote(vkNote* note) {
  d->note = note;
  d->refreshFromNote();
}

void NexorimNoteDialog::updateUIFromModel() {
  d->note = KT::Model::ProjectModel::instance()->getActivatedNote();
  d->refreshFromNote();
}

// Chooses what OK insists on: a title when true, at least one picture when false. The limit of one
// picture and the height of 350 apply in both cases. The title row is hidden for false and not
// shown again by a later call with true.
void NexorimNoteDialog::setAddNoteEnable(bool enable) {
  d->titleRequired = enable;
  // A required title keeps its row, so that its message can be seen.
  if (!enable)
    for (QWidget* w : {static_cast<QWidget*>(d->titleLabel), static_cast<QWidget*>(d->requiredMark),
                       static_cast<QWidget*>(d->titleMessage), static_cast<QWidget*>(d->titleEdit)})
      w->hide();
  setFixedHeight(350);
  d->pictureLimit = 1;
}

QString NexorimNoteDialog::getDetails() const { return d->detailsEdit->toPlainText(); }

// Returns the first picture whatever index is passed, and a null image without a note or pictures.
// It reads the working list, so changes not yet confirmed by OK are included.
QImage NexorimNoteDialog::getGalleryImage(int) const {
  if (d->note == nullptr || d->images.empty()) return QImage();
  return d->images.front();
}

void NexorimNoteDialog::slotUIButtonOk() {}

}  // namespace Widgets
}  // namespace KT
