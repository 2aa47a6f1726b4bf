// The note dialog: loading a note into the gallery, adding pictures through
// the file dialog, deleting and viewing them, the details limit, and the
// checks and writes of OK.
#include <gtest/gtest.h>

#include <QtCore/QTimer>

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <memory>
#include <vector>

#include "ModalRun.h"
#include "ProjectModel.h"
#include "QtMessageCapture.h"
#include "TestApplication.h"
#include "deskpanels/GalleryButton.h"
#include "deskpanels/ImageView.h"
#include "deskpanels/NexorimNoteDialog.h"
#include "ktwidgets/TitleBar.h"
#include "ql_test/Screenshot.h"
#include "vkGenericGLDisplay.h"
#include "vkNote.h"

namespace note_dialog_test {

using KT::Model::ProjectModel;
using KT::Widgets::GalleryButton;
using KT::Widgets::ImageView;
using KT::Widgets::NexorimNoteDialog;
using ktwidgets_test::execWith;
using ktwidgets_test::ModalScript;

// A picture of its own colour per number.
QImage picture(int i) {
  // The width alone, 40 + i, already makes two different numbers unequal, and the colour makes
  // them easy to tell apart in a screenshot. Picture 4, for example, is 44 by 30 with hue 148 and
  // value 128.
  QImage image(40 + i, 30, QImage::Format_ARGB32);
  image.fill(QColor::fromHsv((i * 37) % 360, 200, 100 + (i * 7) % 150));
  return image;
}

// Numbers run on from `first`, so pictures(2, 50) gives pictures 50 and 51, which cannot be
// confused with those of another note.
std::vector<QImage> pictures(int count, int first = 0) {
  std::vector<QImage> out;
  for (int i = 0; i < count; ++i) out.push_back(picture(first + i));
  return out;
}

// Both sides are converted to one format because QImage equality also compares formats. The order
// of the pictures counts.
bool sameImages(const std::vector<QImage>& a, const std::vector<QImage>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].convertToFormat(QImage::Format_ARGB32) != b[i].convertToFormat(QImage::Format_ARGB32)) return false;
  return true;
}

