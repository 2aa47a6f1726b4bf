// The site-survey report dialog: its form, the export into the report
// template (read back by python-docx, checked by unzip, xmllint, LibreOffice
// and poppler), the remembered folder and its fall-backs, the file names,
// and the failures. The file dialog and the message boxes are driven by
// queued steps on the active modal widget.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QDateTimeEdit>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ModalRun.h"
#include "QtMessageCapture.h"
#include "TestApplication.h"
#include "deskpanels/TrafficSiteSurvetReportDialog.h"
#include "deskutils/ICore.h"
#include "ktwidgets/FramelessMessageBox.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "ktwidgets/TitleBar.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"
#include "ql_test/Screenshot.h"
#include "report/TrafficSiteSurvetReportDialogPrivate.h"

namespace report_dialog_test {

namespace fs = std::filesystem;
using KT::Widgets::FramelessMessageBox;
using KT::Widgets::ReportDocument;
using KT::Widgets::ReportNoteEntry;
using KT::Widgets::TrafficSiteSurvetReportDialog;
using ktwidgets_test::ModalScript;
using ktwidgets_test::ModalStep;

QString qpath(const fs::path& p) { return QString::fromStdString(p.string()); }

// The seed shifts red and green, so two seeds give different images: pixel (0, 0) is (1, 3, 0) for
// seed 1 and (2, 6, 0) for seed 2. The masks keep each channel within 0 to 255. A report that
// holds the wrong picture therefore fails an exact pixel comparison.
QImage pattern(int w, int h, int seed) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb((x * 7 + seed) & 0xff, (y * 5 + seed * 3) & 0xff, (x ^ y) & 0xff));
  return image;
}

// An odd count of notes leaves the right half of the last pair empty, and the second note has a
// null image, so both kinds of gap in the note table are covered. The two base map pictures differ
// in shape as well as in seed. text8 becomes the file name that the save dialog proposes.
ReportDocument threeNotes() {
  ReportDocument r;
  r.text1 = QStringLiteral("ZZ99");  // the form, not the record, gives texts 1 to 7
  r.text8 = QStringLiteral("site-report");
  r.imageWithBaseMap = pattern(1200, 500, 1);
  r.imageWithoutBaseMap = pattern(1600, 900, 2);
  r.notes = {{QStringLiteral("Skid marks"), QStringLiteral("Twelve metres before the kerb"), pattern(300, 200, 3)},
             {QStringLiteral("Debris"), QStringLiteral("Glass on the verge"), QImage()},
             {QStringLiteral("Impact point"), QStringLiteral("Left lane"), pattern(200, 300, 4)}};
  return r;
}

