// The custom coordinate-system editor: its form, the background loading of
// its lists from a database and the ellipsoid file, and the coordinate-model
// list from the loopback coordinate service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlQuery>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestApplication.h"
#include "coordinates/DataFolder.h"
#include "deskpanels/RtkCoordinateConversionParamWidget.h"
#include "editor/EditorTesting.h"
#include "ktwidgets/QCustomTabWidget.h"
#include "ql_test/CoordinateService.h"
#include "ql_test/Screenshot.h"
#include "ql_test/WaitUntil.h"

// Reaches the editor's state for the checks.
class RtkCoordinateConversionParamWidgetTest {
 public:
  using Editor = RtkCoordinateConversionParamWidget;
  // The editor drops its watcher once the loaded lists are in the form, so a null pointer means
  // that loading has ended. waitForLists() relies on this.
  static bool listsLoaded(const Editor& e) { return e.listWatcher == nullptr; }
  static const Editor::ListMap& lists(const Editor& e) { return e.ellipsoidLists; }
  static const QMap<QString, QString>& names(const Editor& e) { return e.ellipsoidNames; }
  static const QMap<QString, QStringList>& models(const Editor& e) { return e.gridFilesByRegion; }
  // Returns the pointer itself, so that a test can compare addresses and not just contents.
  static const QMap<QString, QStringList>* regions(const Editor& e) { return e.regionsByContinent; }
};
using Peek = RtkCoordinateConversionParamWidgetTest;

namespace coordinate_editor_test {

// The lists are loaded in the background, so the message handler may run on another thread than
// the test. The code here takes this lock before it touches the two lists below.
QMutex g_editorMessagesMutex;
QStringList g_editorMessages;  // "D text", "W text", "C text"
QStringList g_editorThreadWarnings;

// Puts a letter for the type in front, so one search can ask for both type and text, as in "W
// Invalid JSON data".
void recordEditorMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  const char* tag = type == QtDebugMsg ? "D " : type == QtWarningMsg ? "W "
                                            : type == QtCriticalMsg  ? "C "
                                                                     : "I ";
  QMutexLocker lock(&g_editorMessagesMutex);
  g_editorMessages << QString::fromLatin1(tag) + text;
  // Collects Qt's warnings about objects or connections used from the wrong thread; TearDown()
  // fails the test if there is one. Debug messages are left out, as they may mention threads
  // harmlessly.
  if (type != QtDebugMsg && text.contains(QLatin1String("thread"), Qt::CaseInsensitive))
    g_editorThreadWarnings << text;
}

// The prefix includes the type letter; an empty prefix returns all messages. The result is a copy,
// so it can be used without the lock.
QStringList messagesStarting(const QString& prefix) {
  QMutexLocker lock(&g_editorMessagesMutex);
  QStringList out;
  for (const QString& m : g_editorMessages)
    if (m.startsWith(prefix)) out << m;
  return out;
}

const char* const kEllipsoidLines =
    "1 = \"CGCS2000\",6378137D,298.257222101D\n"
    "  2 = \"Airy 1830\",6377563.396D,299.324975315D  \n"
    "3 = no separator here,1,2\n"
    "4 = \"One Number\",6378000D\n"
    "5 = \"Twice\",6378100D,300D\n"
    "6 = \"Twice\",6378200D,301d\n";

// Unlike a fixture that hands out a ready editor, this one leaves the steps to the test: write the
// ellipsoid file, open a database, call makeEditor(), then waitForLists(). A test can therefore
// connect to signals before the lists arrive.
class CoordinateEditor : public testing::Test {
 protected:
  static void SetUpTestSuite() { ensureTestApplication(); }

  // The web address is unset, so the editors in these tests have no model service until
  // ModelListFromTheService names one.
  void SetUp() override {
    previousHandler_ = qInstallMessageHandler(recordEditorMessage);
    {
      QMutexLocker lock(&g_editorMessagesMutex);
      g_editorMessages.clear();
      g_editorThreadWarnings.clear();
    }
    ::setenv("QLX_SETTINGS_FILE", "/nonexistent/product.conf", 1);
    ::unsetenv("QLX_WEB_SERVICE_BASE_URL");
    ASSERT_TRUE(dir_.isValid());
    KT::Widgets::setAlgorithmConfigurationFolderForTesting(dir_.path());
    // The editor receives a pointer to this map. QMap orders its keys, so Asia comes before Europe
    // in the selectors although it is written second.
    regions_ = {{QStringLiteral("Europe"), {QStringLiteral("France")}},
                {QStringLiteral("Asia"), {QStringLiteral("China"), QStringLiteral("Japan")}}};
  }
  void TearDown() override {
    // Destroyed before the connection it was built on is closed and removed.
    editor_.reset();
    // The connection exists only if the test called database(). Passing false fetches it without
    // opening it, and the temporary handle is gone before removeDatabase() runs.
    if (QSqlDatabase::contains(connection_)) {
      QSqlDatabase::database(connection_, false).close();
      QSqlDatabase::removeDatabase(connection_);
    }
    KT::Widgets::setAlgorithmConfigurationFolderForTesting(QString());
    // Puts back the value that ModelListFromTheService changes, so a short timeout does not reach
    // later tests.
    rtk_editor_detail::setTransferTimeoutForTesting(30000);
    ::unsetenv("QLX_COORDINATE_MODEL_PATH");
    qInstallMessageHandler(previousHandler_);
    QMutexLocker lock(&g_editorMessagesMutex);
    EXPECT_TRUE(g_editorThreadWarnings.isEmpty()) << g_editorThreadWarnings.join(QLatin1Char('\n')).toStdString();
  }

