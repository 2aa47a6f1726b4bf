// The custom coordinate-system editor at work: the rows that follow the
// selectors, the sections and their tab dots, the angle-text repair, the
// region and grid lists, loading a preset or a record, and the OK check.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlQuery>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "HistoryTestFolder.h"
#include "ProjectModel.h"
#include "TestApplication.h"
#include "coordinates/CoordinateParamKeys.h"
#include "coordinates/DataFolder.h"
#include "coordinates/ProjectionCatalogue.h"
#include "deskpanels/JsonHistoryManager.h"
#include "deskpanels/RtkCoordinateConversionParamWidget.h"
#include "editor/EditorTesting.h"
#include "ktwidgets/FramelessMessageBox.h"
#include "ktwidgets/QCustomTabWidget.h"
#include "ql_test/CoordinateService.h"
#include "ql_test/Screenshot.h"
#include "ql_test/WaitUntil.h"

namespace coordinate_editing_test {

using KT::Widgets::CoordinateSystemParam;
namespace keys = KT::Widgets::coordinate_keys;

// Filled by recordMessage() while a test runs and emptied in SetUp(). listsDone() and the "Found
// record: " check search it, so the wording of the editor's log lines matters to these tests.
QStringList g_logged;
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& text) { g_logged << text; }

// Answers the next modal box with the button and keeps its title and text.
struct BoxAnswer {
  QString title;
  QString text;
  // Goes up by one when a box is answered, so a test can tell a box that did not come (0) from one
  // whose text was merely wrong.
  int seen = 0;
};
// Arm this before the call that opens the box: that call does not return until the box is
// answered, and the zero timer runs inside the box's own event loop. It posts itself again until a
// box appears, so use it where one is expected and keep out alive until then.
void answerNextBox(BoxAnswer* out, QMessageBox::StandardButton button) {
  QTimer::singleShot(0, [out, button] {
    auto* box = qobject_cast<KT::Widgets::FramelessMessageBox*>(QApplication::activeModalWidget());
    // The cast gives null both when no modal widget is up yet and when the active one is of
    // another class; in either case the timer is armed again.
    if (box == nullptr) {
      answerNextBox(out, button);
      return;
    }
    out->title = box->windowTitle();
    out->text = box->text();
    ++out->seen;
    // The click closes the box, so the title and text are copied out before it.
    box->button(button)->click();
  });
}

// The ellipsoid file for these tests, with two names. Names outside it, such as "Krassowsky-like"
// or "Airy 1830", can therefore reach the selector by a record or a default but not by the file.
const char* const kEllipsoids =
    "1 = \"CGCS2000\",6378137D,298.257222101D\n"
    "2 = \"WGS 84\",6378137D,298.257223563D\n";

// The two raw strings join into one JSON object. PresetsLoadByBoundName expects its numbers in the
// form: 117 degrees as "117:00:00.00000E" and a height of 12.5.
const char* const kPreset =
    R"({"targetEllipse":{"name":"CGCS2000","equatorRadius":6378137,"reciprocalFlattening":298.257222101},)"
    R"("coordinateAxis":0,"projectionType":"UTM","utmProjection":{"centralMeridian":117,"projectionHeight":12.5}})";

// The fixture prepares a data folder, a model service and a database, but builds no editor. A test
// gets one by calling editor(), which waits until the lists have arrived; find() and shown() work
// on that editor and so need the call first.
class CoordinateEditing : public testing::Test {
 protected:
  static void SetUpTestSuite() { ensureTestApplication(); }