// Builds a fresh dialog for each test around the shared ProjectModel instance. Tests load a note,
// act on the widgets found by object name, and then check the note, the gallery or the model's
// signals.
class NoteDialog : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ensureTestApplication();
    // Lets QSignalSpy record arguments of this pointer type, which the new-note test reads back.
    qRegisterMetaType<vkHObject*>();
  }
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The model is a singleton, so state from an earlier test is cleared first. The main window is
    // set before the dialog is built, and the picture viewer later gets it as its parent.
    ProjectModel::instance()->reset();
    ProjectModel::instance()->setMainWindow(&mainWindow_);
    dialog_ = std::make_unique<NexorimNoteDialog>();
  }
  void TearDown() override {
    // The dialog goes before the model is reset, so it does not live on against a cleared model.
    dialog_.reset();
    ProjectModel::instance()->reset();
  }

  // The picture tiles in gallery order (hidden ones are on their way out).
  QList<GalleryButton*> pictureTiles() {
    QList<GalleryButton*> out;
    for (GalleryButton* tile : dialog_->findChildren<GalleryButton*>())
      if (tile->getKind() == GalleryButton::PictureTile && !tile->isHidden()) out << tile;
    // findChildren returns tiles in object-tree order, so they are sorted by the "index" property,
    // which counts pictures from 1.
    std::sort(out.begin(), out.end(), [](GalleryButton* a, GalleryButton* b) {
      return a->property("index").toInt() < b->property("index").toInt();
    });
    return out;
  }
  GalleryButton* addTile() {
    for (GalleryButton* tile : dialog_->findChildren<GalleryButton*>())
      if (tile->getKind() == GalleryButton::AddTile) return tile;
    return nullptr;
  }
  QString count() { return label("notePictureCount")->text(); }
  QLabel* label(const char* name) { return dialog_->findChild<QLabel*>(QLatin1String(name)); }
  QLineEdit* title() { return dialog_->findChild<QLineEdit*>(QStringLiteral("noteTitleEdit")); }
  QTextEdit* details() { return dialog_->findChild<QTextEdit*>(QStringLiteral("DetailsEdit")); }
  // Waits for the deferred rebuild to show `n` picture tiles.
  bool galleryShows(int n) {
    // Runs the event loop until the tiles and the counter agree, for at most 5 s. The slash in the
    // prefix matters: for n = 1, "1/" does not match "19/19".
    return QTest::qWaitFor([&] { return pictureTiles().size() == n && count().startsWith(QString::number(n) + "/"); },
                           5000);
  }
  // Replaces the note's images with pictures 0 to n - 1 and waits for the gallery. OK later writes
  // into this same note, so it must stay alive while the dialog is used. A failed ASSERT here ends
  // only this helper, not the calling test.
  void load(vkNote& note, int n) {
    note.setNoteImages(pictures(n));
    dialog_->setActivatedNote(&note);
    ASSERT_TRUE(galleryShows(n));
  }
  // Writes picture files named 00.png, 01.png, ... (their order is their
  // name order) and returns their paths.
  QStringList writePictures(const QString& folder, int n, int brokenAt = -1) {
    QDir().mkpath(dir_.filePath(folder));
    QStringList paths;
    for (int i = 0; i < n; ++i) {
      // The number is padded to two digits, such as 03.png, so that sorting by name and by number
      // agree beyond nine files.
      const QString path = dir_.filePath(QStringLiteral("%1/%2.png").arg(folder).arg(i, 2, 10, QLatin1Char('0')));
      if (i == brokenAt) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
      } else {
        // Starting at 100 keeps added pictures distinct from loaded ones, which start at 0. PNG is
        // lossless, so the pixels can be compared exactly later.
        EXPECT_TRUE(picture(100 + i).save(path, "PNG"));
      }
      paths << path;
    }
    return paths;
  }
  // Clicks the add tile and picks the files in the file dialog it opens.
  void addThroughFileDialog(const QStringList& files) {
    // The script must exist before the click, because the click does not return until the file
    // dialog is closed. Its first part recognises the dialog and its second acts on it.
    ModalScript script({{[](QWidget* w) { return w->findChild<QFileDialog*>() != nullptr; },
                         [files](QWidget* w) {
                           auto* inner = w->findChild<QFileDialog*>();
                           EXPECT_EQ(inner->fileMode(), QFileDialog::ExistingFiles);
                           EXPECT_EQ(inner->nameFilters(), QStringList{QStringLiteral("(*.jpg *.png *.bmp *.tif)")});
                           QStringList quoted;
                           // The file name field takes several files as quoted names separated by
                           // spaces, so each path is quoted before joining.
                           for (const QString& f : files) quoted << QLatin1Char('"') + f + QLatin1Char('"');
                           inner->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(quoted.join(' '));
                           // Called through QDialog because QFileDialog makes accept() protected.
                           static_cast<QDialog*>(inner)->accept();
                         }}});
    addTile()->click();
    // Shows that the dialog really opened and was answered. Without this, a click that did nothing
    // would go unnoticed here.
    EXPECT_EQ(script.stepsRun(), 1u);
  }

  QTemporaryDir dir_;
  QWidget mainWindow_;
  std::unique_ptr<NexorimNoteDialog> dialog_;
};

// The state before any note is loaded. The add tile has group id 0, which leaves 1 and up for the
// pictures, and asking for a gallery image with no pictures gives a null image.
TEST_F(NoteDialog, FreshFormAndAddTile) {
  EXPECT_EQ(dialog_->size(), QSize(560, 452));
  GalleryButton* add = addTile();
  ASSERT_NE(add, nullptr);
  EXPECT_TRUE(add->property("gallerybutton").toBool());
  auto* group = add->group();
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->id(add), 0);
  EXPECT_TRUE(group->exclusive());
  EXPECT_EQ(add->getCaptionLabel()->text(), QStringLiteral("Add"));
  EXPECT_EQ(add->size(), QSize(100, 100));
  EXPECT_EQ(count(), QStringLiteral("0/19"));
  EXPECT_EQ(title()->maxLength(), 30);
  EXPECT_EQ(title()->placeholderText(), QStringLiteral(" Enter here."));
  EXPECT_EQ(details()->placeholderText(), QStringLiteral(" Enter here."));
  EXPECT_TRUE(dialog_->getGalleryImage(0).isNull());
}

