// The RTK registration run on a generated survey (a minute of an M2 walk in
// its own frame, with RTK rows): the pipeline's checks and codes, the
// registered cloud and container against the geo truth, and the start with
// its local conversion, converted RTK files and recorded target name.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>

#include <Eigen/Dense>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ProjectDecodeFolder.h"
#include "GeneratedRtkSurvey.h"
#include "QtMessageCapture.h"
#include "TestApplication.h"
#include "conversion/RtkCoordinateConversionPrivate.h"
#include "coordinates/AlgorithmFileParsing.h"
#include "coordinates/DataFolder.h"
#include "deskpanels/MappingAdvanecdSettingDialog.h"
#include "ktwidgets/OrvikBasicUtil.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "platform_win/Internet.h"
#include "ql_test/AlignmentTransformFile.h"
#include "ql_test/CoordinateService.h"
#include "ql_test/RunCommand.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Rtk_file_version_0.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "survey_synth/Metrics.h"
#include "survey_synth/ResultsGenerator.h"
#include "survey_synth/Truth.h"
#include "vkPointCloud.h"

#include <QtWidgets/QDoubleSpinBox>

using KT::Widgets::AlgorithmFileParsing;
using KT::Widgets::RtkCoordinateConversionPrivate;
namespace fs = std::filesystem;

namespace {

const QString kUtmZone50 = QStringLiteral("WGS 84 / UTM zone 50N");

std::wstring wide(const QString& path) { return Qldata_codec::string_to_wstring(path.toUtf8().toStdString()); }

QStringList readLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

bool writeLines(const QString& path, const QStringList& lines) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
  return true;
}

using Mapping = ql_test::AlignmentMapping;