  // The folder, environment variables, service and database must be in place before editor() is
  // called, because the editor starts loading its lists as soon as it exists. A failed ASSERT here
  // makes the test framework skip the test body, while TearDown() still runs.
  void SetUp() override {
    g_logged.clear();
    // The old handler is kept so that TearDown() can put it back; otherwise messages of later
    // tests would still land in g_logged.
    previous_ = qInstallMessageHandler(recordMessage);
    ::setenv("QLX_SETTINGS_FILE", "/nonexistent/product.conf", 1);
    ASSERT_TRUE(dir_.isValid());
    // Sends lookups of the data folder to the temporary directory, where EllipsoidParams.txt is
    // written next. TearDown() undoes it with an empty string.
    KT::Widgets::setAlgorithmConfigurationFolderForTesting(dir_.path());
    {
      // The braces close the file at the end of the block, so the text is on disk before an editor
      // reads it.
      QFile file(dir_.filePath(QStringLiteral("EllipsoidParams.txt")));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(kEllipsoids);
    }
    // Japan stands before China on purpose of the test data: the region list is expected in sorted
    // order. Antarctica has no regions, and "Global" is no key here although the tests select it.
    regions_ = {{QStringLiteral("Asia"), {QStringLiteral("Japan"), QStringLiteral("China")}},
                {QStringLiteral("Antarctica"), {}}};
    // Three models belong to China and one to Japan. By their endings, cn.ngrd goes to the N list
    // and cn.egrd and cn.gsf go to the E list, while the single list shows the three together.
    const std::string models = dir_.filePath(QStringLiteral("models.json")).toStdString();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the service is started with the file's name.
    std::ofstream(models) << R"({"data":{"data":[{"modelName":"cn.ngrd","district":"China"},)"
                             R"({"modelName":"cn.egrd","district":"China"},{"modelName":"cn.gsf","district":"China"},)"
                             R"({"modelName":"jp.bin","district":"Japan"}]}})";
    service_ = std::make_unique<ql_test::CoordinateService>(std::vector<std::string>{"--models", models});
    ::setenv("QLX_WEB_SERVICE_BASE_URL", "http://127.0.0.1", 1);
    const std::string path = ":" + std::to_string(service_->port()) +
                             "/ql-vora-platform/ql-vora-management-platform/coordinateModel/queryCoordinateModelList";
    ::setenv("QLX_COORDINATE_MODEL_PATH", path.c_str(), 1);

    // A named connection leaves Qt's default connection alone and gives TearDown() a name to
    // remove.
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db_.setDatabaseName(dir_.filePath(QStringLiteral("QLXCoordinate.db")));
    ASSERT_TRUE(db_.open());
    QSqlQuery q(db_);
    ASSERT_TRUE(q.exec(QStringLiteral(
        "CREATE TABLE coordinate_system(id INTEGER PRIMARY KEY, coordinate_name TEXT, "
        "district TEXT, coordinate_param TEXT)")));
    // Two rows hold a preset that loads. "Not JSON" cannot be parsed and "No type" lacks
    // projectionType, so both must be refused. The blank in " B" matters to the name check on OK.
    // PresetsLoadByBoundName counts these four rows.
    const std::vector<std::pair<QString, QString>> rows{
        {QStringLiteral("Preset UTM"), QString::fromUtf8(kPreset)},
        {QStringLiteral("Not JSON"), QStringLiteral("{oops")},
        {QStringLiteral("No type"), QStringLiteral("{\"targetEllipse\":{\"name\":\"CGCS2000\"}}")},
        {QStringLiteral(" B"), QString::fromUtf8(kPreset)},
    };
    for (const auto& row : rows) {
      // Bound values put the JSON into the table as it stands, with its quotes needing no
      // escaping.
      q.prepare(QStringLiteral(
          "INSERT INTO coordinate_system(coordinate_name, district, coordinate_param) "
          "VALUES (?, 'Asia', ?)"));
      q.addBindValue(row.first);
      q.addBindValue(row.second);
      ASSERT_TRUE(q.exec());
    }
    // The window must stay alive as long as the project model points to it; TearDown() sets the
    // pointer back to null before the fixture destroys the window.
    window_ = std::make_unique<QWidget>();
    KT::Model::ProjectModel::instance()->setMainWindow(window_.get());
  }

  // The order matters. The editor goes first, since it was built on db_ and may still use the
  // service; the message handler goes back last, so that messages logged during the clean-up are
  // still caught.
  void TearDown() override {
    editor_.reset();
    KT::Model::ProjectModel::instance()->setMainWindow(nullptr);
    db_.close();
    // removeDatabase() warns that the connection is still in use while a handle to it exists.
    // Assigning an empty QSqlDatabase drops the fixture's own handle first.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
    service_.reset();
    KT::Widgets::setAlgorithmConfigurationFolderForTesting(QString());
    ::unsetenv("QLX_COORDINATE_MODEL_PATH");
    ::unsetenv("QLX_WEB_SERVICE_BASE_URL");
    qInstallMessageHandler(previous_);
  }

  // Builds the editor on the first call and returns the same one afterwards. After editor_.reset()
  // the next call builds a new one, and references to the old editor are dead.
  RtkCoordinateConversionParamWidget& editor() {
    if (!editor_) {
      editor_ = std::make_unique<RtkCoordinateConversionParamWidget>(regions_, db_);
      auto* projections = find<QComboBox>("projectionComBobox");
      // Pumps the event loop until the 33 projections are listed and the model request has ended,
      // for at most 60 seconds. It is an EXPECT because an ASSERT cannot be used in a function
      // that returns a value.
      EXPECT_TRUE(ql_test::waitUntil([&] { return projections->count() == 33 && listsDone(); },
                                     std::chrono::seconds(60), [] { QCoreApplication::processEvents(); }));
    }
    return *editor_;
  }
  // The model list is read right after the lists: the refresh of China then
  // has its files.
  bool listsDone() const {
    // Either outcome of the model request counts as done, so a failed request ends the wait as
    // well and shows up later as missing grid files.
    return !g_logged.filter(QStringLiteral("Response:")).isEmpty() || !g_logged.filter(QStringLiteral("Error:")).isEmpty();
  }
  template <class T>
  T* find(const char* name) {
    // Searches the editor's whole widget tree by object name and type. A miss is recorded as a
    // failure with the name, and null is returned.
    T* w = editor_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Uses isHidden() because most tests do not show the editor, and isVisible() is false for the
  // children of an unshown window. It looks at the widget alone: a field inside a hidden frame
  // still counts as shown here.
  bool shown(const char* name) { return !find<QWidget>(name)->isHidden(); }
  static QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
  }

