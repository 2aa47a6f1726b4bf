/*
 * Opens file dialogs for real and steers them from scripted steps, checking the frameless dialog
 * against fixed values and, for opening a single file, against Qt's own widget-based QFileDialog.
 * A ModalScript pairs a predicate that recognises a modal widget with an action on it. It has to
 * exist before the static dialog call, because that call blocks until an action ends the dialog.
 * The actions work on the QFileDialog inside whichever window is modal, so the same ones fit both
 * dialogs. The fixture gives each test a fresh file tree and moves the process's current folder
 * into it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <memory>

#include "KtWidgetsTestApp.h"
#include "ModalRun.h"
#include "ktwidgets/FramelessFileDialog.h"
#include "ktwidgets/FramelessMessageBox.h"
#include "ql_test/Screenshot.h"

namespace {

using KT::Widgets::FramelessFileDialog;
using KT::Widgets::FramelessMessageBox;
using ktwidgets_test::ModalScript;
using ktwidgets_test::ModalStep;

// The toolkit's own dialog, or the one inside our frame.
QFileDialog* fdlgInner(QWidget* modal) {
  // For the toolkit's call the modal widget is the QFileDialog itself. For ours the cast fails and
  // the dialog is found among the frame's descendants. A null modal fails the cast too and ends in
  // the null result.
  if (auto* dialog = qobject_cast<QFileDialog*>(modal))
    return dialog;
  return modal ? modal->findChild<QFileDialog*>() : nullptr;
}

// The recognising half of a ModalStep. It accepts a bare QFileDialog as well as a widget holding
// one, so runOpen can use one script for both open calls.
bool fdlgIsFileDialog(QWidget* modal) { return fdlgInner(modal) != nullptr; }

// Asks for the frameless box itself; a plain QMessageBox would not satisfy the step.
bool fdlgIsMessageBox(QWidget* modal) { return qobject_cast<FramelessMessageBox*>(modal) != nullptr; }

// Types a whole path into the name field, as a user may.
void fdlgType(QFileDialog* dialog, const QString& path) {
  // The object name Qt gives the name field of its widget-based dialog. A native dialog has no
  // such child, so this works only while DontUseNativeDialog is in force.
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  // A fatal gtest assertion returns from this helper only; the calling step still carries on.
  ASSERT_NE(edit, nullptr);
  edit->setText(path);
}

// Where a dialog started.
struct FdlgStart {
  // Absolute, so that it compares directly with what FdlgTest::path builds.
  QString folder;
  // Full paths rather than bare names; empty when the dialog opened on a folder.
  QStringList selected;
  QString nameFilter;
};

// The same open call through the toolkit's non-native dialog and ours.
using FdlgOpen = std::function<QString(const QString& dir, const QString& filter, QString* selectedFilter)>;

// DontUseNativeDialog keeps the dialog a QWidget of this process. A platform dialog could not be
// searched for child widgets or compared with ours.
const FdlgOpen kToolkitOpen = [](const QString& dir, const QString& filter, QString* selectedFilter) {
  return QFileDialog::getOpenFileName(nullptr, QStringLiteral("Open cloud"), dir, filter, selectedFilter,
                                      QFileDialog::DontUseNativeDialog);
};
// Passes no options: the frame has to choose the widget-based dialog by itself, which the title
// bar test checks.
const FdlgOpen kOurOpen = [](const QString& dir, const QString& filter, QString* selectedFilter) {
  return FramelessFileDialog::getOpenFileName(nullptr, QStringLiteral("Open cloud"), dir, filter, selectedFilter);
};

// A scratch tree, the process's current folder inside it, and a settings
// folder of this process for the toolkit's dialog (which remembers its last
// folder there and would start in it).
class FdlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no dialog opens on a half-built
    // tree.
    ASSERT_TRUE(root_.isValid());
    oldConfig_ = qgetenv("XDG_CONFIG_HOME");
    // Set before application() is called, so that settings read from there on come from the
    // scratch folder and not from the user's own.
    qputenv("XDG_CONFIG_HOME", (root_.path() + QStringLiteral("/config")).toUtf8());
    ktwidgets_test::application();
    for (const char* folder : {"cwd", "data", "Größe"})
      ASSERT_TRUE(QDir(root_.path()).mkpath(QString::fromUtf8(folder)));
    // One file for each filter that runOpen offers: cloud.las matches Clouds, notes.txt matches
    // Text. Each QFile closes at the end of its pass, so the files are complete before a dialog
    // lists them.
    for (const char* file : {"data/cloud.las", "data/notes.txt"}) {
      QFile f(path(file));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("x");
    }
    oldCurrent_ = QDir::currentPath();
    // cwd is empty and lies beside data, so a dialog that fell back to the current folder can be
    // told from one that opened data.
    ASSERT_TRUE(QDir::setCurrent(path("cwd")));
  }
  void TearDown() override {
    // Done while root_ still exists. The fixture's members are destroyed after TearDown, and the
    // process should have left the tree before QTemporaryDir deletes it.
    QDir::setCurrent(oldCurrent_);
    qputenv("XDG_CONFIG_HOME", oldConfig_);
  }

  // Joins with a forward slash, the separator Qt uses in its paths on every platform, so results
  // compare as plain strings. The argument is decoded as UTF-8, which "Größe" needs.
  QString path(const char* relative) const { return root_.path() + QLatin1Char('/') + QString::fromUtf8(relative); }

  // One open call: the start is recorded, then `act` ends the dialog.
  QString runOpen(const FdlgOpen& open, const QString& dir, QString* selectedFilter, FdlgStart* start,
                  const std::function<void(QFileDialog*)>& act) {
    // Capturing by reference works because open() below does not return until the step has ended
    // the dialog, so the parameters outlive the step.
    ModalScript script({{fdlgIsFileDialog, [&](QWidget* modal) {
                           QFileDialog* dialog = fdlgInner(modal);
                           // Recorded before act runs, since act may change both the filter and
                           // the selection.
                           if (start)
                             *start = {dialog->directory().absolutePath(), dialog->selectedFiles(),
                                       dialog->selectedNameFilter()};
                           act(dialog);
                         }}});
    // Clouds comes first, so it is the filter a dialog shows when none is preselected. A test that
    // wants to see preselection at work has to ask for Text.
    const QString result = open(dir, QStringLiteral("Clouds (*.las);;Text (*.txt)"), selectedFilter);
    EXPECT_EQ(script.stepsRun(), 1u);
    return result;
  }

  // gtest builds a new fixture for each test, so no test sees files left by another.
  QTemporaryDir root_;
  QString oldCurrent_;
  QByteArray oldConfig_;
};

void fdlgReject(QFileDialog* dialog) { dialog->reject(); }

// QFileDialog::accept is protected; the dialog's checks run through the
// virtual call, as when its Open or Save button is clicked.
void fdlgAccept(QFileDialog* dialog) { static_cast<QDialog*>(dialog)->accept(); }

}  // namespace

// Runs before any accepted dialog of this process: the toolkit's dialog
// starts a missing path in its last folder once one was accepted.
TEST_F(FdlgTest, StartsInTheSameFolderWithTheSameSelectionAsTheToolkitDialog) {
  struct Case {
    const char* name;
    QString dir;
    QString folder;
    QStringList selected;
  };
  // In the first row neither "nowhere" nor "nowhere/gone" exists, so the folder falls back to the
  // current one while the file name survives: "nowhere/gone/x.las" starts in cwd with cwd/x.las
  // selected. An existing folder selects nothing; an existing file opens its folder with the file
  // selected.
  const Case cases[] = {
      {"missing path with a missing parent", QStringLiteral("nowhere/gone/x.las"), path("cwd"), {path("cwd/x.las")}},
      {"existing folder", path("data"), path("data"), {}},
      {"existing file", path("data/cloud.las"), path("data"), {path("data/cloud.las")}},
  };
  for (const Case& c : cases) {
    FdlgStart theirs;
    FdlgStart ours;
    // Both dialogs are rejected on purpose. An accepted one would leave a last folder behind and
    // change where a missing path starts.
    runOpen(kToolkitOpen, c.dir, nullptr, &theirs, fdlgReject);
    runOpen(kOurOpen, c.dir, nullptr, &ours, fdlgReject);
    // Ours is held against the table first and the toolkit against ours afterwards. If only the
    // later pair fails, it is Qt's behaviour that differs from the table.
    EXPECT_EQ(ours.folder, c.folder) << c.name;
    EXPECT_EQ(ours.selected, c.selected) << c.name;
    EXPECT_EQ(theirs.folder, ours.folder) << c.name;
    EXPECT_EQ(theirs.selected, ours.selected) << c.name;
  }
}

TEST_F(FdlgTest, AcceptAndCancelTreatPathAndFilterAsTheToolkitDialog) {
  struct Outcome {
    QString result;
    QString filter;
    FdlgStart start;
  };
  const auto run = [&](const FdlgOpen& open, bool accept) {
    Outcome o;
    // Works in both directions: it goes in as the filter to preselect and comes back as the one in
    // use at acceptance. Text is the second filter in the list, so seeing it at the start proves
    // the preselection.
    o.filter = QStringLiteral("Text (*.txt)");
    o.result = runOpen(open, path("data"), &o.filter, &o.start, [&](QFileDialog* dialog) {
      // The user picks the other filter and a cloud.
      dialog->selectNameFilter(QStringLiteral("Clouds (*.las)"));
      if (accept) {
        // A bare name is resolved against the dialog's folder, which is data, hence the expected
        // result data/cloud.las.
        dialog->selectFile(QStringLiteral("cloud.las"));
        fdlgAccept(dialog);
      } else {
        // The filter has already been switched to Clouds here, so a cancel shows whether that
        // switch leaks into the caller's string. It must still read Text.
        dialog->reject();
      }
    });
    return o;
  };
  for (bool accept : {true, false}) {
    const Outcome theirs = run(kToolkitOpen, accept);
    const Outcome ours = run(kOurOpen, accept);
    // The caller's filter is selected at the start.
    EXPECT_EQ(ours.start.nameFilter, QStringLiteral("Text (*.txt)"));
    // QString() compares equal to an empty string, so this does not tell a null result from an
    // empty one.
    EXPECT_EQ(ours.result, accept ? path("data/cloud.las") : QString()) << accept;
    EXPECT_EQ(ours.filter, accept ? QStringLiteral("Clouds (*.las)") : QStringLiteral("Text (*.txt)")) << accept;
    EXPECT_EQ(theirs.start.nameFilter, ours.start.nameFilter) << accept;
    EXPECT_EQ(theirs.result, ours.result) << accept;
    EXPECT_EQ(theirs.filter, ours.filter) << accept;
  }
}

TEST_F(FdlgTest, OpenFileNamesWritesTheSelectedFilterButDoesNotPreselectIt) {
  QString filter = QStringLiteral("Text (*.txt)");
  QString startFilter;
  ModalScript script({{fdlgIsFileDialog, [&](QWidget* modal) {
                         QFileDialog* dialog = fdlgInner(modal);
                         // Has to be read before the next line changes it. The caller passed Text,
                         // yet the dialog must start on Clouds, the first entry, unlike
                         // getOpenFileName, which honours the caller's filter.
                         startFilter = dialog->selectedNameFilter();
                         // The starting filter shows only *.las files; the switch brings notes.txt
                         // into the listing.
                         dialog->selectNameFilter(QStringLiteral("Text (*.txt)"));
                         dialog->selectFile(QStringLiteral("notes.txt"));
                         fdlgAccept(dialog);
                       }}});
  const QStringList files = FramelessFileDialog::getOpenFileNames(
      nullptr, QStringLiteral("Open"), path("data"), QStringLiteral("Clouds (*.las);;Text (*.txt)"), &filter);
  EXPECT_EQ(files, QStringList{path("data/notes.txt")});
  EXPECT_EQ(startFilter, QStringLiteral("Clouds (*.las)"));
  EXPECT_EQ(filter, QStringLiteral("Text (*.txt)"));
}

TEST_F(FdlgTest, TitleBarShowsTheFixedTextOfEachFunctionAndTheFrameEndsWithTheCall) {
  using Call = std::function<void()>;
  QT_WARNING_PUSH
  QT_WARNING_DISABLE_DEPRECATED
  const QFileDialog::FileMode dirsOnly = QFileDialog::DirectoryOnly;
  // The rows below use the deprecated enumerator through dirsOnly, so the warning stays switched
  // off for that single line and not for the whole table.
  QT_WARNING_POP
  const QString dir = path("data");
  const QUrl dirUrl = QUrl::fromLocalFile(dir);
  // Differs from the expected "Open File" in the case of one letter, so a title bar that showed
  // the caption would fail.
  const QString caption = QStringLiteral("Open file");
  const QString yaml = QStringLiteral("(*.yaml)");
  struct Case {
    const char* name;
    Call call;
    QString title;
    // For folders this depends on ShowDirsOnly: the default options give DirectoryOnly, while an
    // explicit empty Options() gives Directory.
    QFileDialog::FileMode mode;
    QFileDialog::AcceptMode acceptMode;
  };
  // Two rows pass a window title as the last argument and must show it. The others must show the
  // fixed text of their function, whatever the caption says.
  const Case cases[] = {
      {"getOpenFileName", [&] { FramelessFileDialog::getOpenFileName(nullptr, caption, dir, yaml); },
       QStringLiteral("Open File"), QFileDialog::ExistingFile, QFileDialog::AcceptOpen},
      {"getOpenFileName with a window title",
       [&] {
         FramelessFileDialog::getOpenFileName(nullptr, caption, dir, yaml, nullptr, QFileDialog::Options(),
                                              QStringLiteral("Import trajectory"));
       },
       QStringLiteral("Import trajectory"), QFileDialog::ExistingFile, QFileDialog::AcceptOpen},
      {"getOpenFileUrl",
       [&] {
         FramelessFileDialog::getOpenFileUrl(nullptr, caption, dirUrl, yaml, nullptr, QFileDialog::Options(),
                                             QStringList(), QStringLiteral("Import marks"));
       },
       QStringLiteral("Import marks"), QFileDialog::ExistingFile, QFileDialog::AcceptOpen},
      {"getOpenFileNames", [&] { FramelessFileDialog::getOpenFileNames(nullptr, caption, dir, yaml); },
       QStringLiteral("Open File"), QFileDialog::ExistingFiles, QFileDialog::AcceptOpen},
      {"getOpenFileUrls", [&] { FramelessFileDialog::getOpenFileUrls(nullptr, caption, dirUrl, yaml); },
       QStringLiteral("Open File"), QFileDialog::ExistingFiles, QFileDialog::AcceptOpen},
      {"getSaveFileName", [&] { FramelessFileDialog::getSaveFileName(nullptr, caption, dir, yaml); },
       QStringLiteral("Save file"), QFileDialog::AnyFile, QFileDialog::AcceptSave},
      {"getSaveFileUrl", [&] { FramelessFileDialog::getSaveFileUrl(nullptr, caption, dirUrl, yaml); },
       QStringLiteral("Save file"), QFileDialog::AnyFile, QFileDialog::AcceptSave},
      {"getExistingDirectory", [&] { FramelessFileDialog::getExistingDirectory(nullptr, caption, dir); },
       QStringLiteral("Select Directory"), dirsOnly, QFileDialog::AcceptOpen},
      {"getExistingDirectory without ShowDirsOnly",
       [&] { FramelessFileDialog::getExistingDirectory(nullptr, caption, dir, QFileDialog::Options()); },
       QStringLiteral("Select Directory"), QFileDialog::Directory, QFileDialog::AcceptOpen},
      {"getExistingDirectoryUrl", [&] { FramelessFileDialog::getExistingDirectoryUrl(nullptr, caption, dirUrl); },
       QStringLiteral("Select Directory"), dirsOnly, QFileDialog::AcceptOpen},
  };
  // The look of the frame is checked and captured for the first row only, which is a plain
  // getOpenFileName.
  bool first = true;
  for (const Case& c : cases) {
    // Becomes null when the frame is destroyed, which lets the last check of the loop see whether
    // the static call disposed of its frame.
    QPointer<FramelessFileDialog> frame;
    QString title;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    bool widgetBased = false;
    ModalScript script({{fdlgIsFileDialog, [&](QWidget* modal) {
                           frame = qobject_cast<FramelessFileDialog*>(modal);
                           ASSERT_FALSE(frame.isNull());
                           QFileDialog* inner = fdlgInner(modal);
                           title = frame->windowTitle();
                           mode = inner->fileMode();
                           acceptMode = inner->acceptMode();
                           // Three conditions together mean "embedded": the native dialog is off,
                           // the inner dialog is not a window of its own, and it is shown.
                           widgetBased = inner->testOption(QFileDialog::DontUseNativeDialog) && !inner->isWindow() &&
                                         inner->isVisible();
                           if (first) {
                             // The frame's own buttons give way to the inner dialog's.
                             EXPECT_FALSE(frame->bottomWidget()->isVisible());
                             EXPECT_NE(frame->findChild<QLabel*>(QStringLiteral("filedialogbottomlabel")), nullptr);
                             EXPECT_EQ(frame->size(), QSize(800, 600));
                             ql_test::saveScreenshot(frame->grab().toImage());
                             first = false;
                           }
                           // Rejects the inner dialog and not the frame. The blocking call returns
                           // only if the inner dialog's end also ends the frame.
                           inner->reject();
                         }}});
    c.call();
    EXPECT_EQ(script.stepsRun(), 1u) << c.name;
    EXPECT_EQ(title, c.title) << c.name;
    EXPECT_EQ(mode, c.mode) << c.name;
    EXPECT_EQ(acceptMode, c.acceptMode) << c.name;
    EXPECT_TRUE(widgetBased) << c.name;
    EXPECT_TRUE(frame.isNull()) << c.name;
  }
}

TEST_F(FdlgTest, SaveNameIsReturnedOnlyWhenItsFoldersExistAndItsNameIsValid) {
  struct Case {
    const char* name;
    QString path;
    bool accepted;
  };
  // The second row has a valid name but no folder data/new, the next three a forbidden character
  // in an existing folder. The four refusals are expected to show the same box and text.
  const Case cases[] = {
      {"existing folder", path("data/out.las"), true},
      {"missing folder", path("data/new/out.las"), false},
      {"bar", path("data/a|b.las"), false},
      {"star", path("data/a*b.las"), false},
      {"question mark", path("data/a?b.las"), false},
      {"non-ASCII folder", path("Größe/out.las"), true},
  };
  for (const Case& c : cases) {
    QPointer<QWidget> frame;
    QString boxTitle;
    QString boxText;
    // The number of steps depends on the row: an accepted name is done after the file dialog, a
    // refused one also needs a step that closes the message box.
    std::vector<ModalStep> steps{{fdlgIsFileDialog, [&](QWidget* modal) {
                                    frame = modal;
                                    QFileDialog* dialog = fdlgInner(modal);
                                    fdlgType(dialog, c.path);
                                    fdlgAccept(dialog);
                                  }}};
    if (!c.accepted)
      steps.push_back({fdlgIsMessageBox, [&](QWidget* modal) {
                         // The step's predicate has already checked the type, so a static_cast is
                         // enough.
                         auto* box = static_cast<FramelessMessageBox*>(modal);
                         boxTitle = box->windowTitle();
                         boxText = box->text();
                         box->button(QMessageBox::Ok)->click();
                       }});
    ModalScript script(std::move(steps));
    const QString result = FramelessFileDialog::getSaveFileName(nullptr, QStringLiteral("Save cloud"), path("data"),
                                                                QStringLiteral("Clouds (*.las)"));
    // There is no third step, so a refused name must end the whole call with an empty string. If
    // the file dialog came back for another try, nothing in the script would close it.
    EXPECT_EQ(script.stepsRun(), c.accepted ? 1u : 2u) << c.name;
    EXPECT_EQ(result, c.accepted ? c.path : QString()) << c.name;
    EXPECT_TRUE(frame.isNull()) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(boxTitle, QStringLiteral("Save failed")) << c.name;
      EXPECT_EQ(boxText, QStringLiteral("The file name cannot contain any of the following characters"
                                        "'?' '*' '<' '>' '\\' '/' '|'"))
          << c.name;
    }
  }
}

TEST_F(FdlgTest, FrameEndsWithTheInnerDialogForBothConstructors) {
  struct Case {
    const char* name;
    // A factory, because each row needs a frame that has not been run or ended yet.
    std::function<FramelessFileDialog*()> make;
    bool accept;
    int result;
  };
  const Case cases[] = {
      {"first, accepted", [] { return new FramelessFileDialog(nullptr, QStringLiteral("c"), QString()); }, true,
       QDialog::Accepted},
      {"first, rejected", [] { return new FramelessFileDialog(nullptr, QStringLiteral("c"), QString()); }, false,
       QDialog::Rejected},
      {"second, accepted", [] { return new FramelessFileDialog(nullptr, Qt::WindowFlags()); }, true,
       QDialog::Accepted},
      {"second, rejected", [] { return new FramelessFileDialog(nullptr, Qt::WindowFlags()); }, false,
       QDialog::Rejected},
  };
  for (const Case& c : cases) {
    std::unique_ptr<FramelessFileDialog> frame(c.make());
    // In Directory mode an accept with nothing selected takes the current folder, so data itself
    // can be accepted. In a mode for existing files Qt would find no selection and leave the
    // dialog open.
    frame->setFileMode(QFileDialog::Directory);
    frame->setDirectory(path("data"));
    // Both spies listen to the frame, not to the inner dialog, so they count what a user of the
    // frame would receive.
    QSignalSpy accepted(frame.get(), &QDialog::accepted);
    QSignalSpy rejected(frame.get(), &QDialog::rejected);
    const int result = ktwidgets_test::execWith(*frame, [&] {
      QFileDialog* inner = fdlgInner(frame.get());
      if (c.accept)
        fdlgAccept(inner);
      else
        inner->reject();
    });
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_FALSE(frame->isVisible()) << c.name;
    // Once re-emitted from the inner dialog, once from the frame's own end.
    EXPECT_EQ(accepted.count(), c.accept ? 2 : 0) << c.name;
    EXPECT_EQ(rejected.count(), c.accept ? 0 : 2) << c.name;
  }
  // Neither of these two frames is shown or run, so the label and the view mode must come from the
  // constructors alone.
  FramelessFileDialog second(nullptr, Qt::WindowFlags());
  EXPECT_EQ(second.labelText(QFileDialog::Reject), QStringLiteral("Cancel"));
  FramelessFileDialog first(nullptr, QStringLiteral("c"));
  EXPECT_EQ(first.viewMode(), QFileDialog::Detail);
}

TEST_F(FdlgTest, FrameReemitsTheInnerDialogsSignalsAndForwardsItsMembers) {
  FramelessFileDialog frame(nullptr, QStringLiteral("c"), path("data"));
  QFileDialog* inner = fdlgInner(&frame);
  const QString file = path("data/cloud.las");
  const QUrl url = QUrl::fromLocalFile(file);
  struct Case {
    const char* signal;
    // Qt signals are public functions, so the inner dialog's can be raised directly, without the
    // user action behind them and without showing the frame.
    std::function<void()> emitInner;
  };
  const Case cases[] = {
      {SIGNAL(currentChanged(QString)), [&] { emit inner->currentChanged(file); }},
      {SIGNAL(currentUrlChanged(QUrl)), [&] { emit inner->currentUrlChanged(url); }},
      {SIGNAL(directoryEntered(QString)), [&] { emit inner->directoryEntered(file); }},
      {SIGNAL(directoryUrlEntered(QUrl)), [&] { emit inner->directoryUrlEntered(url); }},
      {SIGNAL(fileSelected(QString)), [&] { emit inner->fileSelected(file); }},
      {SIGNAL(filesSelected(QStringList)), [&] { emit inner->filesSelected({file}); }},
      {SIGNAL(filterSelected(QString)), [&] { emit inner->filterSelected(file); }},
      {SIGNAL(urlSelected(QUrl)), [&] { emit inner->urlSelected(url); }},
      {SIGNAL(urlsSelected(QList<QUrl>)), [&] { emit inner->urlsSelected({url}); }},
  };
  for (const Case& c : cases) {
    QSignalSpy spy(&frame, c.signal);
    // A signature the frame does not have leaves the spy invalid; stopping here keeps that apart
    // from a signal that exists but was not passed on.
    ASSERT_TRUE(spy.isValid()) << c.signal;
    c.emitInner();
    // Exactly one: 0 means the signal is not connected, 2 would mean it is connected twice.
    EXPECT_EQ(spy.count(), 1) << c.signal;
  }
  // The URL list travels through queued connections.
  QList<QUrl> queued;
  QObject context;
  // A queued connection stores a copy of its arguments, which Qt can do only for types known to
  // its meta-type system. If QList<QUrl> were unknown there, the list would never arrive and
  // queued would stay empty.
  QObject::connect(
      &frame, &FramelessFileDialog::urlsSelected, &context, [&](const QList<QUrl>& urls) { queued = urls; },
      Qt::QueuedConnection);
  emit inner->urlsSelected({url});
  // Queued calls are delivered by the event loop, so the list arrives during this call and not
  // during the emit.
  QCoreApplication::processEvents();
  EXPECT_EQ(queued, QList<QUrl>{url});

  // Options keep the widget-based dialog; the other members reach the inner one.
  frame.setOptions(QFileDialog::ReadOnly);
  EXPECT_EQ(frame.options(), QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog);
  frame.setNameFilters({QStringLiteral("Clouds (*.las)"), QStringLiteral("Text (*.txt)")});
  // The filter list has to be set first, since this picks one of its entries. Text is the second
  // one, so it is not what setNameFilters leaves selected by itself.
  frame.selectNameFilter(QStringLiteral("Text (*.txt)"));
  EXPECT_EQ(inner->selectedNameFilter(), QStringLiteral("Text (*.txt)"));
  frame.setDefaultSuffix(QStringLiteral("las"));
  EXPECT_EQ(inner->defaultSuffix(), QStringLiteral("las"));
  frame.setAcceptMode(QFileDialog::AcceptSave);
  EXPECT_EQ(inner->acceptMode(), QFileDialog::AcceptSave);
  // The opposite direction: the folder given to the constructor is read back through the frame.
  EXPECT_EQ(frame.directory().absolutePath(), path("data"));
}