// Loading a shorter note after a longer one must leave nothing of the first behind. A null note
// clears only the title and details; the pictures and their count stay.
TEST_F(NoteDialog, LoadingReplacesTheGalleryAndANullNoteClearsTheTexts) {
  vkNote five, two;
  five.setTitle(QStringLiteral("five"));
  two.setTitle(QStringLiteral("two"));
  two.setContent(QStringLiteral("details of two"));
  load(five, 5);
  // Numbering from 50 means that a tile left over from the first note would show a wrong image.
  two.setNoteImages(pictures(2, 50));
  dialog_->setActivatedNote(&two);
  ASSERT_TRUE(galleryShows(2));
  const QList<GalleryButton*> tiles = pictureTiles();
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(tiles[k]->property("index").toInt(), k + 1);
    EXPECT_EQ(tiles[k]->group()->id(tiles[k]), k + 1);
    EXPECT_EQ(tiles[k]->getImage(), picture(50 + k));
    EXPECT_TRUE(tiles[k]->property("gallerybutton").toBool());
  }
  // Counts hidden tiles too, unlike pictureTiles(): one add tile and two pictures. The wait is
  // needed because surplus tiles are first hidden and deleted later.
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog_->findChildren<GalleryButton*>().size() == 3; }, 5000))
      << "tiles 3 to 5 are deleted";
  EXPECT_EQ(count(), QStringLiteral("2/19"));
  EXPECT_EQ(title()->text(), QStringLiteral("two"));
  EXPECT_EQ(dialog_->getDetails(), QStringLiteral("details of two"));
  EXPECT_EQ(dialog_->getTitleBar()->title(), QStringLiteral("Add Notes"));

  dialog_->setActivatedNote(nullptr);
  EXPECT_TRUE(title()->text().isEmpty());
  EXPECT_TRUE(dialog_->getDetails().isEmpty());
  EXPECT_EQ(pictureTiles().size(), 2);
  EXPECT_EQ(count(), QStringLiteral("2/19"));
}

TEST_F(NoteDialog, HeightFollowsThePictureRows) {
  // These heights fit 450 + 98 for each full five tiles, counting the add tile, up to 744. With 3
  // pictures there are 4 tiles and no step; with 4 there are 5 tiles and one step, 548. From 14
  // on, the height stays at 744.
  const std::pair<int, int> cases[] = {{0, 450}, {3, 450}, {4, 548}, {8, 548}, {9, 646}, {14, 744}, {19, 744}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    vkNote note;
    // A new dialog per case keeps the height from depending on the previous one.
    dialog_ = std::make_unique<NexorimNoteDialog>();
    load(note, c.first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog_->height() == c.second; }, 5000)) << dialog_->height();
    // The gallery takes all the growth: 450 leaves it 104 and 744 leaves it 398, with the other
    // 346 fixed.
    EXPECT_EQ(dialog_->findChild<QScrollArea*>(QStringLiteral("noteGalleryArea"))->height(), c.second - 346);
  }
  vkNote seven;
  dialog_ = std::make_unique<NexorimNoteDialog>();
  seven.setTitle(QStringLiteral("Seven pictures"));
  load(seven, 7);
  dialog_->show();
  ql_test::saveScreenshot(dialog_->grab().toImage());
}

