// The RTK registration dialog: its form without and with the coordinate
// database, the target list and the history, deletion, the coordinate file,
// the browser, the settings dialog, and OK end to end on a generated survey
// (a minute of an M2 walk in its own frame, with RTK rows).
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

#include "HistoryTestFolder.h"
#include "GeneratedRtkSurvey.h"
#include "QtMessageCapture.h"
#include "TestApplication.h"
#include "conversion/RtkCoordinateConversionPrivate.h"
#include "coordinates/DataFolder.h"
#include "deskpanels/CRSItemDeleteDelegate.h"
#include "deskpanels/JsonHistoryManager.h"
#include "deskpanels/MappingAdvanecdSettingDialog.h"
#include "deskpanels/PresetCoordinateSystemDlg.h"
#include "deskpanels/RtkCoordinateConversion.h"
#include "deskpanels/RtkCoordinateConversionParamWidget.h"
#include "deskutils/ICore.h"
#include "ktwidgets/FramelessMessageBox.h"
#include "ktwidgets/FramelessWaitingDialog.h"
#include "ktwidgets/OrvikBasicUtil.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "ktwidgets/TitleBar.h"
#include "platform_win/Internet.h"
#include "ql_test/RunCommand.h"
#include "ql_test/Screenshot.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "survey_synth/Metrics.h"
#include "survey_synth/ResultsGenerator.h"
#include "survey_synth/Truth.h"
#include "vkPointCloud.h"
#include "vkhost_testkit/ProjectModelRecorder.h"

namespace rtk_dialog_test {

using KT::Widgets::FramelessMessageBox;
using KT::Widgets::FramelessWaitingDialog;
using KT::Widgets::JsonHistoryManager;
using KT::Widgets::MappingAdvanecdSettingDialog;
using KT::Widgets::RtkCoordinateConversion;
using KT::Widgets::RtkCoordinateConversionPrivate;

// The same name serves as history key, as text typed into the picker and as the entry expected in
// the list, so the comparisons depend on this one exact spelling.
const QString kUtmZone50 = QStringLiteral("WGS 84 / UTM zone 50N");

// With QLX_BIN_DIR unset the path would start at /share, so SetUp checks the variable before it
// calls this.
QString builtShareFolder() {
  return QString::fromUtf8(std::getenv("QLX_BIN_DIR")) + QStringLiteral("/share/algorithmConfiguration");
}

// The tag is the whole record. Two records compare equal exactly when their tags match, so a test
// can tell which one was stored.
QJsonObject someParameters(const QString& tag) { return QJsonObject{{QStringLiteral("tag"), tag}}; }

// Answers the next message box with `button`, keeping its text; queued
// zero-delay steps on the active modal widget, stopped when the object goes.
class BoxAnswer {
 public:
  // Build the object before the call that opens the box: that call blocks in the box's own event
  // loop, and the step queued here runs inside it.
  explicit BoxAnswer(QMessageBox::StandardButton button) : state_(std::make_shared<State>()) {
    state_->button = button;
    post(state_);
  }
  // A step may still be queued at this point. It finds the flag set, returns without queuing
  // another, and the chain ends.
  ~BoxAnswer() { state_->stopped = true; }
  QStringList texts() const { return state_->texts; }

