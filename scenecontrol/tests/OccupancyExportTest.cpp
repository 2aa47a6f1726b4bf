// The occupancy export from a project folder's config.yaml: the ground and
// scan slices (checked by a numpy oracle, occupancy_slice_oracle.py), the
// settings and their exceptions, and the image and map YAML (read by
// pnmfile and python3-yaml) against the converter's own output.
#include "GroundLevelling.h"
#include "OccupancySettings.h"
#include "SceneControlLabelled.h"
#include "SceneControlMessageCapture.h"
#include "scenecontrol/pointcloudcontrol.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkHObject.h"
#include "vkPointCloud.h"

#include "ql_pc_alg/Ply2Pgm.h"

#include <ql_test/RecordingTestSupport.h>
#include <ql_test/RunCommand.h>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using KT::SceneControl::VKHObjectControl;
namespace fs = std::filesystem;

// Scan frame of the labelled rooms: the floor at z = -1.5. The outlier
// passes keep every point, so the slices are plain z bands.
std::map<std::string, std::string> occSettings() {
  // A test changes single entries of this set. With scanner_height 1.5 the ground slice lies
  // around z = -1.5, and lidar_height 1.0 is counted up from there, so the scan slice lies around
  // -0.5. With tolerances of 0.1 the bands are -1.6 to -1.4 and -0.6 to -0.4.
  return {{"resolution", "0.05"}, {"voxel_size", "0.01"}, {"scanner_height", "1.5"}, {"scanner_tolerance", "0.1"}, {"lidar_height", "1.0"}, {"lidar_tolerance", "0.1"}, {"radius_filter_size_0", "0.1"}, {"radius_filter_threshold_0", "0"}, {"radius_filter_size_1", "0.4"}, {"radius_filter_threshold_1", "0"}, {"margin", "2.0"}, {"occ_threshold_size", "1"}, {"cvSize", "7"}, {"map_free_img_thre", "80"}};
}

std::string occYaml(const std::map<std::string, std::string>& settings) {
  std::string text;
  for (const auto& kv : settings)
    text += kv.first + ": " + kv.second + "\n";
  return text;
}

// A project folder with a non-ASCII name below a temporary folder.
struct OccProject {
  test_support::TempDir temp{"occupancy"};
  fs::path folder;
  explicit OccProject(const std::map<std::string, std::string>& settings = occSettings()) {
    folder = temp.path / fs::u8path(u8"测量 项目");
    fs::create_directories(folder);
    test_support::writeBytes((folder / "config.yaml").string(), occYaml(settings));
  }
  // The export takes the folder from the parentheses in a node's name, here that of the parent or
  // the grandparent. The path goes through UTF-8, which keeps its non-ASCII characters.
  QString name() const { return "Scan (" + QString::fromStdString(folder.u8string()) + ")"; }
};

// held (owned by parent) under parent (owned by grandparent).
struct OccTree {
  vkHObject grandparent;
  vkHObject* parent;
  vkPointCloud* held;
  // release() hands the cloud to the tree: parent frees held and grandparent frees parent, so a
  // test must not delete either pointer or use it after the tree is gone.
  OccTree(const QString& parentName, std::unique_ptr<vkPointCloud> cloud, const QString& grandparentName = "root")
      : grandparent(grandparentName), parent(new vkHObject(parentName)), held(cloud.release()) {
    grandparent.addChild(parent, vkHObject::DP_PARENT_OF_OTHER, -1);
    parent->addChild(held, vkHObject::DP_PARENT_OF_OTHER, -1);
  }
  // The node is a sibling of parent and not of held, and its name is the one the export gives its
  // ground slice. With several such nodes the last one added supplies the ground of the image, so
  // the order of calls matters.
  vkPointCloud* addGroundNode(std::unique_ptr<vkPointCloud> cloud) {
    cloud->setName("ground_cloud");
    vkPointCloud* c = cloud.release();
    grandparent.addChild(c, vkHObject::DP_PARENT_OF_OTHER, -1);
    return c;
  }
};