// Adding stops at 19 pictures or at the first file that cannot be read, and what was added before
// that stays.
TEST_F(NoteDialog, AddingStopsAtTheLimitOrABadFile) {
  struct Case {
    const char* name;
    int before;
    int files;
    int brokenAt;
    int after;
    QString message;
  };
  // With 18 pictures only one of the three files fits, and the limit message appears. Starting
  // from none, 25 files also end at 19, but the message stays empty. In the last case files 0 and
  // 1 are added, file 2 is broken, and file 3 is left out although it is good, giving 2 + 2 = 4.
  const Case cases[] = {
      {"18 and 3 files", 18, 3, -1, 19, QStringLiteral("A maximum of 19 pictures allowed.")},
      {"0 and 25 files", 0, 25, -1, 19, QString()},
      {"a file that is no picture", 2, 4, 2, 4, QString()},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = QStringLiteral("round%1").arg(round++);
    const QStringList files = writePictures(folder, c.files, c.brokenAt);
    vkNote note;
    dialog_ = std::make_unique<NexorimNoteDialog>();
    load(note, c.before);
    // The model's "defalutpath" property starts at the parent folder, so the later check proves
    // that picking files moved it to their own folder.
    ProjectModel::instance()->setProperty("defalutpath", dir_.path());
    addThroughFileDialog(files);
    ASSERT_TRUE(galleryShows(c.after));
    EXPECT_EQ(count(), QStringLiteral("%1/19").arg(c.after));
    EXPECT_EQ(label("notePictureMessage")->text(), c.message);
    EXPECT_EQ(ProjectModel::instance()->property("defalutpath").toString(), dir_.filePath(folder));
    // The added pictures follow the old ones in file order.
    const QList<GalleryButton*> tiles = pictureTiles();
    // Tile k should hold file k - before. With 18 loaded, tile 18 is the first added one and shows
    // picture 100.
    for (int k = c.before; k < c.after; ++k)
      EXPECT_EQ(tiles[k]->getImage().convertToFormat(QImage::Format_ARGB32), picture(100 + k - c.before)) << k;
  }
  // Cancelling the file dialog changes nothing.
  ModalScript cancel({{[](QWidget* w) { return w->findChild<QFileDialog*>() != nullptr; },
                       [](QWidget* w) { static_cast<QDialog*>(w->findChild<QFileDialog*>())->reject(); }}});
  addTile()->click();
  EXPECT_EQ(cancel.stepsRun(), 1u);
  // Gives a deferred rebuild the chance to run, so that an unwanted change would show. The 4
  // pictures are those left by the last case.
  QCoreApplication::processEvents();
  EXPECT_EQ(pictureTiles().size(), 4);
}

// Deleting a middle picture must close the gap in both the "index" property and the group ids. The
// viewer is then opened from the last tile, whose number and original picture no longer match, to
// show that it follows the tile's current content.
TEST_F(NoteDialog, DeletingRenumbersAndTheViewerOpensOnTheClickedPicture) {
  vkNote note;
  load(note, 5);
  pictureTiles()[2]->getDeleteButton()->click();
  // Read without waiting: the click itself hides the removed tile and renumbers the rest.
  const QList<GalleryButton*> tiles = pictureTiles();
  ASSERT_EQ(tiles.size(), 4);
  // Original numbers of the remaining pictures. The deleted one was picture 2, at zero-based
  // position 2.
  const int kept[] = {0, 1, 3, 4};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(tiles[k]->property("index").toInt(), k + 1);
    EXPECT_EQ(tiles[k]->group()->id(tiles[k]), k + 1);
    EXPECT_EQ(tiles[k]->getImage(), picture(kept[k]));
  }
  EXPECT_EQ(count(), QStringLiteral("4/19"));

  // QPointer turns null when its object is destroyed, which lets the last check detect that the
  // viewer is gone.
  QPointer<ImageView> viewer;
  ModalScript script({{[](QWidget* w) { return qobject_cast<ImageView*>(w) != nullptr; }, [&](QWidget* w) {
                         viewer = qobject_cast<ImageView*>(w);
                         // The parent is the main window registered with the model, not the note
                         // dialog.
                         EXPECT_EQ(viewer->parentWidget(), &mainWindow_);
                         EXPECT_EQ(viewer->size(), QSize(1332, 676));
                         const QPixmap shown =
                             viewer->findChild<QLabel*>(QStringLiteral("imageViewPicture"))->pixmap(Qt::ReturnByValue);
                         // Tile 3 now carries picture 4. Equality covers the size as well, so the
                         // picture is shown unscaled at 44 by 30.
                         EXPECT_EQ(shown.toImage().convertToFormat(QImage::Format_ARGB32), picture(4));
                         viewer->getWindowTitleCloseButton()->click(); }}});
  tiles[3]->click();
  EXPECT_EQ(script.stepsRun(), 1u);
  EXPECT_TRUE(viewer.isNull()) << "the viewer deletes itself when closed";
}