  // Members are destroyed in reverse order, so the folder, declared first, is removed after the
  // members whose files lie in it.
  QTemporaryDir dir_;
  HistoryTestFolder history_;
  QString connection_ = QStringLiteral("coordinate_editing_test");
  QSqlDatabase db_;
  // The editor keeps a pointer to this map rather than a copy, so the map has to outlive it.
  QMap<QString, QStringList> regions_;
  std::unique_ptr<ql_test::CoordinateService> service_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<RtkCoordinateConversionParamWidget> editor_;
  QtMessageHandler previous_ = nullptr;
};

// Each projection value's caption and field on the projection page.
const char* const kProjectionRows[16][2] = {
    {"label_9", "lineEdit_4"},
    {"label_10", "lineEdit_5"},
    {"label_72", "lineEdit_2"},
    {"label_63", "doubleSpinBox_34"},
    {"label_64", "doubleSpinBox_35"},
    {"label_11", "doubleSpinBox_17"},
    {"label_12", "doubleSpinBox_18"},
    {"label_65", "doubleSpinBox_36"},
    {"label_13", "doubleSpinBox_19"},
    {"label_14", "doubleSpinBox_20"},
    {"label_3", "lineEdit_14"},
    {"label_16", "lineEdit_15"},
    {"label_57", "lineEdit_16"},
    {"label_58", "upsPaojectionComBobox"},
    {"label_59", "lineEdit_18"},
    {"label_60", "lineEdit_19"},
};

TEST_F(CoordinateEditing, ProjectionFittingModeAndGridRowsFollowTheirSelectors) {
  // Called for its effect: it builds the editor that find() searches.
  editor();
  auto* projection = find<QComboBox>("projectionComBobox");
  // Takes the expected rows from the projection catalogue, so this loop shows that the form agrees
  // with the catalogue, not that the catalogue is right. The two fixed lists further down check
  // that for two projections.
  for (const QVariant& name : KT::Widgets::ProjectionDisplayNames) {
    const QString display = name.toString();
    projection->setCurrentText(display);
    const QStringList parameters = *KT::Widgets::projectionParametersForDisplayName(display);
    // v.value is the row index into kProjectionRows, so the table must keep the order of those
    // values; a swapped row would compare the wrong caption and field.
    for (const keys::ProjectionValueKey& v : keys::kProjectionValues) {
      const bool expected = parameters.contains(QString::fromLatin1(v.parameter));
      EXPECT_EQ(shown(kProjectionRows[v.value][0]), expected) << display.toStdString() << " " << v.parameter;
      EXPECT_EQ(shown(kProjectionRows[v.value][1]), expected) << display.toStdString() << " " << v.parameter;
    }
    // This field is row 2 of the table, yet it has to stay hidden for every projection name in the
    // catalogue.
    EXPECT_FALSE(shown("lineEdit_2")) << display.toStdString();
  }
  // Collects the field names in the order of kProjectionRows, so the expected lists below must be
  // written in that order too.
  auto shownRows = [&] {
    QStringList out;
    for (const auto& row : kProjectionRows)
      if (shown(row[1])) out << QString::fromLatin1(row[1]);
    return out;
  };
  projection->setCurrentText(QStringLiteral("UTM"));
  EXPECT_EQ(shownRows(), (QStringList{"lineEdit_4", "doubleSpinBox_20"}));
  projection->setCurrentText(QStringLiteral("Whitney oblique axis Mercator projection"));
  EXPECT_EQ(shownRows(), (QStringList{"lineEdit_4", "lineEdit_5", "doubleSpinBox_17", "doubleSpinBox_18",
                                      "doubleSpinBox_36", "lineEdit_18", "lineEdit_19"}));

  // Fitting method: the rows shown for each index.
  struct Fit {
    int index;
    QStringList shownSpins;
  };
  // The fields the fitting method can show or hide. Those not named in a Fit entry are expected
  // hidden, so a field missing here would go unchecked.
  const QStringList fitSpins{"doubleSpinBox_14", "doubleSpinBox_21", "doubleSpinBox_23", "doubleSpinBox_22",
                             "doubleSpinBox_24", "doubleSpinBox_25", "doubleSpinBox_26", "doubleSpinBox_27",
                             "doubleSpinBox_28", "doubleSpinBox_29", "doubleSpinBox_30"};
  // Index 3 comes before 0 because a combo box set to the index it already has emits no change,
  // and the rows would not be updated. The loops over {1, 0} below go in that order for the same
  // reason.
  const Fit fits[] = {
      {3, {"doubleSpinBox_26", "doubleSpinBox_27", "doubleSpinBox_28", "doubleSpinBox_29", "doubleSpinBox_30"}},
      {0, {"doubleSpinBox_14"}},
      {1, {"doubleSpinBox_14", "doubleSpinBox_21", "doubleSpinBox_23", "doubleSpinBox_26", "doubleSpinBox_27"}},
      {2, {"doubleSpinBox_14", "doubleSpinBox_21", "doubleSpinBox_23", "doubleSpinBox_22", "doubleSpinBox_24", "doubleSpinBox_25", "doubleSpinBox_26", "doubleSpinBox_27"}},
  };
  for (const Fit& f : fits) {
    find<QComboBox>("comboBox_4")->setCurrentIndex(f.index);
    for (const QString& spin : fitSpins)
      EXPECT_EQ(shown(spin.toLatin1().constData()), f.shownSpins.contains(spin)) << f.index << " " << spin.toStdString();
    EXPECT_EQ(shown("ppm1"), f.index == 3);
  }
  // Mode 0 is "TGO Horizontal", which has a north and an east origin; mode 1, "Four Parameters",
  // hides both captions and both fields.
  for (int mode : {1, 0}) {
    find<QComboBox>("comboBox_3")->setCurrentIndex(mode);
    for (const char* name : {"label_31", "doubleSpinBox_12", "label_32", "doubleSpinBox_13"})
      EXPECT_EQ(shown(name), mode == 0) << name;
  }
  // Type 0 shows the one combined file list with its caption; type 1 replaces it with the separate
  // N and E lists.
  for (int type : {1, 0}) {
    find<QComboBox>("comboBox_5")->setCurrentIndex(type);
    EXPECT_EQ(shown("TypeFrame"), type == 0);
    EXPECT_EQ(shown("label_49"), type == 0);
    EXPECT_EQ(shown("NTypeFrame"), type == 1);
    EXPECT_EQ(shown("ETypeFrame"), type == 1);
  }
}