  void writeEllipsoids(const char* text) {
    // The file closes when the function returns, so the text is complete before an editor is made.
    QFile file(dir_.filePath(QStringLiteral("EllipsoidParams.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  // A coordinate database with the given parameter texts, opened under the
  // test's connection name.
  QSqlDatabase database(const QStringList& params, const QString& file = QString()) {
    // With a file name it opens that database as it is and adds nothing, so params is ignored.
    // Without one it creates the table in the temporary folder with one row for each parameter
    // text.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(file.isEmpty() ? dir_.filePath(QStringLiteral("QLXCoordinate.db")) : file);
    EXPECT_TRUE(db.open());
    if (file.isEmpty()) {
      QSqlQuery q(db);
      EXPECT_TRUE(q.exec(QStringLiteral(
          "CREATE TABLE coordinate_system(id INTEGER PRIMARY KEY, coordinate_name TEXT, "
          "district TEXT, coordinate_param TEXT)")));
      for (const QString& p : params) {
        // Name and district are the same in each row because these tests look at the parameter
        // text alone.
        q.prepare(QStringLiteral(
            "INSERT INTO coordinate_system(coordinate_name, district, coordinate_param) "
            "VALUES ('n', 'd', ?)"));
        q.addBindValue(p);
        EXPECT_TRUE(q.exec());
      }
    }
    return db;
  }
  RtkCoordinateConversionParamWidget& makeEditor(const QSqlDatabase& db) {
    // Returns while the lists are still loading. An earlier editor is replaced.
    editor_ = std::make_unique<RtkCoordinateConversionParamWidget>(regions_, db);
    return *editor_;
  }
  void waitForLists() {
    // The finished load is handed over through the event loop, so the wait has to process events;
    // without them the watcher would stay set until the time runs out.
    ASSERT_TRUE(ql_test::waitUntil([&] { return Peek::listsLoaded(*editor_); }, std::chrono::seconds(60),
                                   [] { QCoreApplication::processEvents(); }));
  }
  template <class T>
  T* find(const char* name) {
    T* w = editor_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  static QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
  }

  QTemporaryDir dir_;
  QString connection_ = QStringLiteral("coordinate_editor_test");
  QMap<QString, QStringList> regions_;
  std::unique_ptr<RtkCoordinateConversionParamWidget> editor_;
  QtMessageHandler previousHandler_ = nullptr;
};

// A record that names an ellipsoid. The ellipsoid and projection lists stay empty unless the
// database has such a record, so tests that need them store this one.
const QString kWithEllipse = QStringLiteral("{\"targetEllipse\":{\"name\":\"CGCS2000\"},\"coordinateAxis\":0}");

TEST_F(CoordinateEditor, FormHasEveryControlWithItsLimitsMasksAndCaptions) {
  writeEllipsoids(kEllipsoidLines);
  // The controls are checked while the lists may still be loading, which is why the checks below
  // leave out the contents of the selectors filled from the file and the database.
  auto& editor = makeEditor(database({kWithEllipse}));
  struct Spin {
    const char* name;
    double minimum, maximum;
    int decimals;
  };
  // Ten, eleven, twelve and thirteen nines. The lower and upper limits of a field often differ in
  // length, so take care which one a row uses.
  const double b10 = 9999999999.0, b11 = 99999999999.0, b12 = 999999999999.0, b13 = 9999999999999.0;
  // doubleSpinBox_11, the four-parameter scale, is the one field here that does not allow negative
  // values.
  const Spin spins[] = {
      {"doubleSpinBox_15", -999999999.999999, 999999999.999999, 6},
      {"doubleSpinBox_16", -999999999.999999, 999999999.999999, 9},
      {"doubleSpinBox_34", -b11, b12, 12},
      {"doubleSpinBox_35", -b11, b12, 12},
      {"doubleSpinBox_17", -b11, b11, 12},
      {"doubleSpinBox_18", -b11, b11, 12},
      {"doubleSpinBox_36", -b10, b10, 12},
      {"doubleSpinBox_19", -b11, b12, 12},
      {"doubleSpinBox_20", -b10, b11, 12},
      {"doubleSpinBox", -b10, b13, 12},
      {"doubleSpinBox_2", -b10, b13, 12},
      {"doubleSpinBox_3", -b10, b13, 12},
      {"doubleSpinBox_4", -b10, b13, 12},
      {"doubleSpinBox_5", -b10, b13, 12},
      {"doubleSpinBox_6", -b10, b13, 12},
      {"doubleSpinBox_7", -b10, b13, 12},
      {"doubleSpinBox_8", -b10, b10, 12},
      {"doubleSpinBox_9", -b10, b10, 12},
      {"doubleSpinBox_11", 0, b10, 12},
      {"doubleSpinBox_12", -b10, b10, 12},
      {"doubleSpinBox_13", -b10, b10, 12},
      {"doubleSpinBox_14", -b10, b10, 12},
      {"doubleSpinBox_21", -b10, b10, 12},
      {"doubleSpinBox_23", -b10, b10, 12},
      {"doubleSpinBox_22", -b10, b10, 12},
      {"doubleSpinBox_24", -b10, b10, 12},
      {"doubleSpinBox_25", -b10, b10, 12},
      {"doubleSpinBox_26", -b10, b10, 12},
      {"doubleSpinBox_27", -b10, b10, 12},
      {"doubleSpinBox_28", -b10, b10, 12},
      {"doubleSpinBox_29", -b10, b10, 12},
      {"doubleSpinBox_30", -b10, b10, 12},
  };
  for (const Spin& s : spins) {
    auto* box = find<QDoubleSpinBox>(s.name);
    // The miss was recorded by find(); skipping the row lets the remaining fields still be
    // checked.
    if (box == nullptr) continue;
    EXPECT_EQ(box->minimum(), s.minimum) << s.name;
    EXPECT_EQ(box->maximum(), s.maximum) << s.name;
    EXPECT_EQ(box->decimals(), s.decimals) << s.name;
    EXPECT_EQ(box->value(), 0.0) << s.name;
    EXPECT_EQ(box->minimumHeight(), 32) << s.name;
    EXPECT_EQ(box->maximumHeight(), 32) << s.name;
  }
  EXPECT_EQ(find<QWidget>("doubleSpinBox_15")->minimumWidth(), 327);
  EXPECT_EQ(find<QWidget>("EllipsoidComboBox")->minimumWidth(), 327);

  struct Angle {
    const char* name;
    const char* mask;
    const char* text;  // the text the field shows at first
  };
  // The mask takes any character in its last position, so it cannot hold the letter to E, W, N or
  // S. That is left to the editor's text repair.
  const char* lat = "000:00:00.00000X";
  const Angle angles[] = {
      {"lineEdit_4", lat, "000:00:00.00000E"},
      {"lineEdit_5", lat, "000:00:00.00000N"},
      {"lineEdit_2", lat, "000:00:00.00000N"},
      {"lineEdit_14", lat, "000:00:00.00000N"},
      {"lineEdit_15", lat, "000:00:00.00000N"},
      {"lineEdit_16", lat, "000:00:00.00000N"},
      {"lineEdit_18", "000\u00B000'00.000\"", "000\u00B000'0.000\""},
      {"lineEdit_19", "000\u00B000'00.000\"", "000\u00B000'0.000\""},
      {"mRotationLineEdit", "000:00:00.00000;0", "::."},
  };
  for (const Angle& a : angles) {
    auto* edit = find<QLineEdit>(a.name);
    if (edit == nullptr) continue;
    EXPECT_EQ(edit->inputMask(), QString::fromUtf8(a.mask)) << a.name;
    // The mask fills the positions the initial text leaves open.
    QLineEdit reference;
    reference.setInputMask(QString::fromUtf8(a.mask));
    reference.setText(QString::fromUtf8(a.text));
    EXPECT_EQ(edit->text(), reference.text()) << a.name;
    EXPECT_EQ(edit->maximumHeight(), 32) << a.name;
  }

  struct Combo {
    const char* name;
    QStringList items;
  };
  // The order is part of the check, because other code selects by index: 1 is the northern
  // hemisphere, 3 is "TGO Vertical", and 1 in comboBox_5 means separate N and E grids.
  const Combo combos[] = {
      {"comboBox_2", {"North-East", "South-West"}},
      {"upsPaojectionComBobox", {"Southern Hemisphere", "Northern Hemisphere"}},
      {"comboBox_3", {"TGO Horizontal", "Four Parameters"}},
      {"comboBox_4", {"Single Benchmark", "Plane Fitting", "Surface Fitting", "TGO Vertical"}},
      {"comboBox_5", {"default", "N Grid & E Grid"}},
  };
  for (const Combo& c : combos)
    if (auto* box = find<QComboBox>(c.name)) EXPECT_EQ(items(box), c.items) << c.name;
  for (const char* name : {"comboBox_10", "comboBox_9", "comboBox", "comboBox_6", "comboBox_13", "comboBox_8",
                           "comboBox_14", "comboBox_7"})
    if (auto* box = find<QComboBox>(name)) EXPECT_EQ(box->maximumHeight(), 32) << name;

  struct Caption {
    const char* label;
    const char* text;
  };
  // Several captions occur more than once, such as "False Easting" on label_63 and label_11, so
  // labels are told apart by object name and not by text.
  const Caption captions[] = {
      {"label", "Coordinate system name"},
      {"label_4", "Ellipsoid Name"},
      {"label_5", "a"},
      {"label_6", "1/f"},
      {"label_7", "Coord Axis"},
      {"label_8", "Projection"},
      {"label_9", "Central Meridian"},
      {"label_10", "Origin Latitude"},
      {"label_72", "Origin Latitude"},
      {"label_63", "False Easting"},
      {"label_64", "False Northing"},
      {"label_11", "False Easting"},
      {"label_12", "False Northing"},
      {"label_65", "Projection Scale"},
      {"label_13", "Projection Scale"},
      {"label_14", "Projection Height"},
      {"label_3", "Average Latitude"},
      {"label_16", "FirstLatitude"},
      {"label_57", "SecondLatitude"},
      {"label_58", "Hemisphere"},
      {"label_59", "Azimuth"},
      {"label_60", "Rect Grid Ang"},
      {"label_18", "\u0394x"},
      {"label_19", "\u0394y"},
      {"label_20", "\u0394z"},
      {"label_21", "\u0394\u03B1(s)"},
      {"label_22", "\u0394\u03B2(s)"},
      {"label_23", "\u0394\u03B3(s)"},
      {"label_24", "Scale(ppm)"},
      {"label_26", "Plane Correction Model"},
      {"label_27", "False-Northing"},
      {"label_28", "False-Easting"},
      {"label_29", "Rotation"},
      {"label_30", "Scale(ppm)"},
      {"label_31", "North Origin"},
      {"label_32", "East Origin"},
      {"label_34", "Fitting Method"},
      {"label_35", "A"},
      {"label_41", "B"},
      {"label_42", "C"},
      {"label_43", "D"},
      {"label_45", "E"},
      {"label_44", "F"},
      {"label_47", "North Origin"},
      {"label_46", "East Origin"},
      {"label_54", "North Slope (ppm)"},
      {"label_53", "East Slope (ppm)"},
      {"label_50", "\u0394H"},
      {"label_66", "Continent"},
      {"label_67", "Region"},
      {"label_37", "Grid Type"},
      {"label_49", "List"},
      {"label_38", "N Grid"},
      {"label_15", "E Grid"},
      {"label_68", "Continent"},
      {"label_69", "Region"},
      {"label_52", "Type"},
      {"label_70", "Continent"},
      {"label_71", "Region"},
      {"label_40", "Type"},
  };
  for (const Caption& c : captions)
    if (auto* label = find<QLabel>(c.label)) EXPECT_EQ(label->text(), QString::fromUtf8(c.text)) << c.label;
  // The slope captions sit in frames of their own, so hiding ppm1 hides the caption while the
  // label itself is not marked hidden.
  EXPECT_EQ(find<QLabel>("label_54")->parentWidget()->objectName(), "ppm1");
  EXPECT_EQ(find<QLabel>("label_53")->parentWidget()->objectName(), "ppm2");

  // Frames of the grid files, their separators and refresh buttons.
  struct FileRow {
    const char* holder;
    const char* combo;
    const char* line;
    const char* button;
  };
  // Each row names the frame that must be the direct parent of the file list, its separator and
  // its refresh button. Hiding the frame then takes the three away together.
  const FileRow files[] = {{"TypeFrame", "comboBox_9", "line_5", "toolButton_5"},
                           {"NTypeFrame", "comboBox", "line_3", "toolButton"},
                           {"ETypeFrame", "comboBox_6", "line_4", "toolButton_2"},
                           {"widget_4", "comboBox_8", "line_2", "toolButton_4"},
                           {"GeoidFrame", "comboBox_7", "line", "toolButton_3"}};
  for (const FileRow& f : files) {
    for (const char* part : {f.combo, f.line, f.button})
      if (auto* w = find<QWidget>(part)) EXPECT_EQ(w->parentWidget()->objectName(), f.holder) << part;
    if (auto* button = find<QToolButton>(f.button)) {
      EXPECT_TRUE(button->autoRaise()) << f.button;
      EXPECT_EQ(button->iconSize(), QSize(30, 30)) << f.button;
    }
  }

  // The tab widget and its pages.
  auto* tabs = find<QTabWidget>("tabWidget");
  // The checks after this use the pointer directly, so a missing tab widget ends the test here.
  ASSERT_NE(tabs, nullptr);
  EXPECT_NE(dynamic_cast<KT::Widgets::QCustomTabWidget*>(tabs), nullptr);
  EXPECT_EQ(tabs->tabPosition(), QTabWidget::West);
  EXPECT_EQ(tabs->minimumHeight(), 549);
  EXPECT_EQ(tabs->styleSheet().split(QLatin1Char('\n')).size(), 3);
  EXPECT_EQ(tabs->currentIndex(), 0);
  // Positions matter: the use boxes belong to tabs 2 to 7, from the seven parameters to the geoid,
  // and other tests address the pages by these numbers.
  const QStringList tabTexts{"Ellipsoid", "Projection", "Seven Parameters", "Four Parameters/TGO Horizontal",
                             "Elevation Fitting", "Plane Grid Model", "Elevation Grid Model", "Geoid Model"};
  const QStringList pageNames{"EllipsoidWidget", "ProjectionWidget", "SevenParametersWidget", "FourParametersWidget",
                              "ElevationFittingWidget", "PlaneGridWidget", "ElevationGridWidget", "GeoidWidget"};
  // An ASSERT, since the loop below reads eight pages by index.
  ASSERT_EQ(tabs->count(), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(tabs->tabText(i), tabTexts[i]);
    EXPECT_EQ(tabs->widget(i)->objectName(), pageNames[i]);
  }
  for (const char* box : {"checkBox", "checkBox_2", "checkBox_3", "checkBox_4", "checkBox_5", "checkBox_6"}) {
    auto* check = find<QCheckBox>(box);
    // The sections start switched on, so a test has to clear a box before it can see a change from
    // ticking it.
    EXPECT_TRUE(check->isChecked()) << box;
    EXPECT_TRUE(check->text().isEmpty()) << box;
  }
  QWidget* content = editor.getContentHolder();
  EXPECT_EQ(content->minimumSize(), QSize(820, 651));
  // 16777215 is Qt's maximum widget size, so the width is unlimited and just the height is held to
  // 916.
  EXPECT_EQ(content->maximumSize(), QSize(16777215, 916));
  EXPECT_EQ(find<QLineEdit>("lineEdit")->minimumSize(), QSize(527, 36));
  EXPECT_EQ(find<QLabel>("label_2")->maximumHeight(), 2);

  // Keyboard focus order.
  const std::vector<const char*> focus{
      "lineEdit", "tabWidget", "projectionComBobox", "lineEdit_4", "lineEdit_5", "lineEdit_2", "doubleSpinBox_34",
      "doubleSpinBox_35", "doubleSpinBox_17", "doubleSpinBox_18", "doubleSpinBox_36", "doubleSpinBox_19",
      "doubleSpinBox_20", "lineEdit_14", "lineEdit_15", "lineEdit_16", "upsPaojectionComBobox", "lineEdit_18",
      "lineEdit_19", "checkBox", "doubleSpinBox", "doubleSpinBox_2", "doubleSpinBox_3", "doubleSpinBox_4",
      "doubleSpinBox_5", "doubleSpinBox_6", "doubleSpinBox_7", "checkBox_2", "comboBox_3", "doubleSpinBox_8",
      "doubleSpinBox_9", "doubleSpinBox_11", "doubleSpinBox_12", "doubleSpinBox_13", "checkBox_3", "comboBox_4",
      "doubleSpinBox_14", "doubleSpinBox_21", "doubleSpinBox_23", "doubleSpinBox_22", "doubleSpinBox_24",
      "doubleSpinBox_25", "doubleSpinBox_26", "doubleSpinBox_27", "doubleSpinBox_28", "doubleSpinBox_29",
      "doubleSpinBox_30", "checkBox_4", "comboBox_11", "comboBox_10", "comboBox_5", "comboBox_9", "toolButton_5",
      "comboBox", "toolButton", "comboBox_6", "toolButton_2", "checkBox_5", "comboBox_12", "comboBox_13",
      "comboBox_8", "toolButton_4", "checkBox_6", "comboBox_15", "comboBox_14", "comboBox_7", "toolButton_3",
      "doubleSpinBox_16", "EllipsoidComboBox", "doubleSpinBox_15", "comboBox_2"};
  // The focus chain also passes through widgets that are not listed, such as the line edits inside
  // spin boxes; this set filters them out.
  QSet<QString> wanted;
  for (const char* name : focus) wanted.insert(QString::fromLatin1(name));
  QStringList seen;
  // The walk begins at the name field, the first entry of the list. The fields of the ellipsoid
  // page come at the end of the expected order although that page is the first tab.
  QWidget* w = find<QWidget>("lineEdit");
  // The chain is a ring, so it would go round for good if a name were missing. The limit of 2000
  // steps ends the walk, and the comparison below then shows which name was not met.
  for (int step = 0; step < 2000 && seen.size() < static_cast<int>(focus.size()); ++step) {
    // A name counts at its first appearance, so passing it again on a second round does not change
    // the order.
    if (wanted.contains(w->objectName()) && !seen.contains(w->objectName())) seen << w->objectName();
    w = w->nextInFocusChain();
  }
  QStringList expected;
  for (const char* name : focus) expected << QString::fromLatin1(name);
  EXPECT_EQ(seen, expected);
  // Lets the background load finish while the editor and its database still exist.
  waitForLists();
}

TEST_F(CoordinateEditor, LimitsClampAndUseBoxesShowTheirContent) {
  writeEllipsoids(kEllipsoidLines);
  auto& editor = makeEditor(database({kWithEllipse}));
  waitForLists();
  auto* radius = find<QDoubleSpinBox>("doubleSpinBox_15");
  // 5e12 is above the upper limit, so the box takes the limit itself.
  radius->setValue(5e12);
  EXPECT_EQ(radius->value(), 999999999.999999);
  // Typed text beyond the limits never becomes a value outside them.
  radius->findChild<QLineEdit*>()->setText(QStringLiteral("-12345678901"));
  // Makes the box read the typed text now, as it would on losing focus. Which value replaces the
  // bad text is left open; the test asks only that it lies within the limits.
  radius->interpretText();
  EXPECT_GE(radius->value(), -999999999.999999);
  EXPECT_LE(radius->value(), 999999999.999999);
  auto* fourScale = find<QDoubleSpinBox>("doubleSpinBox_11");
  // The scale field starts at 0, so -1 is raised to 0.
  fourScale->setValue(-1);
  EXPECT_EQ(fourScale->value(), 0.0);

  // isVisible() needs the window and all parents to be shown, so the editor is shown here and each
  // page is made current before its content is checked.
  editor.show();
  auto* tabs = find<QTabWidget>("tabWidget");
  // The two arrays run in parallel: entry i is the use box and the content of tab i + 2. The first
  // two tabs have no use box.
  const char* const boxes[] = {"checkBox", "checkBox_2", "checkBox_3", "checkBox_4", "checkBox_5", "checkBox_6"};
  const char* const contents[] = {"widget", "widget_2", "ElevationFittingCenterWidget", "widget_3", "widget_4",
                                  "GeoidFrame"};
  for (int i = 0; i < 6; ++i) {
    tabs->setCurrentIndex(i + 2);
    QWidget* page = tabs->widget(i + 2);
    auto* box = find<QCheckBox>(boxes[i]);
    QWidget* content = find<QWidget>(contents[i]);
    EXPECT_TRUE(content->isVisible()) << contents[i];
    // A value inside the content survives hiding and showing.
    auto* spin = content->findChild<QDoubleSpinBox*>();
    // A content without a spin box gives null and is checked for visibility alone.
    if (spin != nullptr) spin->setValue(7.25);
    box->setChecked(false);
    EXPECT_FALSE(content->isVisible()) << contents[i];
    // Looks at the page's direct children, since deeper widgets follow their parents. With the box
    // cleared, just the box and its "useLabel" captions may remain, or the section could not be
    // switched on again.
    for (QWidget* child : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      EXPECT_EQ(child->isVisible(), child == box || child->objectName().startsWith("useLabel")) << contents[i];
    ql_test::saveScreenshot(editor.grab().toImage(), QStringLiteral("unticked-%1").arg(i + 2));
    box->setChecked(true);
    EXPECT_TRUE(content->isVisible()) << contents[i];
    if (spin != nullptr) EXPECT_EQ(spin->value(), 7.25) << contents[i];
  }
  for (int i = 0; i < 8; ++i) {
    tabs->setCurrentIndex(i);
    // Lets the new page be laid out before it is pictured.
    QCoreApplication::processEvents();
    const QImage shot = editor.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    ql_test::saveScreenshot(shot, QStringLiteral("page-%1").arg(i));
  }
}

TEST_F(CoordinateEditor, ListsLoadFromTheFileOnceTheDatabaseHasAnEllipsoid) {
  writeEllipsoids(kEllipsoidLines);
  // The second record names no ellipsoid. One record that does is enough for the lists to load.
  auto& editor = makeEditor(database({kWithEllipse, QStringLiteral("{\"coordinateAxis\":1}")}));
  int continentReactions[3] = {0, 0, 0};
  const char* const continents[] = {"comboBox_11", "comboBox_12", "comboBox_15"};
  // Connected between making the editor and waiting. The selectors are filled when the event loop
  // hands over the loaded lists, so no change is missed.
  for (int i = 0; i < 3; ++i)
    QObject::connect(find<QComboBox>(continents[i]), qOverload<int>(&QComboBox::currentIndexChanged),
                     [&continentReactions, i](int) { ++continentReactions[i]; });
  waitForLists();

  const QVariantList entries = Peek::lists(editor).value("Ellipsoid");
  ASSERT_EQ(entries.size(), 4);
  // The closing D is cut off and the numbers stay text, so they keep the digits of the file.
  EXPECT_EQ(entries[1].toStringList(), (QStringList{"Airy 1830", "6377563.396", "299.324975315"}));
  EXPECT_EQ(entries[2].toStringList(), (QStringList{"Twice", "6378100", "300"}));
  EXPECT_EQ(entries[3].toStringList(), (QStringList{"Twice", "6378200", "301"}));
  // The map holds one 1/f for each name, so the later line wins: 301 and not 300.
  EXPECT_EQ(Peek::names(editor).value("Twice"), "301");
  // The selector shows each name once and in sorted order; the entry list above keeps both "Twice"
  // lines in file order.
  EXPECT_EQ(items(find<QComboBox>("EllipsoidComboBox")), (QStringList{"Airy 1830", "CGCS2000", "Twice"}));

  const QStringList projections = items(find<QComboBox>("projectionComBobox"));
  ASSERT_EQ(projections.size(), 33);
  EXPECT_EQ(projections.first(), "Azimuthal Equidistant");
  EXPECT_EQ(projections.last(), "Whitney oblique axis Mercator projection");
  // Sorting a copy and comparing checks the order without writing out the 33 names.
  QStringList sorted = projections;
  sorted.sort(Qt::CaseSensitive);
  EXPECT_EQ(projections, sorted);

  for (int i = 0; i < 3; ++i) {
    auto* box = find<QComboBox>(continents[i]);
    EXPECT_EQ(items(box), (QStringList{"Global", "Asia", "Europe"})) << continents[i];
    // "Global" stands first, outside the sorted order, and has no data attached.
    EXPECT_FALSE(box->itemData(0).isValid());
    EXPECT_EQ(box->currentIndex(), 0);
    // Adding the first item moves the index from -1 to 0, which is one change; the items after it
    // leave the index alone. A second reaction would mean that the selector was filled again or
    // moved.
    EXPECT_EQ(continentReactions[i], 1) << continents[i];
  }
  // Compares addresses: the editor keeps a pointer to the caller's map, so that map must outlive
  // it.
  EXPECT_EQ(Peek::regions(editor), &regions_);
  // No signals, slots or properties of its own.
  const QMetaObject* meta = editor.metaObject();
  EXPECT_STREQ(meta->className(), "RtkCoordinateConversionParamWidget");
  // The offset is where the class's own methods begin, so equality with the count means it adds
  // none. The same holds for the properties in the next check.
  EXPECT_EQ(meta->methodOffset(), meta->methodCount());
  EXPECT_EQ(meta->propertyOffset(), meta->propertyCount());
  // Loading the lists alone produces no result object.
  EXPECT_TRUE(editor.parameterJson().isEmpty());
  find<QLineEdit>("lineEdit")->setText(QStringLiteral("Site grid"));
  EXPECT_EQ(editor.coordinateSystemName(), "Site grid");
}

TEST_F(CoordinateEditor, ListsStayEmptyWithoutEllipsoidRecordsFileOrConnection) {
  // An empty table.
  writeEllipsoids(kEllipsoidLines);
  // The ellipsoid file is present and the table exists, so the missing record is the one thing
  // that keeps the lists empty.
  makeEditor(database({}));
  waitForLists();
  EXPECT_EQ(find<QComboBox>("EllipsoidComboBox")->count(), 0);
  EXPECT_EQ(find<QComboBox>("projectionComBobox")->count(), 0);
  // The critical message reports the empty table and the debug one comes from the load as a whole.
  // Each must appear once.
  EXPECT_EQ(messagesStarting("C arrayJson is empty;").size(), 1);
  EXPECT_EQ(messagesStarting("D get ellipsoidName error;").size(), 1);
  // The continent selectors are filled all the same.
  EXPECT_EQ(find<QComboBox>("comboBox_11")->count(), 3);

  // A missing file: analyzeEllipsoid is silent, the task logs its line.
  QFile::remove(dir_.filePath(QStringLiteral("EllipsoidParams.txt")));
  {
    QMutexLocker lock(&g_editorMessagesMutex);
    // Emptied so that the checks below see just the messages of the calls that follow.
    g_editorMessages.clear();
  }
  RtkCoordinateConversionParamWidget::ListMap map;
  // Called directly on the test's own connection, which database() opens if it was closed. It
  // fails on the missing file.
  EXPECT_FALSE(RtkCoordinateConversionParamWidget::analyzeEllipsoid(QSqlDatabase::database(connection_), map));
  EXPECT_TRUE(messagesStarting("").isEmpty()) << messagesStarting("").join('\n').toStdString();
  // Takes the database's path instead of a connection, because a Qt connection may be used only in
  // the thread that created it. Called here it runs on the test's thread, so its messages are
  // ready when it returns.
  const auto loaded =
      RtkCoordinateConversionParamWidget::loadLists(dir_.filePath(QStringLiteral("QLXCoordinate.db")), true);
  EXPECT_TRUE(loaded.isEmpty());
  EXPECT_EQ(messagesStarting("D get ellipsoidName error;").size(), 1);

  // A closed connection: an empty map and no message.
  writeEllipsoids(kEllipsoidLines);
  {
    QMutexLocker lock(&g_editorMessagesMutex);
    g_editorMessages.clear();
  }
  // The file is back, so the false flag, which says that the connection is not open, is what makes
  // the result empty.
  EXPECT_TRUE(RtkCoordinateConversionParamWidget::loadLists(dir_.filePath(QStringLiteral("QLXCoordinate.db")), false)
                  .isEmpty());
  // Without the false argument Qt would open the connection again while fetching it.
  QSqlDatabase closed = QSqlDatabase::database(connection_, false);
  closed.close();
  EXPECT_FALSE(RtkCoordinateConversionParamWidget::analyzeEllipsoid(closed, map));
  EXPECT_TRUE(map.isEmpty());
  EXPECT_TRUE(messagesStarting("").isEmpty()) << messagesStarting("").join('\n').toStdString();
}

TEST_F(CoordinateEditor, BuiltDataFilesLoad) {
  // The empty string ends the redirection set up by SetUp(), so the lookup below finds the data
  // folder of the build.
  KT::Widgets::setAlgorithmConfigurationFolderForTesting(QString());
  const QString folder = KT::Widgets::algorithmConfigurationFolder();
  ASSERT_TRUE(QFile::exists(folder + "/QLXCoordinate.db")) << folder.toStdString();
  // Opens the existing database; with a file name given, database() creates no table and adds no
  // rows.
  auto& editor = makeEditor(database({}, folder + "/QLXCoordinate.db"));
  waitForLists();
  QFile file(folder + "/EllipsoidParams.txt");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
  // A set, because a name may stand on several lines while the selector shows it once.
  QSet<QString> names;
  // Takes the text between quotes that is followed by a comma, a separate and simpler reading of
  // the file than the editor's own, so the two can be compared.
  const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\","));
  for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
    const auto m = quoted.match(line);
    if (m.hasMatch()) names.insert(m.captured(1));
  }
  ASSERT_FALSE(names.isEmpty());
  const QStringList shown = items(find<QComboBox>("EllipsoidComboBox"));
  EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()), names);
  // The comparison of sets would hide a name listed twice; the equal counts rule that out.
  EXPECT_EQ(shown.size(), names.size());
  EXPECT_EQ(find<QComboBox>("projectionComBobox")->count(), 33);
}