// One generated survey per process (0.4 s), a private temporary and
// application-data folder, a project stamp (the decode folder), the built
// coordinate files, and a loader that reads the container a cloud is pointed
// at, keeping copies of the parts it needs.
class RtkRegistrationRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ensureTestApplication();
    survey_ = makeRtkRoomsSurvey(&surveyMade_);
  }
  static void TearDownTestSuite() {
    delete survey_;
    survey_ = nullptr;
  }
  void SetUp() override {
    if (std::getenv("QLX_BIN_DIR") == nullptr) GTEST_SKIP() << "QLX_BIN_DIR is not set";
    ASSERT_TRUE(surveyMade_);
    ASSERT_TRUE(project_.valid()) << project_.decode.toStdString();
    decode_ = project_.decode;
    KT::Widgets::setAlgorithmConfigurationFolderForTesting(QString::fromUtf8(std::getenv("QLX_BIN_DIR")) +
                                                           QStringLiteral("/share/algorithmConfiguration"));
    ql::platform::win::setInternetStateSource([] { return false; });
    vkPointCloud::SetConfigPathLoader([this](vkPointCloud* cloud, const QString& path) { load(cloud, path); });
  }
  void TearDown() override {
    vkPointCloud::SetConfigPathLoader({});
    ql::platform::win::setInternetStateSource({});
    KT::Widgets::setAlgorithmConfigurationFolderForTesting(QString());
  }

  static QString setFile(const char* ext) { return survey_->filePath(QStringLiteral("rooms1/rooms1%1").arg(ext)); }

  // The set's container, optionally marked as registered already.
  std::shared_ptr<Qldata_pack> container(bool registered = false) {
    const QString scratch = temp_.filePath(QStringLiteral("reload%1").arg(reloads_++));
    QDir().mkpath(scratch);
    auto pack = std::make_shared<Qldata_pack>();
    pack->reload_data_from_qldata_file(wide(setFile(".qldata")), wide(scratch));
    if (registered) {
      auto* status =
          dynamic_cast<Slam_status_yaml_qldata_pack*>(pack->get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML));
      if (status) status->node["post_proc"]["already_convert_to_big_coord"] = true;
    }
    return pack;
  }

  // A cloud of points along the walk's first metres, carrying the container.
  std::unique_ptr<vkPointCloud> sourceCloud(std::shared_ptr<Qldata_pack> pack) {
    auto cloud = std::make_unique<vkPointCloud>(QStringLiteral("Scan"));
    for (int i = 0; i < 400; ++i)
      cloud->addPoint(CCVector3(static_cast<float>(0.05 * i), static_cast<float>(std::sin(0.1 * i)),
                                static_cast<float>(0.01 * (i % 30))));
    cloud->setQldata(std::move(pack));
    return cloud;
  }

  // The decode folder of a run: the container split into its parts and the
  // RTK positions converted to UTM zone 50N.
  void prepareWorkFolder(bool registered = false) {
    // A successful run removes the folder; asking for it makes it again.
    ASSERT_EQ(QDir::fromNativeSeparators(OrvikBasicUtil::getConfigDataDecodePath()), decode_);
    auto pack = container(registered);
    ASSERT_TRUE(RtkCoordinateConversionPrivate::encodeQldataForDecoding(pack.get(), decode_));
    ASSERT_TRUE(AlgorithmFileParsing::beginParseInfoData(decode_, true));
    const std::vector<BLHCoordinate> points = run_.convertRTKdataToCoordinateFormat(part("rtk.txt"));
    std::vector<ENUCoordinate> converted;
    ASSERT_TRUE(run_.RtklocalTrans("32650", points, converted));
    ASSERT_TRUE(run_.writeConvertedCoordinates(part("rtk.txt"), converted));
  }
  QString part(const char* name) const { return decode_ + QLatin1Char('/') + QString::fromLatin1(name); }

  void load(vkPointCloud* cloud, const QString& path) {
    loads_.push_back(path);
    loadedFileExisted_ = QFileInfo(path).isFile();
    const QString folder = QFileInfo(path).absolutePath();
    QFile::remove(temp_.filePath(QStringLiteral("kept-transform.txt")));
    QFile::remove(temp_.filePath(QStringLiteral("kept-rtk.txt")));
    QFile::copy(folder + QStringLiteral("/rtk_part_trans.txt"), temp_.filePath(QStringLiteral("kept-transform.txt")));
    QFile::copy(folder + QStringLiteral("/rtk.txt"), temp_.filePath(QStringLiteral("kept-rtk.txt")));
    const QString scratch = temp_.filePath(QStringLiteral("load%1").arg(reloads_++));
    QDir().mkpath(scratch);
    auto pack = std::make_shared<Qldata_pack>();
    pack->reload_data_from_qldata_file(wide(path), wide(scratch));
    QFile::remove(temp_.filePath(QStringLiteral("kept.qldata")));
    QFile::copy(path, temp_.filePath(QStringLiteral("kept.qldata")));
    cloud->setQldata(pack);
  }

  static bool statusFlag(const Qldata_pack& pack, const char* key, std::string* text = nullptr) {
    auto* status = dynamic_cast<Slam_status_yaml_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML));
    if (status == nullptr || !status->node["post_proc"] || !status->node["post_proc"][key]) return false;
    if (text) *text = status->node["post_proc"][key].as<std::string>();
    return true;
  }

  static QTemporaryDir* survey_;
  static bool surveyMade_;
  QtMessageCapture messages_;
  ProjectDecodeFolder project_;
  QTemporaryDir& temp_ = project_.temp;
  QString decode_;
  RtkCoordinateConversionPrivate run_;
  std::vector<QString> loads_;
  bool loadedFileExisted_ = false;
  int reloads_ = 0;
};
QTemporaryDir* RtkRegistrationRun::survey_ = nullptr;
bool RtkRegistrationRun::surveyMade_ = false;

}  // namespace