// Numbers compare within a relative 1e-9 (the form keeps 12 decimals);
// "alphaAngle" and "gammaAngle" within 0.001".
void expectSameJson(const QJsonValue& a, const QJsonValue& b, const QString& where) {
  // Walks both objects by key. keys() is sorted, so the order in which the members were written
  // does not matter.
  if (a.isObject() && b.isObject()) {
    const QJsonObject oa = a.toObject(), ob = b.toObject();
    EXPECT_EQ(oa.keys(), ob.keys()) << where.toStdString();
    for (const QString& k : oa.keys()) {
      // A missing key has already failed in the comparison of the key lists; going on avoids a
      // second failure for the same key.
      if (!ob.contains(k)) continue;
      const QJsonValue va = oa.value(k), vb = ob.value(k);
      if ((k == QLatin1String("alphaAngle") || k == QLatin1String("gammaAngle")) && va.isDouble())
        EXPECT_NEAR(va.toDouble() * 3600, vb.toDouble() * 3600, 0.001) << (where + "/" + k).toStdString();
      else
        expectSameJson(va, vb, where + "/" + k);
    }
  } else if (a.isDouble() && b.isDouble()) {
    // The factor never falls below 1, so small numbers get an absolute tolerance: 0.5 may differ
    // by 1e-9, while 6378137 may differ by about 0.0064.
    EXPECT_NEAR(a.toDouble(), b.toDouble(), 1e-9 * std::max(1.0, std::fabs(b.toDouble()))) << where.toStdString();
  } else {
    // Strings, booleans, arrays and pairs of different types must be equal exactly.
    EXPECT_EQ(a, b) << where.toStdString();
  }
}