// Searches the whole tree below the dialog by object name. A missing widget is recorded with
// EXPECT, since ASSERT cannot be used in a function that returns a value; the caller then gets
// null.
template <typename W>
W* child(QWidget& dialog, const char* name) {
  W* w = dialog.findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// These values come back in the cells that the report checks compare, so a change here needs the
// same change there. The fixed date replaces the current time the form starts with and shows the
// zero padding: 4 May, 13:45 is printed as 2026-05-04 13:45.
void fillForm(TrafficSiteSurvetReportDialog& dialog) {
  child<QLineEdit>(dialog, "lineEditReportBookNo")->setText(QStringLiteral("AB12"));
  child<QLineEdit>(dialog, "lineEditDrawnBy")->setText(QStringLiteral("Li Wei"));
  child<QDateTimeEdit>(dialog, "dateTimeEditDrawnAt")->setDateTime(QDateTime(QDate(2026, 5, 4), QTime(13, 45)));
  child<QLineEdit>(dialog, "lineEditPartyA")->setText(QStringLiteral("Wang Fang"));
  child<QLineEdit>(dialog, "lineEditPlateA")->setText(QStringLiteral("A12345X"));
  child<QLineEdit>(dialog, "lineEditPartyB")->setText(QStringLiteral("Chen Jie"));
  child<QLineEdit>(dialog, "lineEditPlateB")->setText(QStringLiteral("B67890Y"));
}

// The file dialog sits inside another modal widget, so it is looked up as a descendant; findChild
// does not match the widget itself. Null, for no modal widget, is accepted.
QFileDialog* innerFileDialog(QWidget* modal) { return modal ? modal->findChild<QFileDialog*>() : nullptr; }

// What one press of Export showed.
struct ExportRun {
  QString startFolder;  // where the save dialog opened
  QString startName;    // the name it proposed
  QString boxTitle;     // the closing message, when one came
  QString boxText;
  // 1 for a cancelled dialog, 2 for a save, 3 when the replace question came as well.
  std::size_t steps = 0;
};

// Presses Export: the save dialog gets the typed name (or is cancelled
// when typed is empty), a question whether to replace an existing file is
// answered Yes, and the closing message box is read and confirmed.
ExportRun pressExport(TrafficSiteSurvetReportDialog& dialog, const QString& typed, bool replaces = false) {
  ExportRun run;
  // A step is a test of the active modal widget and the action to run on it. run is captured by
  // reference, which holds because slotUIButtonOk returns before run goes out of scope; typed is
  // copied.
  std::vector<ModalStep> steps{{[](QWidget* m) { return innerFileDialog(m) != nullptr; },
                                [&run, typed](QWidget* m) {
                                  QFileDialog* inner = innerFileDialog(m);
                                  run.startFolder = QDir::cleanPath(inner->directory().absolutePath());
                                  // The name field of Qt's own file dialog, which a native dialog
                                  // would not have. The proposed name is read here, before the
                                  // typed one replaces it.
                                  auto* edit = inner->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                                  run.startName = edit ? edit->text() : QString();
                                  if (typed.isEmpty()) {
                                    static_cast<QDialog*>(inner)->reject();
                                    return;
                                  }
                                  edit->setText(typed);
                                  // Queued: accepting may open the replace
                                  // question, whose loop must not run
                                  // inside this step.
                                  QDialog* toAccept = inner;
                                  // Called through QDialog because QFileDialog declares accept
                                  // protected; the call is virtual, so the file dialog's own
                                  // checks still run.
                                  QMetaObject::invokeMethod(
                                      toAccept, [toAccept] { toAccept->accept(); }, Qt::QueuedConnection);
                                }}};
  if (replaces)
    steps.push_back({[](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
                     [](QWidget* m) { static_cast<QMessageBox*>(m)->button(QMessageBox::Yes)->click(); }});
  // A cancelled save shows no message, so no step is queued for one.
  if (!typed.isEmpty())
    steps.push_back({[](QWidget* m) { return qobject_cast<FramelessMessageBox*>(m) != nullptr; },
                     [&run](QWidget* m) {
                       auto* box = static_cast<FramelessMessageBox*>(m);
                       run.boxTitle = box->windowTitle();
                       run.boxText = box->text();
                       box->button(QMessageBox::Ok)->click();
                     }});
  // The script has to exist before the button slot is called: the slot runs the modal dialogs in
  // event loops of their own and returns only when they are closed, so nothing after it could
  // answer them.
  ModalScript script(std::move(steps));
  dialog.slotUIButtonOk();
  run.steps = script.stepsRun();
  return run;
}

// Compared character for character with the message box, so spacing and punctuation must stay as
// the dialog has them.
const char* const kSuccess = "Exported successfully.";
const char* const kFailure = "Selecting a path cannot save data,Please reselect the path.";

// Each test gets its own application-data folder (config.ini), desktop and
// output folders, no project and the shipped template.
class ReportDialog : public ::testing::Test {
 protected:
  // Widgets need an application object, so it is made before the first test of the suite.
  static void SetUpTestSuite() { ensureTestApplication(); }

  void SetUp() override {
    // An unset variable is kept as nullopt and not as an empty text, so TearDown can remove it
    // again instead of setting it to nothing.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"})
      if (const char* old = std::getenv(name))
        saved_.push_back({name, std::string(old)});
      else
        saved_.push_back({name, std::nullopt});
    ::setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root() / "xdg-config").c_str(), 1);
    fs::create_directories(root() / "xdg-config");
    fs::create_directories(desktop());
    fs::create_directories(out());
    // Qt looks up the desktop folder in this file below XDG_CONFIG_HOME, so the fall-back to the
    // desktop leads into the test's folder and not to the user's real one. The temporary stream is
    // closed at the end of the statement, so the file is complete before a dialog asks for the
    // folder.
    std::ofstream(root() / "xdg-config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"" << desktop().string() << "\"\n";
    // The style manager is shared by the whole process, so a project left by another test would
    // change the start folder.
    KT::Widgets::OrvikStyleManager::instance()->setProjectPath(QString());
    KT::Widgets::setReportTemplatePathForTesting(QString());
  }
  // Runs after a failed ASSERT too, so the environment, project and template are put back in that
  // case as well.
  void TearDown() override {
    KT::Widgets::OrvikStyleManager::instance()->setProjectPath(QString());
    KT::Widgets::setReportTemplatePathForTesting(QString());
    for (const auto& [name, value] : saved_)
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
  }

  fs::path root() const { return dir_.path; }
  fs::path desktop() const { return root() / "Desktop"; }
  fs::path out() const { return root() / "out"; }
  fs::path configFile() const { return fs::path(KT::Core::ICore::getDefaultPath().toStdString()) / "config" / "config.ini"; }

  // A python-docx check of the report; "doc" is the document, "z" its zip,
  // "t" its first table, "inline_mm(cell)" the widths of a cell's pictures.
  void checkReport(const fs::path& file, const std::string& body) {
    // The paths go into raw Python strings in single quotes, so they must not contain one. Picture
    // widths are stored in EMU, 36000 to the millimetre. A failed assert in body ends the script
    // with a non-zero code, which fails the test and shows the log.
    const std::string script =
        "import sys, zipfile, docx\nfrom docx.shared import Pt\nfrom docx.oxml.ns import qn\n"
        "from docx.enum.text import WD_ALIGN_PARAGRAPH\n"
        "doc = docx.Document(r'" +
        file.string() + "')\nz = zipfile.ZipFile(r'" +
        file.string() +
        "')\nt = doc.tables[0]\n"
        "def inline_mm(cell):\n"
        "    return [int(e.get('cx')) / 36000 for e in cell._tc.xpath('.//wp:inline/wp:extent')]\n" +
        body + "\n";
    ql_test::PythonOracle checker;
    EXPECT_EQ(checker.run(script), 0) << checker.log();
  }
  // The report's first media part holds exactly these pixels.
  void checkBaseMap(const fs::path& file, const QImage& expected) {
    const QImage rgb = expected.convertToFormat(QImage::Format_RGB888);
    std::string raw;
    // Copied row by row and cut to width * 3 bytes, because QImage pads each row to a multiple of
    // four: a row of 333 pixels has 999 bytes of data and takes 1000.
    for (int y = 0; y < rgb.height(); ++y) raw.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    const fs::path rawFile = root() / "expected.raw";
    test_support::writeBytes(rawFile.string(), raw);
    // The pixels can be compared exactly because PNG is lossless. The picture in row 3 must also
    // be 120 mm wide.
    checkReport(file,
                "import io, numpy as np\nfrom PIL import Image\n"
                "got = np.asarray(Image.open(io.BytesIO(z.read('word/media/image1.png'))).convert('RGB'))\n"
                "want = np.fromfile(r'" +
                    rawFile.string() + "', dtype=np.uint8).reshape(" +
                    std::to_string(rgb.height()) + ", " + std::to_string(rgb.width()) +
                    ", 3)\n"
                    "assert got.shape == want.shape, got.shape\nassert np.array_equal(got, want)\n"
                    "assert abs(inline_mm(t.rows[3].cells[0])[0] - 120) < 0.01, inline_mm(t.rows[3].cells[0])\n");
  }

  test_support::TempDir dir_{"report"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(ReportDialog, ThreeNotesWithoutBaseMap) {
  TrafficSiteSurvetReportDialog dialog;
  const ReportDocument record = threeNotes();
  dialog.setCurrentReportDocument(record);
  fillForm(dialog);
  dialog.show();
  const fs::path file = out() / "site-report.docx";
  const ExportRun run = pressExport(dialog, qpath(file));
  EXPECT_EQ(run.steps, 2u);
  EXPECT_EQ(run.boxTitle, "Tip");
  EXPECT_EQ(run.boxText, kSuccess);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
  // Nothing is remembered and there is no project, so the dialog starts at the desktop.
  EXPECT_EQ(run.startFolder, qpath(desktop()));
  EXPECT_EQ(run.startName, "site-report.docx");
  ASSERT_TRUE(fs::exists(file));
  // The report is first written under a name ending in .part; none may be left after a success.
  EXPECT_FALSE(fs::exists(out() / "site-report.docx.part"));

  // Eight fixed rows come first, then three for each pair of notes: picture, text, caption. Three
  // notes make two pairs, so 8 + 2 * 3 = 14 rows. A note row has two cells that span two grid
  // columns each, which is why its right half is read from column 2.
  checkReport(file, R"py(
assert len(t.rows) == 14, len(t.rows)
for i in range(8, 14):
    tcs = t.rows[i]._tr.findall(qn('w:tc'))
    assert [tc.tcPr.find(qn('w:gridSpan')).get(qn('w:val')) for tc in tcs] == ['2', '2'], i
texts = {(r, c): t.rows[r].cells[c].text for r in range(8) for c in range(4)}
expected = {(0, 0): 'Traffic Accident Sketch', (1, 0): 'Report book number:AB12', (2, 0): 'On-site sketch',
            (4, 0): 'Cartographer', (4, 1): 'Li Wei', (4, 2): 'Drawing time', (4, 3): '2026-05-04 13:45',
            (5, 0): "Driver A's signature", (5, 1): 'Wang Fang', (5, 2): "Driver B's signature", (5, 3): 'Chen Jie',
            (6, 0): 'Vehicle number', (6, 1): 'A12345X', (6, 2): 'Vehicle number', (6, 3): 'B67890Y',
            (7, 0): 'Image annotation'}
for key, want in expected.items():
    assert texts[key] == want, (key, texts[key], want)
# Pictures, 72 mm wide; the second note has none.
assert [round(w, 2) for w in inline_mm(t.rows[8].cells[0])] == [72.0], inline_mm(t.rows[8].cells[0])
assert inline_mm(t.rows[8].cells[2]) == []
assert [round(w, 2) for w in inline_mm(t.rows[11].cells[0])] == [72.0]
# Texts left-aligned, captions centred, 14 pt in the report's font.
for row, col, want, align in ((9, 0, 'Twelve metres before the kerb', WD_ALIGN_PARAGRAPH.LEFT),
                              (9, 2, 'Glass on the verge', WD_ALIGN_PARAGRAPH.LEFT),
                              (10, 0, 'Skid marks', WD_ALIGN_PARAGRAPH.CENTER),
                              (10, 2, 'Debris', WD_ALIGN_PARAGRAPH.CENTER),
                              (12, 0, 'Left lane', WD_ALIGN_PARAGRAPH.LEFT),
                              (13, 0, 'Impact point', WD_ALIGN_PARAGRAPH.CENTER)):
    p = t.rows[row].cells[col].paragraphs[0]
    assert p.text == want, (row, col, p.text)
    assert p.alignment == align, (row, col, p.alignment)
    assert p.runs[0].font.size == Pt(14) and p.runs[0].font.name == 'Microsoft YaHei', (row, col)
# The right half of the last pair stays empty.
for row in (11, 12, 13):
    assert t.rows[row].cells[2].text == '' and inline_mm(t.rows[row].cells[2]) == [], row
)py");
  // The form was left at its default, so the picture without the base map is expected. 1600 x 900
  // fitted into 800 x 600 gives 800 x 450. The fast transformation picks pixels without blending
  // them, so the same call gives the same pixels here.
  checkBaseMap(file, record.imageWithoutBaseMap.scaled(800, 600, Qt::KeepAspectRatio, Qt::FastTransformation));

  // The chosen folder is remembered in config.ini.
  ql_test::PythonOracle ini;
  // Read with configparser rather than QSettings, so the file itself is checked. The folder is
  // stored, not the report's path.
  EXPECT_EQ(ini.run("import configparser\nc = configparser.ConfigParser()\nc.read(r'" + configFile().string() +
                    "')\nassert c['TrafficSiteSurvetReportDialog']['TrafficSiteSurvetReportDialog'] == r'" +
                    out().string() + "', dict(c['TrafficSiteSurvetReportDialog'])\n"),
            0)
      << ini.log();
}

// The report as other tools see it, and as a person would look at it.
TEST_F(ReportDialog, ReportOpensInOtherTools) {
  TrafficSiteSurvetReportDialog dialog;
  dialog.setCurrentReportDocument(threeNotes());
  fillForm(dialog);
  dialog.show();
  const fs::path file = out() / "package.docx";
  ASSERT_EQ(pressExport(dialog, qpath(file)).boxText, kSuccess);
  EXPECT_EQ(ql_test::runCommand({"unzip", "-t", file.string()}).exitCode, 0);
  const fs::path unpacked = root() / "unpacked";
  ASSERT_EQ(ql_test::runCommand({"unzip", "-q", file.string(), "-d", unpacked.string()}).exitCode, 0);
  for (const auto& entry : fs::recursive_directory_iterator(unpacked)) {
    const std::string ext = entry.path().extension().string();
    // Only the XML parts can be linted; pictures are passed over.
    if (ext != ".xml" && ext != ".rels") continue;
    // This checks that the XML is well formed, not that it follows the document schema.
    const ql_test::CommandResult lint = ql_test::runCommand({"xmllint", "--noout", entry.path().string()});
    EXPECT_EQ(lint.exitCode, 0) << entry.path() << lint.err;
  }
  const fs::path pdfDir = root() / "pdf";
  // A user profile of its own keeps the conversion apart from a LibreOffice that is already
  // running and from the user's settings.
  const ql_test::CommandResult convert =
      ql_test::runCommand({"libreoffice", "-env:UserInstallation=file://" + (root() / "lo-profile").string(), "--headless",
                           "--convert-to", "pdf", "--outdir", pdfDir.string(), file.string()});
  ASSERT_EQ(convert.exitCode, 0) << convert.out << convert.err;
  const fs::path pdf = pdfDir / "package.pdf";
  ASSERT_TRUE(fs::exists(pdf)) << convert.out << convert.err;
  const ql_test::CommandResult text = ql_test::runCommand({"pdftotext", pdf.string(), "-"});
  for (const char* expected : {"A12345X", "B67890Y", "Traffic Accident Sketch"})
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << " in\n"
                                                          << text.out;
  // -singlefile makes the name page.png with no page number added, which is the name loaded next.
  ASSERT_EQ(ql_test::runCommand({"pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", pdf.string(),
                                 (root() / "page").string()})
                .exitCode,
            0);
  const QImage page(qpath(root() / "page.png"));
  ASSERT_FALSE(page.isNull());
  // Saved for a person to look at; nothing is compared.
  ql_test::saveScreenshot(page, QStringLiteral("page1"));
}

TEST_F(ReportDialog, BaseMapChoiceAndNoNotes) {
  ReportDocument record = threeNotes();
  record.notes.clear();
  {
    TrafficSiteSurvetReportDialog dialog;
    dialog.setCurrentReportDocument(record);
    child<QRadioButton>(dialog, "radioButtonYes")->setChecked(true);
    dialog.show();
    const fs::path file = out() / "with-map.docx";
    ASSERT_EQ(pressExport(dialog, qpath(file)).boxText, kSuccess);
    // 1200 x 500 becomes 800 x 333 here: the width is the limit, and 333.3 is cut to a whole
    // number.
    checkBaseMap(file, record.imageWithBaseMap.scaled(800, 600, Qt::KeepAspectRatio, Qt::FastTransformation));
    // Without notes the fixed rows alone remain.
    checkReport(file, "assert len(t.rows) == 8, len(t.rows)");
  }
  {
    TrafficSiteSurvetReportDialog dialog;
    dialog.setCurrentReportDocument(record);
    // Yes is disabled and No stays chosen, so the report must hold the picture without the map
    // although the record has both.
    dialog.disableMapSelected();
    EXPECT_FALSE(child<QRadioButton>(dialog, "radioButtonYes")->isEnabled());
    EXPECT_TRUE(child<QRadioButton>(dialog, "radioButtonNo")->isChecked());
    dialog.show();
    const fs::path file = out() / "without-map.docx";
    ASSERT_EQ(pressExport(dialog, qpath(file)).boxText, kSuccess);
    checkBaseMap(file, record.imageWithoutBaseMap.scaled(800, 600, Qt::KeepAspectRatio, Qt::FastTransformation));
  }
}

// Where the save dialog starts, and that cancelling it does nothing.
TEST_F(ReportDialog, StartFolderFallsBackToProjectThenDesktop) {
  fs::create_directories(root() / "project");
  // The order is remembered folder, project folder, desktop, and a folder counts only while it
  // exists. The project is given by its file, which is not created here: its folder is what
  // matters.
  const struct {
    const char* name;
    std::string remembered;  // empty: none
    std::string project;     // empty: no project
    fs::path expected;
  } cases[] = {
      {"remembered", out().string(), "", out()},
      {"remembered folder deleted, project", (root() / "gone").string(), (root() / "project" / "site.qlp").string(),
       root() / "project"},
      {"remembered folder deleted, no project", (root() / "gone").string(), "", desktop()},
      {"project folder missing", "", (root() / "nowhere" / "site.qlp").string(), desktop()},
  };
  for (const auto& c : cases) {
    // Drops the folder remembered for the case before; a missing file is no error.
    fs::remove(configFile());
    if (!c.remembered.empty()) {
      // The block ends the life of the QSettings object, whose destructor writes the value out
      // before the dialog is made.
      QSettings settings(qpath(configFile()), QSettings::IniFormat);
      settings.setValue(QStringLiteral("TrafficSiteSurvetReportDialog/TrafficSiteSurvetReportDialog"),
                        QString::fromStdString(c.remembered));
    }
    KT::Widgets::OrvikStyleManager::instance()->setProjectPath(QString::fromStdString(c.project));
    TrafficSiteSurvetReportDialog dialog;
    dialog.setCurrentReportDocument(threeNotes());
    dialog.show();
    const ExportRun run = pressExport(dialog, QString());
    EXPECT_EQ(run.steps, 1u) << c.name;
    EXPECT_EQ(run.startFolder, qpath(c.expected)) << c.name;
    EXPECT_EQ(run.startName, "site-report.docx") << c.name;
    // Cancelled: the dialog stays open and nothing is written.
    EXPECT_TRUE(dialog.isVisible()) << c.name;
    EXPECT_TRUE(fs::is_empty(out())) << c.name;
    EXPECT_TRUE(fs::is_empty(desktop())) << c.name;
  }
}

// The saved name is the chosen base name with ".docx", inner dots kept.
TEST_F(ReportDialog, SavedNameIsTheCompleteBaseNameWithDocx) {
  const struct {
    const char* typed;
    const char* saved;
  } cases[] = {{"my.report.docx", "my.report.docx"}, {"report.final", "report.docx"}};
  // The name is cut at its last dot and .docx is added: "my.report.docx" gives "my.report" and is
  // saved under the typed name, while "report.final" gives "report" and ends as report.docx.
  for (const auto& c : cases) {
    TrafficSiteSurvetReportDialog dialog;
    dialog.setCurrentReportDocument(threeNotes());
    dialog.show();
    EXPECT_EQ(pressExport(dialog, qpath(out() / c.typed)).boxText, kSuccess) << c.typed;
    EXPECT_TRUE(fs::exists(out() / c.saved)) << c.typed;
  }
  EXPECT_FALSE(fs::exists(out() / "report.final"));
  EXPECT_FALSE(fs::exists(out() / "report.final.docx"));
  // Counts the whole folder, so a leftover temporary file would fail here too.
  EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 2);
}

TEST_F(ReportDialog, FailuresWarnCloseAndKeepTheOldReport) {
  {
    // No template: the warning, the dialog closed, no file.
    KT::Widgets::setReportTemplatePathForTesting(qpath(root() / "missing" / "report.docx"));
    TrafficSiteSurvetReportDialog dialog;
    dialog.setCurrentReportDocument(threeNotes());
    dialog.show();
    // Made before the export so that the message about the template is caught.
    QtMessageCapture log;
    const ExportRun run = pressExport(dialog, qpath(out() / "lost.docx"));
    EXPECT_TRUE(QtMessageCapture::contains(qpath(root() / "missing" / "report.docx") + " is not eexists!  error!",
                                           QtDebugMsg))
        << QtMessageCapture::joined().toStdString();
    EXPECT_EQ(run.boxTitle, "Error");
    EXPECT_EQ(run.boxText, kFailure);
    // A failed export closes the dialog with the same result as a successful one; the message box
    // is what tells them apart.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(fs::exists(out() / "lost.docx"));
    // The next block needs the shipped template, and TearDown would come too late for it.
    KT::Widgets::setReportTemplatePathForTesting(QString());
  }
  {
    // A save over an existing report that fails (its temporary name is
    // taken by a folder): the warning, and the old report unchanged.
    const fs::path old = out() / "old.docx";
    // Not a real document: the text is only there to be compared afterwards.
    test_support::writeBytes(old.string(), "the old report");
    fs::create_directories(out() / "old.docx.part");
    TrafficSiteSurvetReportDialog dialog;
    dialog.setCurrentReportDocument(threeNotes());
    dialog.show();
    // The target exists, so the replace question comes between the save dialog and the warning,
    // which makes three steps.
    const ExportRun run = pressExport(dialog, qpath(old), true);
    EXPECT_EQ(run.steps, 3u);
    EXPECT_EQ(run.boxText, kFailure);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(test_support::readBytes(old.string()), "the old report");
  }
}

TEST_F(ReportDialog, FormLayoutAndReportNumberRule) {
  TrafficSiteSurvetReportDialog dialog;
  ReportDocument record = threeNotes();
  dialog.setCurrentReportDocument(record);
  EXPECT_EQ(dialog.size(), QSize(760, 380));
  EXPECT_EQ(dialog.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  EXPECT_EQ(dialog.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
  EXPECT_EQ(dialog.getTitleBar()->title(), "Report");
  EXPECT_EQ(dialog.getOKButton()->text(), "Export");
  EXPECT_EQ(dialog.getOKButton()->minimumWidth(), 150);
  EXPECT_EQ(dialog.getOKButton()->maximumWidth(), 150);
  QLayout* layout = dialog.getContentHolderLayout();
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->contentsMargins(), QMargins(16, 16, 16, 16));
  EXPECT_EQ(layout->spacing(), 10);
  // The last item is a spacer, which takes up extra height so that the rows keep to the top.
  EXPECT_NE(layout->itemAt(layout->count() - 1)->spacerItem(), nullptr);

  auto* group = dialog.findChild<QButtonGroup*>();
  ASSERT_NE(group, nullptr);
  auto* yes = child<QRadioButton>(dialog, "radioButtonYes");
  auto* no = child<QRadioButton>(dialog, "radioButtonNo");
  EXPECT_TRUE(group->exclusive());
  // A QButtonGroup numbers its buttons from -2 downwards unless told otherwise, so 0 and 1 are ids
  // that were assigned on purpose.
  EXPECT_EQ(group->id(yes), 0);
  EXPECT_EQ(group->id(no), 1);
  EXPECT_TRUE(no->isChecked());
  EXPECT_EQ(yes->text(), "Yes");

  const QStringList labels = {"Export Base Map", "Report Book No.", "Drawn By", "Drawn At", "Party A",
                              "License Plate No.", "Party B", "License Plate No."};
  QStringList shown;
  // findChildren returns the labels in the order they were added to their parents, so the
  // comparison below covers the order of the form too. The plate label comes twice, once for each
  // party.
  for (QLabel* l : dialog.getContentHolder()->findChildren<QLabel*>()) {
    if (l->objectName() == "labelSeparator") {
      EXPECT_EQ(l->width(), 2);
      EXPECT_EQ(l->styleSheet(), "QLabel{background-color:#444444;}");
      // Skipped here because its name begins with "label" as well and would otherwise enter the
      // list of texts.
      continue;
    }
    if (!l->objectName().startsWith("label")) continue;
    shown << l->text();
    EXPECT_EQ(l->minimumWidth(), 200) << l->text().toStdString();
    EXPECT_EQ(l->maximumWidth(), 200) << l->text().toStdString();
  }
  EXPECT_EQ(shown, labels);
  for (const char* name : {"lineEditReportBookNo", "lineEditDrawnBy", "lineEditPartyA", "lineEditPlateA",
                           "lineEditPartyB", "lineEditPlateB"}) {
    auto* e = child<QLineEdit>(dialog, name);
    EXPECT_EQ(e->minimumHeight(), 32) << name;
    EXPECT_EQ(e->maximumHeight(), 32) << name;
    EXPECT_EQ(e->textMargins(), QMargins(5, 0, 0, 0)) << name;
    EXPECT_EQ(e->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding) << name;
    // The record does not fill the form.
    EXPECT_TRUE(e->text().isEmpty()) << name;
  }
  auto* when = child<QDateTimeEdit>(dialog, "dateTimeEditDrawnAt");
  EXPECT_EQ(when->displayFormat(), "yyyy-MM-dd HH:mm");
  EXPECT_EQ(when->buttonSymbols(), QAbstractSpinBox::NoButtons);
  // One day of slack allows for midnight passing between the dialog's creation and this line.
  EXPECT_LE(std::abs(when->date().daysTo(QDate::currentDate())), 1);
  EXPECT_EQ(when->maximumHeight(), 32);

  // Letters and digits only.
  const QValidator* rule = child<QLineEdit>(dialog, "lineEditReportBookNo")->validator();
  ASSERT_NE(rule, nullptr);
  const struct {
    const char* text;
    QValidator::State state;
  } numbers[] = {{"AB12", QValidator::Acceptable}, {"AB-1", QValidator::Invalid}, {"ab 1", QValidator::Invalid}, {"\xe6\x8a\xa5", QValidator::Invalid}};
  // Invalid, unlike Intermediate, makes a line edit refuse the key press itself, so a hyphen or a
  // space cannot be typed. validate takes both arguments by reference, hence the local text and
  // pos.
  for (const auto& n : numbers) {
    QString text = QString::fromUtf8(n.text);
    int pos = 0;
    EXPECT_EQ(rule->validate(text, pos), n.state) << n.text;
  }

  // Filled only now, because the checks above need the empty form.
  fillForm(dialog);
  dialog.show();
  ql_test::saveScreenshot(dialog.grab().toImage(), QStringLiteral("filled"));
}

}  // namespace report_dialog_test