// Each check of the pipeline on a work folder changed in one way. The cases
// that pass a check end at a later one (already registered: -3), so only the
// check under test decides.
TEST_F(RtkRegistrationRun, EachCheckGivesItsCode) {
  struct Case {
    const char* name;
    bool registered;
    std::function<void()> change;
    int code;
    const char* logLine;  // expected in the log, or null
  };
  // The first numbers of the base time and the RTK text set apart.
  auto shiftRtkClock = [this](int seconds) {
    for (const char* name : {"basetime.txt", "rtk.txt"}) {
      QStringList lines = readLines(part(name));
      QStringList fields = lines.first().split(QLatin1Char(' '));
      fields[0] = QString::number(1000 + (std::string(name) == "rtk.txt" ? seconds : 0));
      lines[0] = fields.join(QLatin1Char(' '));
      ASSERT_TRUE(writeLines(part(name), lines));
    }
  };
  auto keepFixed = [this](int count) {
    QStringList rtk = readLines(part("rtk.txt"));
    int fixed = 0;
    for (QString& line : rtk) {
      QStringList f = line.split(QLatin1Char(' '));
      if (f.size() > 7 && f[7] == QLatin1String("4") && ++fixed > count) f[7] = QStringLiteral("1");
      line = f.join(QLatin1Char(' '));
    }
    ASSERT_TRUE(writeLines(part("rtk.txt"), rtk));
  };
  // An M2 status without a recorded offset, in a work mode without a preset.
  auto noLever = [this] {
    QStringList status = readLines(part("slam_status_log.yaml"));
    status = status.filter(QRegularExpression(QStringLiteral("^(?!rtk_calib_xyz|work_mode)")));
    status << QStringLiteral("work_mode: survey");
    ASSERT_TRUE(writeLines(part("slam_status_log.yaml"), status));
  };
  const Case cases[] = {
      {"no container", false, [this] { QFile::remove(part("decode.qldata")); }, -2, nullptr},
      {"no status part", false, [this] { QFile::remove(part("slam_status_log.yaml")); }, -2, "Not all files found."},
      {"clocks 100 s apart", true, [&] { shiftRtkClock(100); }, -3, nullptr},
      {"clocks 101 s apart", true, [&] { shiftRtkClock(101); }, -2, "RTK file does not match Basetime file."},
      {"no lever anywhere", true, noLever, -4, "rtkAdvicedSettingPram"},
      {"registered before", true, [] {}, -3, nullptr},
      {"49 fixed rows", false, [&] { keepFixed(49); }, -2, nullptr},
      {"50 fixed rows", false, [&] { keepFixed(50); }, 1, "> RTK data end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepareWorkFolder(c.registered);
    c.change();
    QtMessageCapture::clear();
    auto cloud = sourceCloud(container());
    EXPECT_EQ(run_.activeRtkAlgorithm(cloud.get(), nullptr, decode_), c.code);
    if (c.logLine) EXPECT_TRUE(QtMessageCapture::contains(QString::fromLatin1(c.logLine)));
    // Nothing is changed before the alignment.
    if (c.code != 1) {
      EXPECT_TRUE(loads_.empty());
      EXPECT_EQ(cloud->getPoint(1)->x, 0.05f);
    }
    if (std::string(c.name) == "no container")
      EXPECT_FALSE(QtMessageCapture::contains(QStringLiteral("> RTK data begin")));
  }
  // A null source is refused.
  prepareWorkFolder();
  EXPECT_EQ(run_.activeRtkAlgorithm(nullptr, nullptr, decode_), -2);
  // Zero offsets in the settings leave the status file's lever arm; offsets
  // given replace a missing one.
  KT::Widgets::MappingAdvanecdSettingDialog settings;
  run_.setSettingDialog(&settings);
  for (const double x : {0.0, 80.0}) {
    SCOPED_TRACE(x);
    prepareWorkFolder(true);
    noLever();
    settings.form().m_pXDoubleSpinBox->setValue(x);
    auto cloud = sourceCloud(container());
    EXPECT_EQ(run_.activeRtkAlgorithm(cloud.get(), nullptr, decode_), x == 0 ? -4 : -3);
  }
}

// The whole registration with a null target (the source is transformed) and
// with a copy: code 1, the new container attached, the geo truth met, the
// cloud moved by the written transform and the decode folder removed.
TEST_F(RtkRegistrationRun, ARegisteredCloudCarriesTheRewrittenContainer) {
  std::string why;
  const auto truth = ql::survey::readTrajectoryText(setFile(".truth_geo.txt").toStdString(), &why);
  ASSERT_TRUE(truth) << why;
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy" : "null target");
    loads_.clear();
    prepareWorkFolder();
    auto source = sourceCloud(container());
    std::vector<CCVector3> before;
    for (unsigned i = 0; i < source->size(); ++i) before.push_back(*source->getPoint(i));
    std::unique_ptr<vkPointCloud> target(copy ? source->cloneThis(nullptr, false) : nullptr);
    vkPointCloud* moved = copy ? target.get() : source.get();
    ASSERT_EQ(run_.activeRtkAlgorithm(source.get(), target.get(), decode_), 1)
        << QtMessageCapture::joined().toStdString();
    ASSERT_EQ(loads_.size(), 1u);
    EXPECT_EQ(loads_[0], part("newdecode.qldata"));
    EXPECT_TRUE(loadedFileExisted_);
    ASSERT_TRUE(moved->getQldata());
    std::string flag;
    ASSERT_TRUE(statusFlag(*moved->getQldata(), "already_convert_to_big_coord", &flag));
    EXPECT_EQ(flag, "true");
    if (copy) EXPECT_EQ(source->getQldata()->sub_packs.size(), container()->sub_packs.size());
    EXPECT_FALSE(QFileInfo::exists(decode_));
    EXPECT_TRUE(QtMessageCapture::contains(QStringLiteral("> RTK data end")));

    const auto poses = ql::survey::readContainerTrajectory(temp_.filePath(QStringLiteral("kept.qldata")).toStdString(), &why);
    ASSERT_TRUE(poses) << why;
    const ql::survey::AteResult ate = ql::survey::absoluteTrajectoryError(*truth, *poses);
    EXPECT_GE(ate.matched, 50u);
    EXPECT_LT(ate.unaligned.rmse, 0.10);
    std::printf("[ figures  ] registered trajectory against the geo truth: RMSE %.4f m over %zu poses\n",
                ate.unaligned.rmse, static_cast<std::size_t>(ate.matched));

    const Mapping mapping = ql_test::readAlignmentMapping(temp_.filePath(QStringLiteral("kept-transform.txt")).toStdString());
    const CCVector3d shift = moved->getGlobalShift();
    double worst = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
      const CCVector3* p = moved->getPoint(static_cast<unsigned>(i));
      const Eigen::Vector3d global(p->x - shift.x, p->y - shift.y, p->z - shift.z);
      const Eigen::Vector3d expected = mapping(Eigen::Vector3d(before[i].x, before[i].y, before[i].z));
      worst = std::max(worst, (global - expected).norm());
    }
    EXPECT_LT(worst, 0.001);
    if (copy) EXPECT_EQ(source->getPoint(1)->x, 0.05f);
  }
}