TEST_F(CoordinateEditing, EveryProjectionRoundTripsThroughTheForm) {
  auto& e = editor();
  // The fixed seed gives the same values on each run with the same standard library. An added or
  // moved draw shifts the values that come after it.
  std::mt19937 rng(185);
  // Draws a whole number of steps, so the value lies on a grid the form can show. For 0.9 to 1.1
  // in steps of 1e-6 it draws from 900000 to 1100000, and 1000500 becomes 1.0005.
  auto uniform = [&](double lo, double hi, double step) {
    std::uniform_int_distribution<long long> d(std::llround(lo / step), std::llround(hi / step));
    return static_cast<double>(d(rng)) * step;
  };
  // An angle on the 1e-5" grid, within the size.
  auto angle = [&](double size) { return uniform(-size * 360000000.0, size * 360000000.0, 1.0) / 360000000.0; };
  // Rows are the fit type less 2, columns the coefficient number. The columns run in the same
  // order as fitSpins in the test above, and the rows say the same as its Fit entries.
  const bool fitShown[4][11] = {
      {true, false, false, false, false, false, false, false, false, false, false},
      {true, true, true, false, false, false, true, true, false, false, false},
      {true, true, true, true, true, true, true, true, false, false, false},
      {false, false, false, false, false, false, true, true, true, true, true},
  };
  // Besides counting, n varies the record: its parity picks the ellipsoid, axis, hemisphere, plane
  // mode and grid type, and n % 4 picks the fitting method.
  int n = 0;
  for (const QVariant& name : KT::Widgets::ProjectionDisplayNames) {
    const QString display = name.toString();
    CoordinateSystemParam r;
    r.ellipsoid.name = n % 2 ? QStringLiteral("CGCS2000") : QStringLiteral("WGS 84");
    // The radius is drawn although the name is one from the ellipsoid file, so the round trip also
    // shows that a record's own numbers win over the file's.
    r.ellipsoid.equatorRadius = uniform(6300000, 6400000, 0.001);
    r.ellipsoid.reciprocalFlattening = uniform(290, 300, 1e-6);
    r.ellipsoid.coordinateAxis = n % 2;
    ASSERT_TRUE(r.projection.selectProjection(display));
    auto& p = r.projection;
    p.centralMeridian = angle(179);
    p.centralLatitude = angle(89);
    p.meanLatitude = angle(89);
    p.firstLatitude = angle(89);
    p.secondLatitude = angle(89);
    p.eastAdditiveConstant = uniform(-1e6, 1e6, 0.001);
    p.northAdditiveConstant = uniform(-1e6, 1e6, 0.001);
    p.falseEasting = uniform(-1e6, 1e6, 0.001);
    p.falseNorthing = uniform(-1e6, 1e6, 0.001);
    p.scaleFactor = uniform(0.9, 1.1, 1e-6);
    p.projectionScale = uniform(0.9, 1.1, 1e-6);
    p.projectionHeight = uniform(-100, 3000, 0.001);
    p.hemisphere = n % 2;
    p.alphaAngle = uniform(0, 359, 1e-5);
    p.gammaAngle = uniform(0, 359, 1e-5);
    r.sevenParams = {uniform(-100, 100, 0.001), uniform(-100, 100, 0.001), uniform(-100, 100, 0.001),
                     uniform(-5, 5, 1e-4), uniform(-5, 5, 1e-4), uniform(-5, 5, 1e-4), uniform(-10, 10, 1e-4),
                     0, 0, 0, true};
    auto& f = r.fourParams;
    f.enabled = true;
    f.fourParamsMode = n % 2;
    f.northTranslation = uniform(-1e5, 1e5, 0.001);
    f.eastTranslation = uniform(-1e5, 1e5, 0.001);
    // Made positive because the mask of the rotation field has neither a sign nor a hemisphere
    // letter.
    f.rotationAngle = std::fabs(angle(10));
    f.scale = uniform(0, 100, 1e-4);
    f.northOrigin = uniform(-1e5, 1e5, 0.001);
    f.eastOrigin = uniform(-1e5, 1e5, 0.001);
    // Both origins count as present only in mode 0, the mode in which their fields are shown.
    f.northOriginPresent = f.eastOriginPresent = f.fourParamsMode == 0;
    auto& h = r.heightFit;
    h.enabled = true;
    // Runs through 2 to 5. With n = 5 the type is 3, which uses row 1 of fitShown, plane fitting.
    h.fitType = 2 + n % 4;
    for (const keys::CoefficientKey& c : keys::kFitCoefficients) {
      // Hidden coefficients get a value too, with present set to false. A form that wrote hidden
      // fields into its result would differ from the expected object.
      h.*(c.field) = uniform(-100, 100, 1e-4);
      h.present[c.coefficient] = fitShown[h.fitType - 2][c.coefficient];
    }
    // The file names exist in the service's list under the region given with them, so the form can
    // select them.
    r.planeGrid = {QStringLiteral("Asia"), QStringLiteral("China"), QStringLiteral("cn.ngrd"),
                   QStringLiteral("cn.egrd"), QStringLiteral("cn.gsf"), n % 2, true};
    r.heightGrid = {QStringLiteral("Asia"), QStringLiteral("Japan"), QStringLiteral("jp.bin"), true};
    r.geoid = {QStringLiteral("cn.egrd"), true, QStringLiteral("Asia"), QStringLiteral("China")};

    e.showCoordinateParam(r);
    // Reads the form's fields back into the object that parameterJson() returns, so it must come
    // between showing the record and comparing.
    e.collectCoordinateParam();
    const QJsonObject expected = r.toJson();
    expectSameJson(e.parameterJson(), expected, display);
    if (n == 5) {
      e.resize(900, 700);
      ql_test::saveScreenshot(e.grab().toImage(), QStringLiteral("custom-every-section"));
    }
    ++n;
  }
  // Without this count a short or empty catalogue would let the loop pass with little or nothing
  // checked.
  EXPECT_EQ(n, 33);
}

TEST_F(CoordinateEditing, SectionsColourTheirTabDots) {
  auto& e = editor();
  auto* bar = find<KT::Widgets::QCustomTabWidget>("tabWidget")->getCustomTabBar();
  // Kept by value, so it can still serve as the reference after the first editor has been
  // destroyed.
  const QColor untouched = bar->getCircleColor(7);
  // The box starts ticked and reports a change only when its state differs, so it is cleared first
  // and ticked afterwards. Tab 7 is the geoid page.
  find<QCheckBox>("checkBox_6")->setChecked(false);
  EXPECT_EQ(bar->getCircleColor(7), QColor(255, 255, 255, 20));
  EXPECT_TRUE(find<QWidget>("GeoidFrame")->isHidden());
  find<QCheckBox>("checkBox_6")->setChecked(true);
  EXPECT_EQ(bar->getCircleColor(7), QColor(47, 191, 105, 255));
  EXPECT_FALSE(find<QWidget>("GeoidFrame")->isHidden());

  // A fresh editor loading a record with two sections off colours only those.
  editor_.reset();
  CoordinateSystemParam r;
  r.sevenParams.enabled = r.heightFit.enabled = r.planeGrid.enabled = r.heightGrid.enabled = true;
  r.fourParams.enabled = false;
  r.geoid.enabled = false;
  editor().showCoordinateParam(r);
  // The earlier bar belonged to the destroyed editor, so it has to be fetched again.
  bar = find<KT::Widgets::QCustomTabWidget>("tabWidget")->getCustomTabBar();
  // Tabs 2 to 7 are the pages with a use box. Tab 3 (four parameters) and tab 7 (geoid) are off;
  // the others were ticked already, so their dots keep the initial colour.
  for (int tab = 2; tab < 8; ++tab)
    EXPECT_EQ(bar->getCircleColor(tab), tab == 3 || tab == 7 ? QColor(255, 255, 255, 20) : untouched) << tab;
  (void)e;
}