 private:
  // Shared between the object and the queued steps, because the last step can run after the
  // BoxAnswer itself is gone.
  struct State {
    QMessageBox::StandardButton button;
    QStringList texts;
    bool stopped = false;
  };
  // Each step runs on the thread of qApp, the same one the tests use, so the state needs no lock.
  static void post(std::shared_ptr<State> state) {
    QMetaObject::invokeMethod(
        qApp,
        [state] {
          if (state->stopped) return;
          // Another kind of modal widget, or none, gives null here. The step then does nothing but
          // queue the next try.
          auto* box = qobject_cast<FramelessMessageBox*>(QApplication::activeModalWidget());
          if (box != nullptr && box->isVisible()) {
            // The text is taken before the click, since the click closes the box.
            state->texts << box->text();
            // A box without the expected button is closed with -1, so the test goes on to its
            // checks instead of hanging in the box.
            if (QAbstractButton* b = box->button(state->button))
              b->click();
            else
              box->done(-1);
          }
          // Queued again even after an answer, so a second box in the same run is answered too and
          // its text is appended in order.
          post(state);
        },
        Qt::QueuedConnection);
  }
  std::shared_ptr<State> state_;
};

// A dialog in a private application-data folder, on a coordinate folder of
// the test's choice (the built one by default).
class RtkRegistrationDialog : public testing::Test {
 protected:
  // Runs before the first fixture object is built, which matters because a derived fixture has a
  // QWidget member and widgets need an application.
  static void SetUpTestSuite() { ensureTestApplication(); }
  // A skip here leaves out the test body, but TearDown still runs, so TearDown has to cope with a
  // dialog that was not made.
  void SetUp() override {
    if (std::getenv("QLX_BIN_DIR") == nullptr) GTEST_SKIP() << "QLX_BIN_DIR is not set";
    ::setenv("QLX_SETTINGS_FILE", "/nonexistent/product.conf", 1);
    ::unsetenv("QLX_WEB_SERVICE_BASE_URL");
    KT::Widgets::setAlgorithmConfigurationFolderForTesting(builtShareFolder());
    // The answer is fixed to "not connected", so the results don't depend on the network of the
    // machine running the tests.
    ql::platform::win::setInternetStateSource([] { return false; });
  }
  // The dialog is destroyed first, while the folder and the internet source it was built with are
  // still in place.
  void TearDown() override {
    dialog_.reset();
    KT::Widgets::setAlgorithmConfigurationFolderForTesting(QString());
    ql::platform::win::setInternetStateSource({});
  }

  // A second call builds the new dialog before the old one is destroyed, and references to the old
  // one are then invalid. Tests that need a filled list add their history entries before calling
  // this.
  RtkCoordinateConversion& dialog() {
    dialog_ = std::make_unique<RtkCoordinateConversion>();
    return *dialog_;
  }
  template <class T>
  T* field(const char* name) const {
    // Direct children only: the editor also has a "lineEdit", and a recursive search could return
    // that one instead of the file path field. An unknown name gives null.
    return dialog_->getContentHolder()->findChild<T*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
  }
  QComboBox* list() const { return field<QComboBox>("comboBox"); }
  QStringList items() const {
    QStringList out;
    for (int i = 0; i < list()->count(); ++i) out << list()->itemText(i);
    return out;
  }
  // The button is found by its caption, so a changed or translated caption looks the same as a
  // missing button.
  QPushButton* advancedButton() const {
    for (QPushButton* b : dialog_->findChildren<QPushButton*>())
      if (b->text() == QStringLiteral("Advanced Settings")) return b;
    return nullptr;
  }
  // Null when the dialog was built without the database, which the first test relies on.
  RtkCoordinateConversionParamWidget* editor() const {
    return dialog_->findChild<RtkCoordinateConversionParamWidget*>();
  }
  QImage grab() const { return dialog_->grab().toImage(); }