// A transform file that cannot be written ends the run with -2 before the
// cloud is pointed at any container; the work folder stays.
TEST_F(RtkRegistrationRun, AnUnwrittenTransformFileIsAFailure) {
  prepareWorkFolder();
  ASSERT_TRUE(QDir().mkpath(part("rtk_part_trans.txt")));  // a folder where the file must go
  auto cloud = sourceCloud(container());
  EXPECT_EQ(run_.activeRtkAlgorithm(cloud.get(), nullptr, decode_), -2);
  EXPECT_TRUE(loads_.empty());
  EXPECT_TRUE(cloud->getConfigPath().isEmpty());
  EXPECT_TRUE(QFileInfo::exists(part("decode.qldata")));
  EXPECT_FALSE(QFileInfo::exists(part("newdecode.qldata")));
}

// The start, offline: refusals, the EPSG lookup by bound name, and a full run
// whose RTK positions equal cs2cs's and whose result records the name.
TEST_F(RtkRegistrationRun, TheOfflineStartConvertsThroughTheEpsgDatabase) {
  RtkCoordinateConversionPrivate::CapturedValues captured;
  captured.targetName = kUtmZone50;
  // Not a cloud, or a cloud without container: -2, the folder untouched.
  QFile marker(decode_ + QStringLiteral("/marker.txt"));
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.close();
  vkHObject notACloud(QStringLiteral("group"));
  EXPECT_EQ(run_.startCoordinateTransformation(&notACloud, nullptr, captured), -2);
  auto bare = sourceCloud(nullptr);
  EXPECT_EQ(run_.startCoordinateTransformation(bare.get(), nullptr, captured), -2);
  EXPECT_TRUE(marker.exists());

  // Names: found ones convert (the run then stops at the registered mark),
  // others and injected text give -1 with the table unchanged.
  const std::string epsg = std::string(std::getenv("QLX_BIN_DIR")) + "/share/algorithmConfiguration/EPSG_202304231058.db";
  const auto rows = [&] { return ql_test::runCommand({"sqlite3", epsg, "SELECT count(*) FROM epsg;"}).out; };
  const std::string rowsBefore = rows();
  struct Lookup {
    const char* name;
    int code;
  };
  for (const Lookup& l : {Lookup{"CGCS2000 / 3-degree Gauss-Kruger CM 117E", -3}, Lookup{"M'poraloko / UTM zone 32N", -3},
                          Lookup{"x' OR '1'='1", -1}, Lookup{"No such system", -1}}) {
    SCOPED_TRACE(l.name);
    captured.targetName = QString::fromUtf8(l.name);
    auto cloud = sourceCloud(container(true));
    EXPECT_EQ(run_.startCoordinateTransformation(cloud.get(), nullptr, captured), l.code);
  }
  EXPECT_EQ(rows(), rowsBefore);
  EXPECT_FALSE(QtMessageCapture::contains(QStringLiteral("QSqlQuery")));
  EXPECT_TRUE(QtMessageCapture::contains(QStringLiteral("Available drivers:")));

  // Without the EPSG database.
  QTemporaryDir empty;
  KT::Widgets::setAlgorithmConfigurationFolderForTesting(empty.path());
  captured.targetName = kUtmZone50;
  auto cloud = sourceCloud(container());
  EXPECT_EQ(run_.startCoordinateTransformation(cloud.get(), nullptr, captured), -1);
  EXPECT_TRUE(QtMessageCapture::contains(QStringLiteral("dbfile not find!")));
  KT::Widgets::setAlgorithmConfigurationFolderForTesting(QString::fromUtf8(std::getenv("QLX_BIN_DIR")) +
                                                         QStringLiteral("/share/algorithmConfiguration"));

  // The full run: fields 1 and 2 of the RTK text equal cs2cs of fields 5
  // and 4.
  cloud = sourceCloud(container());
  ASSERT_EQ(run_.startCoordinateTransformation(cloud.get(), nullptr, captured), 1)
      << QtMessageCapture::joined().toStdString();
  std::string name;
  ASSERT_TRUE(statusFlag(*cloud->getQldata(), "RTK_FUSION_COORDINATE", &name));
  EXPECT_EQ(name, kUtmZone50.toStdString());
  const QStringList rtk = readLines(temp_.filePath(QStringLiteral("kept-rtk.txt")));
  ASSERT_GE(rtk.size(), 50);
  std::string input;
  for (const QString& line : rtk) {
    const QStringList f = line.split(QLatin1Char(' '));
    // Latitude and longitude are held in radians.
    input += QString::number(f[5].toDouble() * 180 / M_PI, 'f', 12).toStdString() + " " +
             QString::number(f[4].toDouble() * 180 / M_PI, 'f', 12).toStdString() + "\n";
  }
  const QString in = temp_.filePath(QStringLiteral("lonlat.txt"));
  {
    std::ofstream o(in.toStdString());
    o << input;
  }
  const ql_test::CommandResult cs2cs = ql_test::runCommand(
      {"/bin/sh", "-c", "cs2cs -f %.6f +proj=longlat +datum=WGS84 +no_defs +to EPSG:32650 < \"$0\"", in.toStdString()});
  ASSERT_EQ(cs2cs.exitCode, 0) << cs2cs.err;
  std::istringstream lines(cs2cs.out);
  for (const QString& line : rtk) {
    double e = 0, n = 0, h = 0;
    lines >> e >> n >> h;
    const QStringList f = line.split(QLatin1Char(' '));
    EXPECT_NEAR(f[1].toDouble(), e, 0.001);
    EXPECT_NEAR(f[2].toDouble(), n, 0.001);
  }
}