TEST_F(CoordinateEditor, ModelListFromTheService) {
  writeEllipsoids(kEllipsoidLines);
  auto& editor = makeEditor(database({kWithEllipse}));
  waitForLists();
  // The port is put in front of this path, because the base address set below has none.
  const std::string modelPath = "/ql-vora-platform/ql-vora-management-platform/coordinateModel/queryCoordinateModelList";
  struct Case {
    const char* what;
    const char* body;  // model-list reply
    std::vector<std::string> options;
    QMap<QString, QStringList> models;
    bool error;    // "Error:" logged
    bool invalid;  // "Invalid JSON data" logged
  };
  const QMap<QString, QStringList> none;
  // In the first reply the bare 7 is skipped, the extra "size" is ignored, and "x", which has no
  // district, is filed under the empty key. An outer "data" that is an array gives no models but
  // counts as no error. The last case answers the HEAD probe and leaves the GET without a reply.
  const std::vector<Case> cases{
      {"districts",
       R"({"data":{"data":[{"modelName":"a1","district":"Asia"},7,{"modelName":"e1","district":"Europe"},)"
       R"({"modelName":"a2","district":"Asia","size":3},{"modelName":"x"}]}})",
       {},
       {{"Asia", {"a1", "a2"}}, {"Europe", {"e1"}}, {"", {"x"}}},
       false,
       false},
      {"empty list", R"({"data":{"data":[]}})", {}, none, false, false},
      {"data is an array", R"({"data":[{"modelName":"a1","district":"Asia"}]})", {}, none, false, false},
      {"server error", "{}", {"--mode", "500"}, none, true, true},
      {"no answer", "{}", {"--mode", "silent", "--answer-head"}, none, true, true},
  };
  for (const Case& c : cases) {
    const std::string models = dir_.filePath(QStringLiteral("models.json")).toStdString();
    // The temporary stream closes at the end of the statement, so the service started below finds
    // the complete text.
    std::ofstream(models) << c.body;
    std::vector<std::string> options{"--models", models};
    options.insert(options.end(), c.options.begin(), c.options.end());
    // Each case has its own service, which ends with the loop body, so the address is set anew
    // each time.
    ql_test::CoordinateService service(options);
    ASSERT_GT(service.port(), 0) << c.what;
    ::setenv("QLX_WEB_SERVICE_BASE_URL", "http://127.0.0.1", 1);
    ::setenv("QLX_COORDINATE_MODEL_PATH", (":" + std::to_string(service.port()) + modelPath).c_str(), 1);
    // With the service failing on purpose, a timeout of 1 keeps the silent case from waiting. The
    // cases without options get 30000 back below, so a slow but good answer is not cut off.
    rtk_editor_detail::setTransferTimeoutForTesting(1);
    {
      QMutexLocker lock(&g_editorMessagesMutex);
      g_editorMessages.clear();
    }
    if (c.options.empty()) rtk_editor_detail::setTransferTimeoutForTesting(30000);
    // Returns after the request has ended, so the models and messages can be checked at once.
    editor.downloadGrid();
    // The first case fills the map and the next expects it empty, so this also shows that a new
    // reply replaces the old models.
    EXPECT_EQ(Peek::models(editor), c.models) << c.what;
    EXPECT_EQ(messagesStarting("D Error:").size(), c.error ? 1 : 0) << c.what;
    EXPECT_EQ(messagesStarting("W Invalid JSON data").size(), c.invalid ? 1 : 0) << c.what;
    // Rules out warnings other than the one about the JSON.
    EXPECT_EQ(messagesStarting("W").size(), c.invalid ? 1 : 0) << c.what;
    if (c.invalid) {
      const QStringList all = messagesStarting("");
      // The failed request has to be reported before its empty reply is rejected as JSON.
      EXPECT_LT(all.indexOf(messagesStarting("D Error:").value(0)), all.indexOf("W Invalid JSON data")) << c.what;
    }
    // The failing cases stop here; the request itself is checked just for the replies that
    // succeed.
    if (!c.options.empty()) continue;
    // The request: HEAD probe, then the GET with both query items in order
    // and the form content type.
    ASSERT_TRUE(ql_test::waitUntil([&] { return service.logLines().size() >= 2; })) << c.what;
    const auto lines = service.logLines();
    const QJsonObject get = QJsonDocument::fromJson(QByteArray::fromStdString(lines[1])).object();
    EXPECT_EQ(get.value("method").toString(), "GET");
    EXPECT_EQ(get.value("query").toString(), "pageNo=1&pageSize=1000");
    EXPECT_EQ(get.value("headers").toObject().value("Content-Type").toString(),
              "application/x-www-form-urlencoded;charset=utf-8");
  }
  // Plain http to a host that is not a loopback one (0.0.0.0 still reaches
  // this machine, so the probe passes): no GET is sent.
  ql_test::CoordinateService service;
  ASSERT_GT(service.port(), 0);
  ::setenv("QLX_WEB_SERVICE_BASE_URL", "http://0.0.0.0", 1);
  ::setenv("QLX_COORDINATE_MODEL_PATH", (":" + std::to_string(service.port()) + modelPath).c_str(), 1);
  {
    // Clears the messages of the last case, which also logged an error and a JSON warning, so the
    // counts of 1 below belong to this call.
    QMutexLocker lock(&g_editorMessagesMutex);
    g_editorMessages.clear();
  }
  editor.downloadGrid();
  // The refused request is handled like an empty reply: one error, one JSON warning and no models.
  EXPECT_TRUE(Peek::models(editor).isEmpty());
  EXPECT_EQ(messagesStarting("D Error: the model-list address is not secure").size(), 1);
  EXPECT_EQ(messagesStarting("W Invalid JSON data").size(), 1);
  // Searches for the quoted method name, so the line of the HEAD probe is allowed while a GET
  // would fail the test.
  for (const std::string& line : service.logLines()) EXPECT_EQ(line.find("\"GET\""), std::string::npos) << line;
}

}  // namespace coordinate_editor_test