// Checks the 1000-character limit for typing, for insertion at the end and in the middle, and for
// loaded text. The cursor position is checked as well, since cutting the surplus must not make it
// jump.
TEST_F(NoteDialog, DetailsKeepTheirFirstThousandCharacters) {
  QTextEdit* edit = details();
  edit->setPlainText(QString(1000, QLatin1Char('a')));
  edit->moveCursor(QTextCursor::End);
  QTest::keyClicks(edit, QStringLiteral("b"));
  EXPECT_EQ(edit->toPlainText(), QString(1000, QLatin1Char('a')));
  EXPECT_EQ(edit->textCursor().position(), 1000);

  edit->setPlainText(QString(990, QLatin1Char('a')));
  edit->moveCursor(QTextCursor::End);
  const QString pasted = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn");
  ASSERT_EQ(pasted.size(), 50);
  // 990 + 50 is 40 over the limit, so only the first 10 inserted characters remain and the cursor
  // ends at 1000.
  edit->textCursor().insertText(pasted);
  EXPECT_EQ(edit->toPlainText(), QString(990, QLatin1Char('a')) + pasted.left(10));
  EXPECT_EQ(edit->textCursor().position(), 1000);

  // Pasted in the middle: the pasted surplus goes, the text after stays.
  edit->setPlainText(QString(995, QLatin1Char('a')) + QStringLiteral("END"));
  QTextCursor cursor = edit->textCursor();
  cursor.setPosition(5);
  edit->setTextCursor(cursor);
  // The text has 998 characters, and 10 more make 1008. The surplus of 8 is taken from the end of
  // the insertion, so "01" stays, the cursor lands at 5 + 2 = 7, and "END" is untouched.
  edit->textCursor().insertText(QStringLiteral("0123456789"));
  EXPECT_EQ(edit->toPlainText(), QStringLiteral("aaaaa") + QStringLiteral("01") + QString(990, 'a') + "END");
  EXPECT_EQ(edit->textCursor().position(), 7);

  // A longer content loaded from a note keeps its first 1000.
  vkNote note;
  // Two different letters show which end was cut: 600 x and the first 400 y remain.
  note.setContent(QString(600, QLatin1Char('x')) + QString(600, QLatin1Char('y')));
  dialog_->setActivatedNote(&note);
  EXPECT_EQ(dialog_->getDetails(), QString(600, QLatin1Char('x')) + QString(400, QLatin1Char('y')));
}

TEST_F(NoteDialog, OkWithoutANoteIsLoggedAndStaysOpen) {
  // Must be in place before OK is clicked, as the logged message is the only sign of the refusal
  // checked here.
  QtMessageCapture capture;
  const int result = execWith(*dialog_, [&] {
    dialog_->getOKButton()->click();
    EXPECT_TRUE(dialog_->isVisible());
    // OK leaves the dialog open, so the step has to close it itself or the modal run would not
    // end.
    dialog_->reject();
  });
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_TRUE(QtMessageCapture::contains(QStringLiteral("activate is empty!"), QtDebugMsg));
}

// A refused title shows in three places: the message label, the placeholder and the red border.
// Nothing is written to the note, and the tips clear themselves by timer.
TEST_F(NoteDialog, EmptyTitleIsRefusedForFiveSeconds) {
  vkNote note;
  note.setContent(QStringLiteral("kept"));
  load(note, 1);
  const int result = execWith(*dialog_, [&] {
    dialog_->getOKButton()->click();
    EXPECT_TRUE(dialog_->isVisible());
    dialog_->reject();
  });
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(label("noteTitleMessage")->text(), QStringLiteral(" Title required."));
  EXPECT_EQ(title()->placeholderText(), QStringLiteral(" Title required."));
  EXPECT_EQ(title()->styleSheet(), QStringLiteral("border: 1px solid #FF4746;\nborder - radius: 2px;\n"));
  EXPECT_TRUE(note.getTitle().isEmpty());
  // The tips go after 5 s: their two timers are made to fire now.
  QList<QTimer*> timers;
  // Only running timers are wanted, as the dialog may hold idle ones with the same name.
  for (QTimer* t : dialog_->findChildren<QTimer*>(QStringLiteral("tipTimer")))
    if (t->isActive()) timers << t;
  ASSERT_EQ(timers.size(), 2);
  EXPECT_EQ(timers.first()->interval(), 5000);
  // The message must still be there now, so that its later disappearance can be put down to the
  // timers.
  EXPECT_FALSE(label("noteTitleMessage")->text().isEmpty());
  // start(0) replaces the 5000 ms interval, so it is checked beforehand. The timers still fire
  // although the dialog has been closed.
  for (QTimer* t : timers) t->start(0);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return label("noteTitleMessage")->text().isEmpty() &&
               title()->styleSheet() == QStringLiteral("border: 1px solid #989898;\nborder - radius: 2px;\n");
      },
      15000));
}