// The start online, against the loopback coordinate service: the grid
// objects go without their place names, and a failing service gives -1.
TEST_F(RtkRegistrationRun, TheOnlineStartSendsTheParametersWithoutPlaceNames) {
  ::setenv("QLX_SETTINGS_FILE", "/nonexistent/product.conf", 1);
  ::setenv("QLX_COORDINATE_SERVICE_TOKEN", "QX7Z2K9A", 1);
  ql::platform::win::setInternetStateSource([] { return true; });
  RtkCoordinateConversionPrivate::CapturedValues captured;
  captured.targetName = kUtmZone50;
  captured.parameters = QJsonDocument::fromJson(R"({"projectionType":"UTM",
      "targetEllipse":{"equatorRadius":6378137,"reciprocalFlattening":298.257223563},
      "utmProjection":{"centralMeridian":117},
      "planeGridParams":{"_Continent":"Asia","_Region":"China","gridFile":"a.grd"},
      "geoidParams":{"_Region":"China"}})")
                            .object();
  for (const char* mode : {"ok", "500"}) {
    SCOPED_TRACE(mode);
    ql_test::CoordinateService service({"--token", "QX7Z2K9A", "--mode", mode});
    ASSERT_GT(service.port(), 0);
    ::setenv("QLX_WEB_SERVICE_BASE_URL", service.baseUrl().c_str(), 1);
    auto cloud = sourceCloud(container(true));
    EXPECT_EQ(run_.startCoordinateTransformation(cloud.get(), nullptr, captured),
              std::string(mode) == "ok" ? -3 : -1);
    const ql_test::CommandResult check = ql_test::runPythonCode(R"(
import json, sys
posts = [l for l in map(json.loads, open(sys.argv[1])) if l["method"] == "POST"]
assert posts, "no request"
for p in posts:
    param = json.loads(json.loads(p["body"])["coordinateParam"])
    assert "_Continent" not in json.dumps(param) and "_Region" not in json.dumps(param), param
    assert param["planeGridParams"] == {"gridFile": "a.grd"} and param["geoidParams"] == {}, param
print("ok")
)",
                                                                {service.logPath().string()});
    EXPECT_EQ(check.exitCode, 0) << check.err;
  }
  ::unsetenv("QLX_WEB_SERVICE_BASE_URL");
  ::unsetenv("QLX_COORDINATE_SERVICE_TOKEN");
}