TEST_F(CoordinateEditing, AngleTextsAreRepairedWhereTheCursorStays) {
  editor();
  struct Case {
    const char* field;
    const char* typed;
    const char* shown;
  };
  // An X in the letter position is replaced, while a valid S is kept. Blank digits become zeros
  // where they stand: "01 :2 :" turns into "010:20:", not into 1 degree 2 minutes.
  const Case cases[] = {
      {"lineEdit_4", "117:30:00.00000X", "117:30:00.00000E"},
      {"lineEdit_5", "045:00:00.00000X", "045:00:00.00000E"},
      {"lineEdit_14", "030:15:00.00000S", "030:15:00.00000S"},
      {"lineEdit_15", "01 :2 :00.00000N", "010:20:00.00000N"},
  };
  for (const Case& c : cases) {
    auto* line = find<QLineEdit>(c.field);
    line->setText(QString::fromUtf8(c.typed));
    line->setCursorPosition(4);
    line->setText(line->displayText());
    // Compares displayText() because text() leaves out the blank positions of a masked field.
    EXPECT_EQ(line->displayText(), QString::fromUtf8(c.shown)) << c.field;
  }
  // The cursor stays where the user typed.
  auto* meridian = find<QLineEdit>("lineEdit_4");
  meridian->setCursorPosition(15);
  meridian->setFocus();
  // The mask has 16 positions, so the cursor goes behind the letter. Backspace clears it and "Q",
  // which the mask accepts, is put at position 15; the repair turns it into E and must leave the
  // cursor at 16.
  meridian->end(false);
  meridian->backspace();
  meridian->insert(QStringLiteral("Q"));
  EXPECT_EQ(meridian->displayText().right(1), QStringLiteral("E"));
  EXPECT_EQ(meridian->cursorPosition(), 16);

  // Without a mask a leading minus turns the letter into W; degree-sign
  // fields only lose their blanks.
  auto* rotation = find<QLineEdit>("lineEdit_16");
  // The mask takes only digits in the first positions, so it is removed to let the minus sign in.
  rotation->setInputMask(QString());
  rotation->setText(QStringLiteral("-010:00:00.00000X"));
  EXPECT_EQ(rotation->text(), QStringLiteral("-010:00:00.00000W"));
  auto* azimuth = find<QLineEdit>("lineEdit_18");
  // Under the mask each blank position becomes a zero: "1 " fills up to 100, " 5" to 05, "1 " to
  // 10 and ".5" to .500.
  azimuth->setText(QStringLiteral("1 \u00B0 5'1 .5  \""));
  EXPECT_EQ(azimuth->displayText(), QStringLiteral("100\u00B005'10.500\""));
}

TEST_F(CoordinateEditing, RegionAndGridListsAndEllipsoids) {
  auto& e = editor();
  auto* continent = find<QComboBox>("comboBox_11");
  auto* region = find<QComboBox>("comboBox_10");
  continent->setCurrentText(QStringLiteral("Asia"));
  EXPECT_EQ(items(region), (QStringList{"China", "Japan"}));
  continent->setCurrentText(QStringLiteral("Antarctica"));
  EXPECT_TRUE(items(region).isEmpty());
  // "Global" has no entry in regions_ and offers itself as its one region.
  continent->setCurrentText(QStringLiteral("Global"));
  EXPECT_EQ(items(region), (QStringList{"Global"}));

  continent->setCurrentText(QStringLiteral("Asia"));
  region->setCurrentText(QStringLiteral("China"));
  // One click fills both the N and the E list with the models of the region chosen above, sorted
  // by file ending.
  find<QToolButton>("toolButton")->click();
  EXPECT_EQ(items(find<QComboBox>("comboBox")), (QStringList{"cn.ngrd"}));
  EXPECT_EQ(items(find<QComboBox>("comboBox_6")), (QStringList{"cn.egrd", "cn.gsf"}));
  find<QToolButton>("toolButton_5")->click();
  EXPECT_EQ(items(find<QComboBox>("comboBox_9")), (QStringList{"cn.ngrd", "cn.egrd", "cn.gsf"}));

  // A region without models clears the list and says so.
  find<QComboBox>("comboBox_15")->setCurrentText(QStringLiteral("Global"));
  BoxAnswer info;
  // Armed before the click, since the click returns only once the box has been answered.
  answerNextBox(&info, QMessageBox::Ok);
  find<QToolButton>("toolButton_3")->click();
  EXPECT_EQ(info.seen, 1);
  EXPECT_EQ(info.text, QStringLiteral("No matching model file was found."));
  EXPECT_TRUE(items(find<QComboBox>("comboBox_7")).isEmpty());

  // An unknown ellipsoid joins the list with 6 significant digits.
  CoordinateSystemParam r;
  r.ellipsoid = {QStringLiteral("Krassowsky-like"), 6378137.0, 298.3, 0};
  e.showCoordinateParam(r);
  auto* ellipsoids = find<QComboBox>("EllipsoidComboBox");
  auto* a = find<QDoubleSpinBox>("doubleSpinBox_15");
  EXPECT_EQ(ellipsoids->currentText(), QStringLiteral("Krassowsky-like"));
  EXPECT_EQ(a->value(), 6378137.0);
  // Leaving the item and coming back makes the form read the list entry instead of the record.
  // With 6 significant digits 6378137 becomes 6.37814e+06, which is 6378140.
  ellipsoids->setCurrentText(QStringLiteral("CGCS2000"));
  EXPECT_EQ(a->value(), 6378137.0);
  ellipsoids->setCurrentText(QStringLiteral("Krassowsky-like"));
  EXPECT_EQ(a->value(), 6378140.0);
  // An item without an entry keeps a and 1/f.
  ellipsoids->addItem(QStringLiteral("No entry"));
  a->setValue(1.5);
  ellipsoids->setCurrentText(QStringLiteral("No entry"));
  EXPECT_EQ(a->value(), 1.5);
}