// setAddNoteEnable(false) gives the compact form: no title row, exactly one picture, and an empty
// title accepted.
TEST_F(NoteDialog, CompactFormNeedsOnePicture) {
  vkNote note;
  dialog_->setAddNoteEnable(false);
  // isHidden() is used because the dialog is not shown here. isVisible() would be false whether or
  // not the title row had been hidden.
  EXPECT_TRUE(title()->isHidden());
  EXPECT_TRUE(label("noteTitleMessage")->isHidden());
  EXPECT_EQ(dialog_->height(), 350);
  load(note, 0);
  dialog_->getOKButton()->click();
  EXPECT_EQ(label("notePictureMessage")->text(), QStringLiteral("Please add at least one image!"));
  EXPECT_EQ(label("notePictureMessage")->toolTip(), QStringLiteral("Please add at least one image!"));
  // The click was made without a modal run, so a result still at 0 means that OK did not accept.
  EXPECT_EQ(dialog_->result(), 0);

  vkNote one;
  one.setTitle(QStringLiteral("old title"));
  load(one, 1);
  EXPECT_EQ(count(), QStringLiteral("1/1"));
  // A second picture cannot be added: no file dialog, the limit message.
  ModalScript none({});
  // At the limit the click returns at once with the message. The text names this form's limit of
  // 1, not 19.
  addTile()->click();
  EXPECT_EQ(label("notePictureMessage")->text(), QStringLiteral("A maximum of 1 pictures allowed."));
  // The same empty title that the full form refuses passes here, and it overwrites "old title" in
  // the note.
  title()->clear();
  details()->setPlainText(QStringLiteral("compact"));
  dialog_->getOKButton()->click();
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_TRUE(one.getTitle().isEmpty());
  EXPECT_EQ(one.getContent(), QStringLiteral("compact"));
  EXPECT_EQ(one.getNoteImages().size(), 1u);

  // Compact with the title still required keeps the title row to show its
  // message.
  NexorimNoteDialog required;
  required.setAddNoteEnable(true);
  EXPECT_FALSE(required.findChild<QLineEdit*>(QStringLiteral("noteTitleEdit"))->isHidden());
}

// OK on a note flagged "notetypeadd" also puts it into the project tree, using the display of the
// first selected object. With nothing selected the texts and pictures are still saved and OK still
// accepts, but the note is not added and keeps its flag.
TEST_F(NoteDialog, NewNoteGoesToTheFirstSelectedObjectsDisplay) {
  struct Case {
    int selected;
    bool added;
  };
  const Case cases[] = {{2, true}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    vkGenericGLDisplay first, second;
    vkHObject a(QStringLiteral("a")), b(QStringLiteral("b"));
    // Two different displays show that the first selected object decides.
    a.setDisplay(&first);
    b.setDisplay(&second);
    vkHObject::Container selection;
    if (c.selected > 0) selection = {&a, &b};
    ProjectModel::instance()->setSelectedEntitys(selection);
    vkNote note(QStringLiteral("unnamed"));
    note.setMetaData(QStringLiteral("notetypeadd"), true);
    dialog_ = std::make_unique<NexorimNoteDialog>();
    load(note, 2);
    // The spies are created after loading, so signals sent while the note was loaded are not
    // counted.
    QSignalSpy added(ProjectModel::instance(), &ProjectModel::signalAddObjectToProjectTree);
    QSignalSpy renewed(ProjectModel::instance(), &ProjectModel::signalRenewalDBTreeModel);
    QSignalSpy redrawn(ProjectModel::instance(), &ProjectModel::signalRedrawActiveWindow);
    title()->setText(QStringLiteral("Crack in the wall"));
    details()->setPlainText(QStringLiteral("north side"));
    const int result = execWith(*dialog_, [&] { dialog_->getOKButton()->click(); });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(note.getTitle(), QStringLiteral("Crack in the wall"));
    EXPECT_EQ(note.getContent(), QStringLiteral("north side"));
    EXPECT_TRUE(sameImages(note.getNoteImages(), pictures(2)));
    EXPECT_EQ(redrawn.count(), 1);
    // The flag is cleared only when the note was added, so adding stays pending in the other case.
    EXPECT_EQ(note.getMetaData(QStringLiteral("notetypeadd")).toBool(), !c.added);
    // An ASSERT, because the lines below read the first recorded signal and there must be one.
    ASSERT_EQ(added.count(), c.added ? 1 : 0);
    EXPECT_EQ(renewed.count(), c.added ? 1 : 0);
    if (c.added) {
      EXPECT_EQ(added.at(0).at(0).value<vkHObject*>(), &note);
      EXPECT_EQ(added.at(0).at(1).toULongLong(), 0x800000000010ULL);
      // Adding renames the note from "unnamed" to "Note"; the typed title is kept separately.
      EXPECT_EQ(note.getName(), QStringLiteral("Note"));
      EXPECT_TRUE(note.getMetaData(QStringLiteral("expandnode")).toBool());
      EXPECT_EQ(note.getDisplay(), &first);
    } else {
      EXPECT_EQ(note.getName(), QStringLiteral("unnamed"));
      EXPECT_EQ(note.getDisplay(), nullptr);
    }
    // The selection holds pointers to a and b, which end with this round while the model lives on,
    // so it is emptied first.
    ProjectModel::instance()->setSelectedEntitys({});
  }
}