// A ticked RTK file: a converted one ("*.target.qlxrkt") is used as it is,
// online or not, with no request and no conversion; another replaces the
// recording's RTK text. The target name, not ASCII here, is recorded.
TEST_F(RtkRegistrationRun, ATickedRtkFileGivesThePositions) {
  // A converted file made from a work folder's converted RTK text.
  prepareWorkFolder();
  const QString converted = temp_.filePath(QStringLiteral("b.target.qlxrkt"));
  get_rtk_encode_file_version_0(converted.toStdString(), part("rtk.txt").toStdString());
  const QStringList expected = readLines(part("rtk.txt"));
  ql::platform::win::setInternetStateSource([] { return true; });  // online, but no service address
  ::unsetenv("QLX_WEB_SERVICE_BASE_URL");
  RtkCoordinateConversionPrivate::CapturedValues captured;
  captured.targetName = QStringLiteral("北京 local grid");
  captured.useRtkFile = true;
  captured.rtkFilePath = converted;
  auto cloud = sourceCloud(container());
  ASSERT_EQ(run_.startCoordinateTransformation(cloud.get(), nullptr, captured), 1)
      << QtMessageCapture::joined().toStdString();
  std::string name;
  ASSERT_TRUE(statusFlag(*cloud->getQldata(), "RTK_FUSION_COORDINATE", &name));
  EXPECT_EQ(QString::fromStdString(name), captured.targetName);
  const QStringList used = readLines(temp_.filePath(QStringLiteral("kept-rtk.txt")));
  ASSERT_EQ(used.size(), expected.size());
  for (int i = 0; i < used.size(); ++i)
    for (int f = 1; f <= 3; ++f)
      EXPECT_NEAR(used[i].split(QLatin1Char(' '))[f].toDouble(), expected[i].split(QLatin1Char(' '))[f].toDouble(),
                  0.001);

  // A recording's RTK file replaces the RTK text before the conversion (the
  // run stops at the registered mark, leaving the folder to look at).
  ql::platform::win::setInternetStateSource([] { return false; });
  prepareWorkFolder();
  QStringList edited = readLines(part("rtk.txt"));
  QStringList first = edited.first().split(QLatin1Char(' '));
  first[4] = QString::number(first[4].toDouble() + 1e-7, 'g', 17);
  edited[0] = first.join(QLatin1Char(' '));
  const QString plain = temp_.filePath(QStringLiteral("edited.txt"));
  ASSERT_TRUE(writeLines(plain, edited));
  const QString recorded = temp_.filePath(QStringLiteral("c.qlxrtk"));
  get_rtk_encode_file_version_0(recorded.toStdString(), plain.toStdString());
  captured.targetName = kUtmZone50;
  captured.rtkFilePath = recorded;
  cloud = sourceCloud(container(true));
  EXPECT_EQ(run_.startCoordinateTransformation(cloud.get(), nullptr, captured), -3);
  const QStringList replaced = readLines(part("rtk.txt"));
  ASSERT_FALSE(replaced.isEmpty());
  EXPECT_NEAR(replaced.first().split(QLatin1Char(' '))[4].toDouble(), first[4].toDouble(), 1e-12);
}