  // Declared before dialog_, so it is built earlier and destroyed later than the dialog that uses
  // the folder.
  HistoryTestFolder home_;
  std::unique_ptr<RtkCoordinateConversion> dialog_;
};

TEST_F(RtkRegistrationDialog, WithoutTheDatabaseTheDialogIsBare) {
  QTemporaryDir empty;
  // Replaces the folder chosen in SetUp. It has to happen before dialog() for the new dialog to
  // miss the database.
  KT::Widgets::setAlgorithmConfigurationFolderForTesting(empty.path());
  // With an entry in the history, the empty list checked below can't be explained by an empty
  // history.
  JsonHistoryManager::instance().addParameter(QStringLiteral("Kept"), someParameters("k"));
  // Installed before the dialog is built, so that messages logged during construction are recorded
  // as well.
  QtMessageCapture messages;
  RtkCoordinateConversion& d = dialog();
  d.show();
  EXPECT_EQ(d.getTitleBar()->title(), QStringLiteral("RTK-Based Registration"));
  EXPECT_TRUE(QtMessageCapture::contains(QStringLiteral("dbfile not find!")));
  EXPECT_TRUE(QtMessageCapture::contains(QStringLiteral("Available drivers:")));
  EXPECT_EQ(advancedButton(), nullptr);
  EXPECT_EQ(editor(), nullptr);
  EXPECT_EQ(list()->count(), 0);
  EXPECT_FALSE(d.getOKButton()->isEnabled());
  EXPECT_FALSE(field<QToolButton>("customButton")->isEnabled());
  EXPECT_FALSE(field<QToolButton>("detailsButton")->isEnabled());
  EXPECT_FALSE(d.checkUi());
  // OK itself is inert: the dialog stays open and no indicator comes up.
  d.slotUIButtonOk();
  EXPECT_TRUE(d.isVisible());
  EXPECT_FALSE(FramelessWaitingDialog::instance()->isVisible());
  ql_test::saveScreenshot(grab(), QStringLiteral("no-database"));
}

// The list follows the history: empty at first, the editor's accepted
// system first, a chosen entry moved to the top of box and history.
TEST_F(RtkRegistrationDialog, TheListFollowsTheHistory) {
  RtkCoordinateConversion& d = dialog();
  d.show();
  ASSERT_NE(advancedButton(), nullptr);
  ASSERT_NE(editor(), nullptr);
  EXPECT_EQ(list()->count(), 0);
  EXPECT_FALSE(d.getOKButton()->isEnabled());
  EXPECT_FALSE(field<QToolButton>("detailsButton")->isEnabled());
  EXPECT_TRUE(field<QToolButton>("customButton")->isEnabled());

  // Custom opens the editor on a default record.
  field<QToolButton>("customButton")->click();
  EXPECT_TRUE(editor()->isVisible());
  EXPECT_EQ(editor()->getTitleBar()->title(), QStringLiteral("Custom coordinate system"));

  // The editor accepted with a new system.
  editor()->findChild<QLineEdit*>(QStringLiteral("lineEdit"))->setText(QStringLiteral("My grid"));
  editor()->setCoordinateParam(someParameters("mine"));
  // 1 is QDialog::Accepted. The dialog reacts before done() returns, so list and history can be
  // checked without turning the event loop.
  editor()->done(1);
  EXPECT_EQ(items(), QStringList{QStringLiteral("My grid")});
  EXPECT_EQ(JsonHistoryManager::instance().names().value(0), QStringLiteral("My grid"));
  EXPECT_EQ(JsonHistoryManager::instance().findParameterByName(QStringLiteral("My grid")), someParameters("mine"));
  // The accepted record is cleared from the editor, so it can't be taken for the next system
  // entered.
  EXPECT_TRUE(editor()->parameterJson().isEmpty());
  EXPECT_TRUE(d.getOKButton()->isEnabled());
  EXPECT_TRUE(field<QToolButton>("detailsButton")->isEnabled());
  // A rejected editor adds nothing.
  editor()->setCoordinateParam(someParameters("other"));
  // Name and record are both filled in before the rejection, so an entry added by mistake would
  // show up as "Other".
  editor()->findChild<QLineEdit*>(QStringLiteral("lineEdit"))->setText(QStringLiteral("Other"));
  editor()->done(0);
  EXPECT_EQ(items(), QStringList{QStringLiteral("My grid")});

  // The picker accepted: the editor gets the picked system, not the list's.
  editor()->hide();
  // Despite its name, this button opens the preset picker; the editor follows once the picker is
  // accepted.
  field<QToolButton>("editButton")->click();
  auto* picker = d.findChild<PresetCoordinateSystemDlg*>();
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(picker->isVisible());
  picker->findChild<QComboBox*>(QStringLiteral("NeworkCoordinateSystem"))->setEditText(kUtmZone50);
  picker->slotUIButtonOk();
  EXPECT_TRUE(editor()->isVisible());
  EXPECT_EQ(editor()->coordinateSystemName(), kUtmZone50);
  editor()->hide();
  // A cancelled picker leaves the editor closed.
  field<QToolButton>("editButton")->click();
  // The second click reused the first picker, so the pointer taken above is still the one to
  // cancel.
  EXPECT_EQ(d.findChildren<PresetCoordinateSystemDlg*>().size(), 1);
  picker->slotUIButtonCancel();
  EXPECT_FALSE(editor()->isVisible());

  // Details of a name the database does not hold: the history's record.
  field<QToolButton>("detailsButton")->click();
  EXPECT_EQ(editor()->getTitleBar()->title(), QStringLiteral("Coordinate system details"));
  EXPECT_EQ(editor()->coordinateSystemName(), QStringLiteral("My grid"));
  editor()->hide();
}

TEST_F(RtkRegistrationDialog, AChosenEntryMovesToTheTop) {
  // New entries go on top: adding A, B, C gives the order C, B, A.
  for (const char* name : {"A", "B", "C"}) JsonHistoryManager::instance().addParameter(name, someParameters(name));
  dialog();
  ASSERT_EQ(items(), (QStringList{"C", "B", "A"}));
  // Index 2 of C, B, A is "A". It moves to index 0, while C and B keep their order behind it.
  list()->setCurrentIndex(2);
  EXPECT_EQ(items(), (QStringList{"A", "C", "B"}));
  // The selection follows the moved entry. Left at 2, it would now point at "B".
  EXPECT_EQ(list()->currentIndex(), 0);
  EXPECT_EQ(JsonHistoryManager::instance().names(), (QStringList{"A", "C", "B"}));
}

TEST_F(RtkRegistrationDialog, DeletionAsksFirst) {
  struct Case {
    QMessageBox::StandardButton answer;
    QStringList left;
  };
  // Row 1 of C, B, A is "B": No leaves all three entries, Yes leaves C and A.
  const Case cases[] = {{QMessageBox::No, {"C", "B", "A"}}, {QMessageBox::Yes, {"C", "A"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer == QMessageBox::Yes ? "Yes" : "No");
    // Each case gets its own history folder, so the second starts again from exactly three
    // entries.
    HistoryTestFolder home;
    for (const char* name : {"A", "B", "C"}) JsonHistoryManager::instance().addParameter(name, someParameters(name));
    dialog();
    auto* delegate = qobject_cast<CRSItemDeleteDelegate*>(list()->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    // Must exist before the signal is emitted, because the emit does not return until the question
    // has been answered.
    BoxAnswer answer(c.answer);
    // The signal is emitted directly in place of a mouse click on the delegate's delete area. The
    // slots run inside this statement.
    emit delegate->deleteItem(list()->model()->index(1, 0));
    EXPECT_EQ(answer.texts(), QStringList{QStringLiteral("Are you sure to delete this coordinate system?")});
    EXPECT_EQ(items(), c.left);
    EXPECT_EQ(JsonHistoryManager::instance().names(), c.left);
    // The dialog goes before the history folder of this case, which is destroyed at the end of the
    // loop body.
    dialog_.reset();
  }
  // An override cursor set during the deletion must have been restored, or it would stay on for
  // the whole application.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(RtkRegistrationDialog, TheCoordinateFileIsCheckedWhenTicked) {
  // With a system in the list, the result of checkUi() depends on the file fields alone.
  JsonHistoryManager::instance().addParameter(kUtmZone50, someParameters("utm"));
  RtkCoordinateConversion& d = dialog();
  d.show();
  auto* tick = field<QCheckBox>("ppkFileEnable");
  auto* path = field<QLineEdit>("lineEdit");
  EXPECT_FALSE(path->isEnabled());
  EXPECT_FALSE(field<QToolButton>("browserButton")->isEnabled());
  path->setText(QStringLiteral("/some/file.qlxrtk"));
  // While the box is unticked the typed path counts as empty, and a file that does not exist does
  // not block the form.
  EXPECT_TRUE(d.getPPkFilePath().isEmpty());
  EXPECT_TRUE(d.checkUi());

  path->clear();
  tick->setChecked(true);
  EXPECT_TRUE(path->isEnabled());
  EXPECT_TRUE(field<QToolButton>("browserButton")->isEnabled());
  // Ticked with an empty path: OK marks the field red and returns without starting a run.
  d.slotUIButtonOk();
  EXPECT_TRUE(path->styleSheet().contains(QStringLiteral("#ff0000")));
  EXPECT_TRUE(d.isVisible());
  EXPECT_FALSE(FramelessWaitingDialog::instance()->isVisible());
  ql_test::saveScreenshot(grab(), QStringLiteral("red-border"));
  // Any edit takes the red border away, even a path that is still wrong. Existence is checked
  // separately by checkUi().
  path->setText(QStringLiteral("x"));
  EXPECT_TRUE(path->styleSheet().contains(QStringLiteral("#989898")));
  EXPECT_EQ(d.getPPkFilePath(), QStringLiteral("x"));
  EXPECT_FALSE(d.checkUi());  // no such file

  QTemporaryDir folder;
  QFile file(folder.filePath(QStringLiteral("r.qlxrtk")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The file is left at zero bytes: the form check accepts it, so the content is not examined at
  // this stage.
  file.close();
  path->setText(file.fileName());
  EXPECT_TRUE(d.checkUi());

  // The style setter ignores null and sets either look.
  d.setLineEditStyle(nullptr, false);
  d.setLineEditStyle(path, false);
  EXPECT_TRUE(path->styleSheet().contains(QStringLiteral("#ff0000")));
  EXPECT_EQ(d.getCenterWidget(), d.getContentHolder());
  // A default QMargins is zero on all four sides.
  EXPECT_EQ(d.getContentHolder()->layout()->contentsMargins(), QMargins());
}

// Acts on the file dialog once it is the active modal widget.
void onNextFileDialog(const std::function<void(QFileDialog*)>& act) {
  // Queue this before opening the dialog. It has no limit and no way to stop it, so a file dialog
  // must follow or it keeps queuing itself.
  QMetaObject::invokeMethod(
      qApp,
      [act] {
        QWidget* modal = QApplication::activeModalWidget();
        QFileDialog* dialog = modal ? qobject_cast<QFileDialog*>(modal) : nullptr;
        // The active modal widget can be a frame around the file dialog, so its children are
        // searched too.
        if (dialog == nullptr && modal != nullptr) dialog = modal->findChild<QFileDialog*>();
        if (dialog == nullptr) {
          onNextFileDialog(act);
          return;
        }
        // Called once; no further step is queued after it.
        act(dialog);
      },
      Qt::QueuedConnection);
}

TEST_F(RtkRegistrationDialog, TheBrowserListsBothSpellingsAndKeepsTheFolder) {
  dialog();
  QTemporaryDir folder;
  // Two names with the accepted endings, qlxrtk and qlxrkt, and one that the filter has to leave
  // out.
  for (const char* name : {"a.qlxrtk", "b.target.qlxrkt", "c.txt"}) {
    QFile file(folder.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  field<QCheckBox>("ppkFileEnable")->setChecked(true);
  QStringList listed;
  // Capturing locals by reference works because the click below blocks until the dialog closes, so
  // the action runs while they still exist.
  onNextFileDialog([&](QFileDialog* d) {
    d->setDirectory(folder.path());
    // The files the dialog's filter admits.
    QStringList patterns;
    for (const QString& filter : d->nameFilters()) {
      // Cuts out what stands between the parentheses. For "X (*.a *.b)" open is 2 and close is 10,
      // so mid(3, 7) gives "*.a *.b", which splits into two patterns.
      const int open = filter.indexOf(QLatin1Char('(')), close = filter.lastIndexOf(QLatin1Char(')'));
      patterns << filter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    listed = QDir(folder.path()).entryList(patterns, QDir::Files, QDir::Name);
    d->selectFile(folder.filePath(QStringLiteral("b.target.qlxrkt")));
    // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(d)->accept();
  });
  field<QToolButton>("browserButton")->click();
  EXPECT_EQ(listed, (QStringList{"a.qlxrtk", "b.target.qlxrkt"}));
  EXPECT_EQ(field<QLineEdit>("lineEdit")->text(), QFileInfo(folder.filePath("b.target.qlxrkt")).absoluteFilePath());
  // A separate QSettings object reads the ini file back. The remembered value is the folder, not
  // the chosen file.
  const QSettings settings(KT::Core::ICore::getDefaultPath() + QStringLiteral("/config/config.ini"),
                           QSettings::IniFormat);
  EXPECT_EQ(settings.value(QStringLiteral("RtkFilePath/dataPath")).toString(), QFileInfo(folder.path()).absoluteFilePath());
}

TEST_F(RtkRegistrationDialog, ANonCloudSelectionDoesNothing) {
  vkhost_testkit::ProjectModelRecorder recorder;
  QWidget mainWindow;
  KT::Model::ProjectModel::instance()->setMainWindow(&mainWindow);
  vkHObject folder(QStringLiteral("Folder"));
  // The form itself is then valid, so it is the selection that stops OK.
  JsonHistoryManager::instance().addParameter(kUtmZone50, someParameters("utm"));
  RtkCoordinateConversion& d = dialog();
  d.show();
  // First nothing selected, then one object that is not a cloud.
  for (const vkHObject::Container& selection : {vkHObject::Container{}, vkHObject::Container{&folder}}) {
    KT::Model::ProjectModel::instance()->setSelectedEntitys(selection);
    d.slotUIButtonOk();
    EXPECT_TRUE(d.isVisible());
    EXPECT_FALSE(FramelessWaitingDialog::instance()->isVisible());
  }
  EXPECT_TRUE(recorder.treeAdditions().empty());
}

TEST_F(RtkRegistrationDialog, TheSettingsDialogIsKeptOrReplaced) {
  RtkCoordinateConversion& d = dialog();
  d.show();
  ASSERT_NE(advancedButton(), nullptr);
  EXPECT_EQ(d.bottomLayout()->indexOf(advancedButton()), 0);
  advancedButton()->click();
  // A QPointer turns null when its object is deleted, which lets the later checks see whether the
  // dialog was kept or destroyed.
  QPointer<MappingAdvanecdSettingDialog> made = d.findChild<MappingAdvanecdSettingDialog*>();
  ASSERT_FALSE(made.isNull());
  EXPECT_TRUE(made->isVisible());
  // Mode 1: only the offsets.
  EXPECT_FALSE(made->form().mappingWidget->isVisible());
  EXPECT_TRUE(made->form().settingWidget->isVisible());
  ql_test::saveScreenshot(d.grab().toImage(), QStringLiteral("dialog"));
  made->hide();

  // Handing back the dialog already held must not delete it, or the pointer just passed in would
  // dangle.
  d.setSettingDialogPtr(made);
  EXPECT_FALSE(made.isNull());
  advancedButton()->click();
  // Still one after the second click: the existing settings dialog is shown again.
  EXPECT_EQ(d.findChildren<MappingAdvanecdSettingDialog*>().size(), 1);
  made->hide();

  auto* given = new MappingAdvanecdSettingDialog();
  QPointer<MappingAdvanecdSettingDialog> givenGuard(given);
  d.setSettingDialogPtr(given);
  // The replaced dialog is deleted at once, as no event loop has run since the call.
  EXPECT_TRUE(made.isNull());
  d.setSettingDialogPtr(nullptr);
  EXPECT_FALSE(givenGuard.isNull());  // forgotten, not deleted
  dialog_.reset();
  EXPECT_FALSE(givenGuard.isNull());
  // The dialog let go of it when null was passed, so the test owns it again and has to delete it.
  delete given;
}

// OK end to end: a generated survey as a cloud with its container, the host
// model's selection and tree recorded, the local conversion.
class RtkRegistrationDialogRun : public RtkRegistrationDialog {
 protected:
  // Hides the base version, so it has to ensure the application itself. The survey is generated
  // once and the tests read from it.
  static void SetUpTestSuite() {
    ensureTestApplication();
    survey_ = makeRtkRoomsSurvey(&surveyMade_);
  }
  static void TearDownTestSuite() {
    delete survey_;
    survey_ = nullptr;
  }
  void SetUp() override {
    RtkRegistrationDialog::SetUp();
    // The skip in the base SetUp returns from that function alone, so it has to be tested for
    // here.
    if (IsSkipped()) return;
    ASSERT_TRUE(surveyMade_);
    ASSERT_TRUE(temp_.isValid());
    oldTmp_ = qgetenv("TMPDIR");
    // Qt takes its temporary folder from TMPDIR on Unix, so temporary files land in this test's
    // folder. The folder is created on the next line, before anything uses it.
    qputenv("TMPDIR", temp_.filePath(QStringLiteral("tmp")).toUtf8());
    QDir().mkpath(temp_.filePath(QStringLiteral("tmp")));
    KT::Widgets::OrvikStyleManager::instance()->setProjectTimeStamp(QStringLiteral("run%1").arg(::getpid()));
    // The loader captures this, so TearDown has to remove it before the fixture is destroyed.
    vkPointCloud::SetConfigPathLoader([this](vkPointCloud* cloud, const QString& path) { load(cloud, path); });
    KT::Model::ProjectModel::instance()->setMainWindow(&mainWindow_);
    JsonHistoryManager::instance().addParameter(kUtmZone50, someParameters("utm"));
  }
  void TearDown() override {
    // The hook may refer to locals of a finished test and the loader to this fixture, so both are
    // cleared before the next test.
    RtkCoordinateConversionPrivate::setRegistrationJobHookForTesting({});
    vkPointCloud::SetConfigPathLoader({});
    KT::Widgets::OrvikStyleManager::instance()->setProjectTimeStamp(QString());
    qputenv("TMPDIR", oldTmp_);
    RtkRegistrationDialog::TearDown();
  }

  std::shared_ptr<Qldata_pack> container(bool registered) {
    // The counter gives each reload its own scratch folder, so two containers in one test don't
    // unpack over each other.
    const QString scratch = temp_.filePath(QStringLiteral("reload%1").arg(reloads_++));
    QDir().mkpath(scratch);
    auto pack = std::make_shared<Qldata_pack>();
    pack->reload_data_from_qldata_file(
        Qldata_codec::string_to_wstring(survey_->filePath(QStringLiteral("rooms1/rooms1.qldata")).toStdString()),
        Qldata_codec::string_to_wstring(scratch.toStdString()));
    if (registered) {
      auto* status =
          dynamic_cast<Slam_status_yaml_qldata_pack*>(pack->get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML));
      // Sets the flag in the loaded copy alone. The survey file is unchanged, so a later call with
      // false still gets an unregistered container.
      if (status) status->node["post_proc"]["already_convert_to_big_coord"] = true;
    }
    return pack;
  }
  std::unique_ptr<vkPointCloud> sourceCloud(bool registered) {
    auto cloud = std::make_unique<vkPointCloud>(QStringLiteral("Scan"));
    // A simple shape: x runs from 0 to 19.95, y is a sine between -1 and 1, and z climbs from 0 to
    // 0.29 and starts again every 30 points.
    for (int i = 0; i < 400; ++i)
      cloud->addPoint(CCVector3(static_cast<float>(0.05 * i), static_cast<float>(std::sin(0.1 * i)),
                                static_cast<float>(0.01 * (i % 30))));
    cloud->setQldata(container(registered));
    return cloud;
  }
  // The loader keeps a copy of the container the run points the copy at.
  void load(vkPointCloud* cloud, const QString& path) {
    const QString scratch = temp_.filePath(QStringLiteral("load%1").arg(reloads_++));
    QDir().mkpath(scratch);
    // QFile::copy does not overwrite, so an older copy has to go first. The file then holds the
    // container loaded last.
    QFile::remove(temp_.filePath(QStringLiteral("kept.qldata")));
    QFile::copy(path, temp_.filePath(QStringLiteral("kept.qldata")));
    auto pack = std::make_shared<Qldata_pack>();
    pack->reload_data_from_qldata_file(Qldata_codec::string_to_wstring(path.toStdString()),
                                       Qldata_codec::string_to_wstring(scratch.toStdString()));
    cloud->setQldata(pack);
  }
  // Runs OK on the selected cloud; the dialog's result and the boxes' texts.
  int runOk(vkPointCloud& cloud, QStringList* boxes) {
    KT::Model::ProjectModel::instance()->setSelectedEntitys({&cloud});
    RtkCoordinateConversion& d = dialog();
    d.show();
    EXPECT_EQ(list()->currentText(), kUtmZone50);
    // Started after show() and right before OK, which does not return until the run and any
    // message box are finished.
    BoxAnswer answer(QMessageBox::Ok);
    d.slotUIButtonOk();
    *boxes = answer.texts();
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(FramelessWaitingDialog::instance()->isVisible());
    return d.result();
  }

  static QTemporaryDir* survey_;
  // Filled in by the generator and asserted in SetUp, so a failed survey fails each test there
  // instead of in the middle of a run.
  static bool surveyMade_;
  QTemporaryDir temp_;
  QByteArray oldTmp_;
  int reloads_ = 0;
  QWidget mainWindow_;
};
QTemporaryDir* RtkRegistrationDialogRun::survey_ = nullptr;
bool RtkRegistrationDialogRun::surveyMade_ = false;

// Result 1: the copy goes to the tree as "Scan.registration" with flag 257,
// its container meets the geo truth, and the GUI turned during the job (the
// job waits for an event it posts itself).
TEST_F(RtkRegistrationDialogRun, ARegisteredCopyGoesToTheProjectTree) {
  vkhost_testkit::ProjectModelRecorder recorder;
  KT::Model::ProjectModel::instance()->setMainWindow(&mainWindow_);
  std::mutex mutex;
  std::condition_variable opened;
  bool latch = false, turned = false;
  // Runs within the registration job. If the job ran on the GUI thread, the wait would block the
  // very event it waits for, and turned would be false after 60 seconds.
  RtkCoordinateConversionPrivate::setRegistrationJobHookForTesting([&] {
    QMetaObject::invokeMethod(
        qApp,
        [&] {
          // latch is set under the mutex and tested by the wait's predicate, so an event handled
          // before the wait begins is not missed.
          std::lock_guard<std::mutex> lock(mutex);
          latch = true;
          opened.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(mutex);
    // The bound only keeps a blocked GUI from hanging the run.
    turned = opened.wait_for(lock, std::chrono::seconds(60), [&] { return latch; });
  });
  auto source = sourceCloud(false);
  QStringList boxes;
  QtMessageCapture messages;
  EXPECT_EQ(runOk(*source, &boxes), QDialog::Accepted);
  EXPECT_TRUE(turned);
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
  ASSERT_EQ(recorder.treeAdditions().size(), 1u) << QtMessageCapture::joined().toStdString();
  // The test takes ownership of the object added to the tree and deletes it at the end.
  std::unique_ptr<vkHObject> added(recorder.treeAdditions()[0].object);
  EXPECT_EQ(recorder.treeAdditions()[0].value, 257u);
  EXPECT_EQ(added->getName(), QStringLiteral("Scan.registration"));
  EXPECT_NE(added.get(), source.get());

  std::string why;
  const auto truth = ql::survey::readTrajectoryText(survey_->filePath("rooms1/rooms1.truth_geo.txt").toStdString(), &why);
  ASSERT_TRUE(truth) << why;
  const auto poses = ql::survey::readContainerTrajectory(temp_.filePath(QStringLiteral("kept.qldata")).toStdString(), &why);
  ASSERT_TRUE(poses) << why;
  const ql::survey::AteResult ate = ql::survey::absoluteTrajectoryError(*truth, *poses);
  // Guards the error check below: a small error over a handful of matched poses would prove
  // little.
  EXPECT_GE(ate.matched, 50u);
  // The unaligned error is used because fitting the trajectories first would hide a shift. A
  // constant offset of 1 m would give an RMSE of about 1 m and fail.
  EXPECT_LT(ate.unaligned.rmse, 0.10);
  std::printf("[ figures  ] dialog's registered trajectory against the geo truth: RMSE %.4f m\n", ate.unaligned.rmse);
}

// Other outcomes: the message, no tree addition (the copy deleted), the
// dialog accepted.
TEST_F(RtkRegistrationDialogRun, OtherOutcomesAreToldAndTheCopyDropped) {
  struct Case {
    const char* what;
    bool registered;
    bool throws;
    QString message;
  };
  const Case cases[] = {
      {"registered before", true, false, QStringLiteral("The point cloud data has been registered already.")},
      {"job threw", false, true, QStringLiteral("Registration failed. Ensure that the data selected is correct.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vkhost_testkit::ProjectModelRecorder recorder;
    KT::Model::ProjectModel::instance()->setMainWindow(&mainWindow_);
    // An empty function removes the hook, so the first case runs the job undisturbed. Both
    // branches are wrapped because the conditional needs one common type.
    RtkCoordinateConversionPrivate::setRegistrationJobHookForTesting(
        c.throws ? std::function<void()>([] { throw std::runtime_error("broken alignment"); }) : std::function<void()>());
    auto source = sourceCloud(c.registered);
    QStringList boxes;
    QtMessageCapture messages;
    EXPECT_EQ(runOk(*source, &boxes), QDialog::Accepted);
    EXPECT_EQ(boxes, QStringList{c.message});
    EXPECT_TRUE(recorder.treeAdditions().empty());
    // The exception's own text goes to the log, while the user sees the general message.
    if (c.throws) EXPECT_TRUE(QtMessageCapture::contains(QStringLiteral("broken alignment")));
  }
}

// The direct call runs on the caller's thread with the form's values.
TEST_F(RtkRegistrationDialogRun, TheDirectCallUsesTheForm) {
  auto source = sourceCloud(false);
  RtkCoordinateConversion& d = dialog();
  std::unique_ptr<vkPointCloud> copy(source->cloneThis(nullptr, false));
  // The outcome comes back as a number, 1 for success. No BoxAnswer is active here, so a message
  // box would block the test.
  EXPECT_EQ(d.startCoordinateTr(source.get(), copy.get()), 1);
  auto again = sourceCloud(true);
  std::unique_ptr<vkPointCloud> copy2(again->cloneThis(nullptr, false));
  // The container is marked as registered already, and the call reports that as -3.
  EXPECT_EQ(d.rtkCoordinateResult(again.get(), copy2.get()), -3);
  // A ticked file that does not exist: the form's value reaches the run.
  field<QCheckBox>("ppkFileEnable")->setChecked(true);
  field<QLineEdit>("lineEdit")->setText(temp_.filePath(QStringLiteral("missing.qlxrtk")));
  auto third = sourceCloud(false);
  EXPECT_EQ(d.startCoordinateTr(third.get(), nullptr), -2);
}

}  // namespace rtk_dialog_test