TEST_F(CoordinateEditing, PresetsLoadByBoundName) {
  auto& e = editor();
  auto* name = find<QLineEdit>("lineEdit");
  auto* projection = find<QComboBox>("projectionComBobox");
  // Succeeds when a row has this name and its JSON parses and has a projection type. The form then
  // shows the preset along with its name.
  ASSERT_TRUE(e.setTargetName(QStringLiteral("Preset UTM")));
  EXPECT_EQ(name->text(), QStringLiteral("Preset UTM"));
  EXPECT_EQ(projection->currentText(), QStringLiteral("UTM"));
  EXPECT_EQ(find<QDoubleSpinBox>("doubleSpinBox_20")->value(), 12.5);
  EXPECT_EQ(find<QLineEdit>("lineEdit_4")->text(), QStringLiteral("117:00:00.00000E"));
  e.resize(900, 700);
  ql_test::saveScreenshot(e.grab().toImage(), QStringLiteral("preset"));

  // The last two names hold SQL and quote characters. Because the name is bound, they match no
  // row; pasted into the statement, the first would match every row. A refused name has to leave
  // the form as it was.
  for (const char* missing : {"Nobody", "Not JSON", "No type", "x' OR 1=1 --", "a\"b'c"}) {
    EXPECT_FALSE(e.setTargetName(QString::fromUtf8(missing))) << missing;
    EXPECT_EQ(name->text(), QStringLiteral("Preset UTM")) << missing;
  }
  QSqlQuery count(db_);
  ASSERT_TRUE(count.exec(QStringLiteral("SELECT count(*) FROM coordinate_system")));
  ASSERT_TRUE(count.next());
  // The lookups must not have added or removed rows.
  EXPECT_EQ(count.value(0).toInt(), 4);

  // The installed spellings and the editor's own: "SecondLatitude" or
  // "secondLatitude", a numeric or worded hemisphere, Bonne under "".
  struct Spelling {
    const char* param;
    const char* field;
    const char* shown;
  };
  // The angles are decimal degrees: 30.5 is shown as 030:30 N, -30.5 as the same digits with S,
  // and 12.25 as 012:15.
  const Spelling spellings[] = {
      {R"({"projectionType":"PROJECTION_TYPE_LAMBERT_CUT_CONIC","uiLambertCutConicProjection":{"SecondLatitude":30.5}})",
       "lineEdit_16", "030:30:00.00000N"},
      {R"({"projectionType":"PROJECTION_TYPE_LAMBERT_CUT_CONIC","uiLambertCutConicProjection":{"secondLatitude":-30.5}})",
       "lineEdit_16", "030:30:00.00000S"},
      {R"({"projectionType":"BONNE","":{"firstLatitude":12.25}})", "lineEdit_15", "012:15:00.00000N"},
  };
  int row = 0;
  for (const Spelling& s : spellings) {
    // Lookup goes by name, so each text is stored under a name of its own.
    const QString presetName = QStringLiteral("Spelling %1").arg(row++);
    QSqlQuery add(db_);
    add.prepare(QStringLiteral("INSERT INTO coordinate_system(coordinate_name, coordinate_param) VALUES (?, ?)"));
    add.addBindValue(presetName);
    add.addBindValue(QString::fromUtf8(s.param));
    ASSERT_TRUE(add.exec());
    ASSERT_TRUE(e.setTargetName(presetName)) << s.param;
    EXPECT_EQ(find<QLineEdit>(s.field)->text(), QString::fromUtf8(s.shown)) << s.param;
  }
  auto* hemisphere = find<QComboBox>("upsPaojectionComBobox");
  // The text serves both as the row's name and, pasted unquoted into the JSON, as the value. So 1
  // is a number, while "Northern" brings its own quotes and becomes a string.
  for (const char* value : {"1", "\"Northern\"", "0", "\"Southern\""}) {
    QSqlQuery add(db_);
    add.prepare(QStringLiteral("INSERT INTO coordinate_system(coordinate_name, coordinate_param) VALUES (?, ?)"));
    add.addBindValue(QString::fromUtf8(value));
    add.addBindValue(QStringLiteral(R"({"projectionType":"UPS","uiUps":{"hemisphere":%1}})").arg(QString::fromUtf8(value)));
    ASSERT_TRUE(add.exec());
    ASSERT_TRUE(e.setTargetName(QString::fromUtf8(value)));
    // Index 1 is the northern hemisphere. The second character is tested because the worded values
    // begin with a quote.
    EXPECT_EQ(hemisphere->currentIndex(), value[0] == '1' || value[1] == 'N' ? 1 : 0) << value;
  }

  // An empty name is accepted and resets the form. The ellipsoid it shows is not in kEllipsoids,
  // so it comes from the editor's defaults.
  ASSERT_TRUE(e.setTargetName(QString()));
  EXPECT_EQ(name->text(), QString());
  EXPECT_EQ(find<QComboBox>("EllipsoidComboBox")->currentText(), QStringLiteral("Airy 1830"));
}