// Title, details and a deleted picture are all changed in the dialog. They reach the note only
// through OK, so after Cancel it still has its old texts and all three pictures.
TEST_F(NoteDialog, CancelWritesNothingIntoTheNote) {
  vkNote note;
  note.setTitle(QStringLiteral("before"));
  note.setContent(QStringLiteral("old"));
  load(note, 3);
  title()->setText(QStringLiteral("after"));
  details()->setPlainText(QStringLiteral("new"));
  pictureTiles()[0]->getDeleteButton()->click();
  const int result = execWith(*dialog_, [&] { dialog_->getCancelButton()->click(); });
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(note.getTitle(), QStringLiteral("before"));
  EXPECT_EQ(note.getContent(), QStringLiteral("old"));
  EXPECT_TRUE(sameImages(note.getNoteImages(), pictures(3)));
}

// The enter and leave events are sent straight to the tiles, so the test needs neither a shown
// window nor a real mouse.
TEST_F(NoteDialog, HoverShowsTheDeleteButtonOnPictureTilesOnly) {
  vkNote note;
  load(note, 1);
  struct Case {
    GalleryButton* tile;
    bool reacts;
  };
  const Case cases[] = {{pictureTiles()[0], true}, {addTile(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reacts);
    const bool captionBefore = c.tile->getCaptionLabel()->isHidden();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(c.tile, &enter);
    EXPECT_EQ(c.tile->getDeleteButton()->isHidden(), !c.reacts);
    // On a picture tile hovering shows the caption and leaving hides it. On the add tile it must
    // stay as it was, so the state noted beforehand is the expected one.
    EXPECT_EQ(c.tile->getCaptionLabel()->isHidden(), c.reacts ? false : captionBefore);
    if (c.reacts) EXPECT_EQ(c.tile->cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(c.tile, &leave);
    EXPECT_TRUE(c.tile->getDeleteButton()->isHidden());
    EXPECT_EQ(c.tile->getCaptionLabel()->isHidden(), c.reacts ? true : captionBefore);
  }
  // The add tile shows its sign and caption all the time.
  EXPECT_FALSE(addTile()->getCenterButton()->isHidden());
  EXPECT_FALSE(addTile()->getCaptionLabel()->isHidden());
  // The centre button lets mouse events through, so a click on the sign reaches the tile beneath
  // it.
  EXPECT_TRUE(addTile()->getCenterButton()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// Index 2 is a real position, while 5 and -1 lie outside the three pictures. All of them return
// picture 0, so callers cannot use the argument to choose one.
TEST_F(NoteDialog, GalleryImageIsTheFirstPictureWhateverTheArgument) {
  vkNote note;
  load(note, 3);
  for (int index : {0, 2, 5, -1}) EXPECT_EQ(dialog_->getGalleryImage(index), picture(0)) << index;
}

TEST_F(NoteDialog, ActiveNoteOfTheHostIsLoaded) {
  vkNote note;
  note.setTitle(QStringLiteral("active"));
  note.setNoteImages(pictures(2));
  ProjectModel::instance()->setActivatedNote(&note);
  // The note is set on the model, not on the dialog, and this call makes the dialog fetch it. The
  // gallery then fills in later, hence the wait.
  dialog_->updateUIFromModel();
  ASSERT_TRUE(galleryShows(2));
  EXPECT_EQ(title()->text(), QStringLiteral("active"));
}

}  // namespace note_dialog_test