std::unique_ptr<vkPointCloud> occRooms(double tilt_deg, Eigen::Vector3d offset = Eigen::Vector3d::Zero()) {
  ql::survey::LabelledSceneOptions options;
  options.scene = "rooms";
  options.tilt_deg = tilt_deg;
  options.tilt_axis = 'x';
  options.offset = offset;
  return scenecontrol_test::labelledHostCloud(scenecontrol_test::labelledScene(options));
}

std::vector<std::vector<double>> occRows(const vkPointCloud& cloud) {
  std::vector<std::vector<double>> rows;
  for (unsigned i = 0; i < cloud.size(); ++i) {
    const CCVector3& p = *cloud.getPoint(i);
    rows.push_back({p.x, p.y, p.z});
  }
  return rows;
}

// The slices from ply2pgmCloud() belong to the caller and must be deleted. Clearing the vector
// leaves no dangling pointers in it.
void occReleaseClouds(std::vector<vkPointCloud*>& clouds) {
  for (vkPointCloud* c : clouds)
    delete c;
  clouds.clear();
}

TEST(OccupancyExport, SlicesMatchTheOracleInTheLevelledOrUnrotatedFrame) {
  struct Case {
    const char* name;
    double tilt_deg;
    double offsetZ_m;
    double shiftZ_m;  // global shift of the held cloud
    std::string scannerHeight, lidarHeight;
    // This is the z shift less scannerHeight: 0 - 1.5 = -1.5, 100 - 1.8 = 98.2 and 0 - 10 = -10.
    double groundHeight_m;  // what the export must slice at
    bool band;              // a ground band exists, so the cloud is levelled
  };
  // In the last case the ground band around -10 lies far below the floor and stays empty, while
  // 9.5 puts the scan slice at -10 + 9.5 = -0.5, still inside the rooms. The 3 degree tilt then
  // has to stay in the slice.
  const Case cases[] = {
      {"tilted 3 degrees", 3.0, 0.0, 0.0, "1.5", "1.0", -1.5, true},
      // shift z 100 and scanner_height 1.8: ground at 98.2 in stored z.
      {"shifted", 0.0, 99.7, 100.0, "1.8", "1.0", 98.2, true},
      {"no ground band", 3.0, 0.0, 0.0, "10", "9.5", -10.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = occSettings();
    settings["scanner_height"] = c.scannerHeight;
    settings["lidar_height"] = c.lidarHeight;
    OccProject project(settings);
    OccTree tree(project.name(), occRooms(c.tilt_deg, Eigen::Vector3d(0, 0, c.offsetZ_m)));
    tree.held->setGlobalShift(0.0, 0.0, c.shiftZ_m);

    scenecontrol_test::QtMessageCapture capture;
    VKHObjectControl control(tree.held);
    std::vector<vkPointCloud*> clouds = control.ply2pgmCloud();
    ASSERT_EQ(2u, clouds.size());
    EXPECT_EQ(1, capture.count("open YAML_FILE successfully"));
    EXPECT_EQ(1, capture.count("algorithm execution ends!"));
    EXPECT_EQ(QString("ground_cloud"), clouds[0]->getName());
    EXPECT_EQ(QString("scan_cloud"), clouds[1]->getName());
    for (vkPointCloud* slice : clouds) {
      EXPECT_EQ(0u, slice->getPointSize());
      EXPECT_EQ(tree.held->getGlobalShift(), slice->getGlobalShift());
      EXPECT_EQ(0u, slice->getChildrenNumber());
    }
    // Two clouds come back in each case; without a ground band the first is empty.
    EXPECT_EQ(c.band, clouds[0]->size() > 0);
    EXPECT_GT(clouds[1]->size(), 100u);

    // The rotation the export levels with: the fit of its ground band.
    Eigen::Matrix3f r = Eigen::Matrix3f::Identity();
    Ply2PgmConfig config = KT::SceneControl::occupancy::readOccupancySettings(YAML::Load(occYaml(settings)));
    // The ground height depends on the cloud's global shift, which the settings do not hold, so it
    // is set here for the band to be cut at the same height.
    config.ground_height = c.groundHeight_m;
    Ply2Pgm converter;
    converter.setConfig(config);
    const auto points = KT::SceneControl::PointCloudControl(tree.held).convertXyzPointCloud(false);
    const auto band = converter.extractGroundPlaneCloud(points);
    ASSERT_EQ(c.band, band != nullptr);
    // Without a band r stays the identity, and the oracle then checks the slices in the unrotated
    // frame.
    if (band) {
      testing::internal::CaptureStdout();
      r = KT::SceneControl::levelling::levellingTransform(band, 0.2f, 1000).linear();
      testing::internal::GetCapturedStdout();
      // The angle of the axis-angle form is the whole turn about whatever axis, so it compares
      // directly with the scene's tilt.
      const double turn_deg = Eigen::AngleAxisd(r.cast<double>()).angle() * 180.0 / 3.14159265358979323846;
      // The fit at 0.2 m takes in the feet of the walls, which lean it by a
      // few tenths of a degree at most.
      EXPECT_NEAR(c.tilt_deg, turn_deg, 0.25);
    }
    std::string rotation;
    for (int i = 0; i < 9; ++i) {
      char buf[40];
      // The matrix goes out row by row: i = 5 is r(1, 2). Nine significant digits are enough to
      // give back the same float.
      std::snprintf(buf, sizeof buf, "%s%.9g", i ? "," : "", static_cast<double>(r(i / 3, i % 3)));
      rotation += buf;
    }
    // The limits are narrowed to float before printing, so that the oracle cuts at the values a
    // float comparison would see: 98.2 - 0.1 becomes 98.099998.
    auto limit = [](double v) { return std::to_string(static_cast<double>(static_cast<float>(v))); };
    const double g = c.groundHeight_m, s = c.groundHeight_m + std::stod(c.lidarHeight);
    scenecontrol_test::writeRows(project.temp.file("held.f64"), occRows(*tree.held));
    scenecontrol_test::writeRows(project.temp.file("ground.f64"), occRows(*clouds[0]));
    scenecontrol_test::writeRows(project.temp.file("scan.f64"), occRows(*clouds[1]));
    const ql_test::CommandResult oracle = ql_test::runPython(
        scenecontrol_test::testsDir() + "/occupancy_slice_oracle.py",
        {project.temp.file("held.f64"), rotation, limit(g - 0.1), limit(g + 0.1), limit(s - 0.1), limit(s + 0.1),
         project.temp.file("ground.f64"), project.temp.file("scan.f64")});
    std::printf("%s slices: %s", c.name, oracle.out.c_str());
    EXPECT_EQ(0, oracle.exitCode) << oracle.out << oracle.err;
    occReleaseClouds(clouds);
  }
}

TEST(OccupancyExport, NoProjectFolderGivesNothingAndNoMessage) {
  OccProject project;
  // The names have no parentheses, a folder that does not exist, and empty parentheses. Both calls
  // stay silent for them, unlike the null object and the absent settings file further down, which
  // do give a message.
  const QString names[] = {"Scan", "Scan (" + QString::fromStdString(project.temp.file("missing")) + ")", "Scan ()"};
  for (const QString& name : names) {
    OccTree tree(name, occRooms(0.0));
    scenecontrol_test::QtMessageCapture capture;
    VKHObjectControl control(tree.held);
    EXPECT_TRUE(control.ply2pgmCloud().empty()) << name.toStdString();
    EXPECT_TRUE(capture.entries().empty()) << name.toStdString();
    control.outputPGMinfo();
    EXPECT_TRUE(capture.entries().empty()) << name.toStdString();
  }
  EXPECT_FALSE(fs::exists(project.folder / "test_map_2.pgm"));

  scenecontrol_test::QtMessageCapture capture;
  VKHObjectControl nothing(nullptr);
  EXPECT_TRUE(nothing.ply2pgmCloud().empty());
  nothing.outputPGMinfo();
  // A parent without a parent of its own.
  vkHObject lone(project.name());
  auto* loneCloud = new vkPointCloud("scan");
  lone.addChild(loneCloud, vkHObject::DP_PARENT_OF_OTHER, -1);
  VKHObjectControl(loneCloud).outputPGMinfo();
  // The two calls on a null object and the one on a cloud without a grandparent add up to three
  // messages.
  EXPECT_EQ(3, capture.count("error nullptr"));
  EXPECT_FALSE(fs::exists(project.folder / "test_map_2.pgm"));
  // A folder without its settings file.
  fs::remove(project.folder / "config.yaml");
  OccTree tree(project.name(), occRooms(0.0));
  capture.clear();
  // The folder still exists, so the export gets as far as opening the file and reports the
  // failure; a missing folder, above, gives no message.
  EXPECT_TRUE(VKHObjectControl(tree.held).ply2pgmCloud().empty());
  EXPECT_EQ(1, capture.count("could not open YAML_FILE"));
}

TEST(OccupancyExport, MissingSettingThrowsAndMakesNoCloud) {
  auto settings = occSettings();
  settings.erase("cvSize");
  OccProject project(settings);
  OccTree tree(project.name(), occRooms(0.0));
  VKHObjectControl control(tree.held);
  EXPECT_THROW(control.ply2pgmCloud(), YAML::Exception);
  EXPECT_THROW(control.outputPGMinfo(), YAML::Exception);
  EXPECT_FALSE(fs::exists(project.folder / "test_map_2.pgm"));
  // held is still the only child, so the failed calls left nothing behind under the parent.
  EXPECT_EQ(1u, tree.parent->getChildrenNumber());
}

TEST(OccupancyExport, FreeThresholdReadsAsAnEightBitNumber) {
  struct Case {
    const char* value;
    int expected;  // -1: the general exception
  };
  // 0 and 255 are the ends of the eight-bit range; 300 and -1 lie outside it and dark is no
  // number. A silent wrap-around would read 300 as 44 and -1 as 255, which is why both must be
  // refused.
  const Case cases[] = {{"80", 80}, {"0", 0}, {"255", 255}, {"300", -1}, {"-1", -1}, {"dark", -1}};
  for (const Case& c : cases) {
    auto settings = occSettings();
    settings["map_free_img_thre"] = c.value;
    const YAML::Node node = YAML::Load(occYaml(settings));
    if (c.expected >= 0) {
      EXPECT_EQ(c.expected, KT::SceneControl::occupancy::readOccupancySettings(node).map_free_img_thre) << c.value;
      continue;
    }
    try {
      KT::SceneControl::occupancy::readOccupancySettings(node);
      ADD_FAILURE() << c.value << " was read";
    } catch (const YAML::Exception& e) {
      // The handler also accepts classes derived from YAML::Exception, so the exact type is
      // compared here.
      EXPECT_TRUE(typeid(e) == typeid(YAML::Exception)) << typeid(e).name();
      EXPECT_EQ(0u, e.msg.find("Failed to parse YAML tag 'map_free_img_thre' for reason: ")) << e.msg;
      EXPECT_GT(e.msg.size(), std::string("Failed to parse YAML tag 'map_free_img_thre' for reason: ").size());
      EXPECT_FALSE(e.mark.is_null()) << c.value;
    }
  }
  // The same through the export: the exception reaches the caller.
  auto settings = occSettings();
  settings["map_free_img_thre"] = "300";
  OccProject project(settings);
  OccTree tree(project.name(), occRooms(0.0));
  EXPECT_THROW(VKHObjectControl(tree.held).ply2pgmCloud(), YAML::Exception);
}

// cloneThis() is called through a const_cast so that a const cloud can be copied; the caller owns
// the copy.
std::unique_ptr<vkPointCloud> occCopy(const vkPointCloud& cloud) { return std::unique_ptr<vkPointCloud>(
    const_cast<vkPointCloud&>(cloud).cloneThis()); }

// What the converter writes for these clouds with the project's settings.
std::string occReference(const vkPointCloud& scan, const vkPointCloud* ground, const fs::path& folder) {
  Ply2Pgm converter;
  converter.setConfig(KT::SceneControl::occupancy::readOccupancySettings(
      YAML::Load(test_support::readBytes((folder / "config.yaml").string()))));
  std::unique_ptr<vkPointCloud> s = occCopy(scan);
  // Without a ground cloud the converter gets an empty cloud and not a null pointer. The temporary
  // copy lives to the end of this statement, long enough for the conversion.
  auto groundPoints = ground ? KT::SceneControl::PointCloudControl(occCopy(*ground).get()).convertXyzPointCloud(true)
                             : pcl::PointCloud<pcl::PointXYZ>::Ptr(new pcl::PointCloud<pcl::PointXYZ>);
  // The reference goes beside the project folder, so it cannot overwrite or stand in for the
  // export's test_map_2 files. The path has no ending because the image is read back with .pgm
  // added to it.
  const fs::path ref = folder.parent_path() / "reference";
  testing::internal::CaptureStdout();
  converter.outputPGM(KT::SceneControl::PointCloudControl(s.get()).convertXyzPointCloud(true), groundPoints,
                      ref.string());
  testing::internal::GetCapturedStdout();
  return test_support::readBytes(ref.string() + ".pgm");
}

TEST(OccupancyExport, ImageFromTheScanAndTheLastGroundCloud) {
  OccProject project;
  // Scan slice and ground slice of the rooms, made by the export itself.
  OccTree source(project.name(), occRooms(0.0));
  std::vector<vkPointCloud*> slices = VKHObjectControl(source.held).ply2pgmCloud();
  ASSERT_EQ(2u, slices.size());
  std::unique_ptr<vkPointCloud> groundSlice(slices[0]), scanSlice(slices[1]);

  struct Case {
    const char* name;
    bool parentHasFolder;
    int groundNodes;  // 0, 1 or 2 (the first one empty of points near the scan)
  };
  const Case cases[] = {
      {"two ground nodes", true, 2},
      {"no ground node", true, 0},
      {"folder on the grandparent only", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folderName = project.name();
    // When the parent's name holds no folder the grandparent's is used; the third case puts it
    // there alone.
    OccTree tree(c.parentHasFolder ? folderName : QString("Scan"), occCopy(*scanSlice),
                 c.parentHasFolder ? QString("root") : folderName);
    const vkPointCloud* used = nullptr;
    // This node is added before the real slice: the export is expected to pass over it and use the
    // later one.
    if (c.groundNodes >= 2) {
      std::unique_ptr<vkPointCloud> first = occCopy(*groundSlice);
      first->clear();
      first->addPoint(CCVector3(0.0f, 0.0f, -1.5f));
      tree.addGroundNode(std::move(first));
    }
    if (c.groundNodes >= 1)
      used = tree.addGroundNode(occCopy(*groundSlice));
    // The cases share one folder. Without removing the files of the case before, the checks for
    // existence would pass on old output.
    fs::remove(project.folder / "test_map_2.pgm");
    fs::remove(project.folder / "test_map_2.yaml");
    testing::internal::CaptureStdout();
    VKHObjectControl(tree.held).outputPGMinfo();
    testing::internal::GetCapturedStdout();
    const std::string pgm = (project.folder / "test_map_2.pgm").string();
    const std::string yaml = (project.folder / "test_map_2.yaml").string();
    ASSERT_TRUE(fs::exists(pgm));
    ASSERT_TRUE(fs::exists(yaml));
    EXPECT_EQ(occReference(*scanSlice, used, project.folder), test_support::readBytes(pgm));

    const ql_test::CommandResult pnm = ql_test::runCommand({"pnmfile", pgm});
    EXPECT_EQ(0, pnm.exitCode) << pnm.err;
    EXPECT_NE(std::string::npos, pnm.out.find("PGM")) << pnm.out;
    // The map file must load in a YAML reader, name an image and give an origin of three values.
    // Its resolution must be the 0.05 of occSettings().
    const ql_test::CommandResult map = ql_test::runPythonCode(
        "import sys, yaml\nm = yaml.safe_load(open(sys.argv[1]))\n"
        "assert m['image'] and len(m['origin']) == 3 and m['resolution'] == 0.05\nprint('ok')\n",
        {yaml});
    EXPECT_EQ(0, map.exitCode) << map.err;
  }
  // Free cells come from the ground cloud: with none the image differs.
  EXPECT_NE(occReference(*scanSlice, groundSlice.get(), project.folder),
            occReference(*scanSlice, nullptr, project.folder));
}

}  // namespace