TEST_F(CoordinateEditing, OkChecksTheNameAndBuildsTheObject) {
  auto& e = editor();
  // -1 stands for "not finished"; QDialog itself reports 1 for accepted and 0 for rejected.
  int finishedWith = -1;
  QObject::connect(&e, &QDialog::finished, [&](int code) { finishedWith = code; });
  auto* name = find<QLineEdit>("lineEdit");

  struct Case {
    const char* name;
    const char* box;  // expected text, or null for none
    QMessageBox::StandardButton answer;
    int finished;
  };
  // Puts "Mine" into the history but not into the database. A name from the database is refused
  // outright, while one from the history may be overwritten after a question.
  KT::Widgets::JsonHistoryManager::instance().addParameter(QStringLiteral("Mine"),
                                                           QJsonObject{{QStringLiteral("coordinateAxis"), 0}});
  // A name of blanks counts as empty. " B" is a row in the database and is refused, but "B" is
  // not, which shows that the lookup does not trim.
  const Case cases[] = {
      {"  ", "Please enter a custom coordinate system name.", QMessageBox::Ok, -1},
      {"Preset UTM", "The name already exists, please try again.", QMessageBox::Ok, -1},
      {"Mine", "The coordinate name already exists, do you want to overwrite it?", QMessageBox::No, -1},
      {"Mine", "The coordinate name already exists, do you want to overwrite it?", QMessageBox::Yes, 1},
      // The name is looked up as typed, blanks included.
      {" B", "The name already exists, please try again.", QMessageBox::Ok, -1},
      {"B", nullptr, QMessageBox::Ok, 1},
      {" A", nullptr, QMessageBox::Ok, 1},
  };
  for (const Case& c : cases) {
    CoordinateSystemParam custom;
    ASSERT_TRUE(custom.projection.selectProjection(QStringLiteral("UTM")));
    custom.projection.centralMeridian = 120;
    e.showCoordinateParam(custom);
    // Moves the form away from what was loaded, because an unchanged form is accepted without the
    // database lookup tested here.
    find<QDoubleSpinBox>("doubleSpinBox_20")->setValue(7);  // a change
    name->setText(QString::fromUtf8(c.name));
    finishedWith = -1;
    g_logged.clear();
    BoxAnswer box;
    if (c.box != nullptr) answerNextBox(&box, c.answer);
    e.slotUIButtonOk();
    EXPECT_EQ(box.seen, c.box != nullptr ? 1 : 0) << c.name;
    if (c.box != nullptr) EXPECT_EQ(box.text, QString::fromUtf8(c.box)) << c.name;
    EXPECT_EQ(finishedWith, c.finished) << c.name;
    // The object must be filled after an accepted OK and empty after a refused one, also when an
    // earlier case had already filled it.
    EXPECT_EQ(e.parameterJson().isEmpty(), c.finished != 1) << c.name;
    if (std::string(c.name) == "Preset UTM") EXPECT_FALSE(g_logged.filter(QStringLiteral("Found record: ")).isEmpty());
  }
  EXPECT_FALSE(e.parameterJson().contains(QStringLiteral("name")));

  // An unchanged preset, or one whose name alone changed, needs no query:
  // the closed database would stop the OK otherwise.
  for (const char* newName : {"Preset UTM", "Renamed"}) {
    // Loading needs the open database, so the connection is closed only afterwards and opened
    // again for the next round.
    ASSERT_TRUE(e.setTargetName(QStringLiteral("Preset UTM")));
    db_.close();
    name->setText(QString::fromUtf8(newName));
    finishedWith = -1;
    e.slotUIButtonOk();
    EXPECT_EQ(finishedWith, 1) << newName;
    ASSERT_TRUE(db_.open());
  }
  // A closed database with a changed form does nothing.
  ASSERT_TRUE(e.setTargetName(QStringLiteral("Preset UTM")));
  db_.close();
  find<QDoubleSpinBox>("doubleSpinBox_20")->setValue(99);
  finishedWith = -1;
  e.slotUIButtonOk();
  EXPECT_EQ(finishedWith, -1);
  EXPECT_TRUE(e.parameterJson().isEmpty());

  // Shown first, so that isHidden() below proves that Cancel closed it.
  e.show();
  e.slotUIButtonCancel();
  EXPECT_EQ(finishedWith, 0);
  EXPECT_TRUE(e.isHidden());
  EXPECT_TRUE(e.checkParam());
}

}  // namespace coordinate_editing_test
