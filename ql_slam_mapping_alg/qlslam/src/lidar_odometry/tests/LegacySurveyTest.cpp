// Legacy surveys of the generator (qlx_survey generate --legacy) against the
// legacy run's own readers: the parameter load takes the survey's project
// folder as it is, python3-yaml finds every key with the type the load
// expects, and the frames the standard decoder makes from the recording land
// on the scene once taken into the body by the legacy mounting.
#include <gtest/gtest.h>

#include <pcl/io/pcd_io.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QlslamMessageCapture.h"
#include "QlslamParamFixture.h"
#include "config/ParamServer.h"
#include "input/qlslam_records.h"
#include "ql_fileworker/Qlslam_data_tool.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"
#include "survey_synth/GenerateCommand.h"
#include "survey_synth/LegacySurvey.h"
#include "survey_synth/Metrics.h"
#include "survey_synth/Scene.h"
#include "survey_synth/Truth.h"

namespace legacysurvey_test {

// A legacy survey of the given head into folder (the generator's defaults:
// 30 s through the rooms, seed 1); the return code of the command.
int legacyGenerate(const std::string& folder, const std::string& lidar, std::string* printed) {
  std::ostringstream out, err;
  const int rc = ql::survey::runGenerateCommand(
      {"--out", folder, "--legacy", "--model", "M2", "--lidar", lidar, "--truth-spacing", "0", "--threads", "3"}, out,
      err);
  if (printed) *printed = out.str() + err.str();
  return rc;
}

// The recording split into the legacy temporary folder, as the run's
// conversion thread does first.
bool legacySplit(const std::string& legacy_dir) {
  ql::fileworker::Qlslam_data_tool tool;
  return tool.decode("survey", legacy_dir + "temp/", legacy_dir + "temp/");
}

const char* kindName(qlslam_test::ValueKind kind) {
  switch (kind) {
    case qlslam_test::ValueKind::Int: return "int";
    case qlslam_test::ValueKind::Float:
    case qlslam_test::ValueKind::Double: return "float";
    case qlslam_test::ValueKind::Bool: return "bool";
    case qlslam_test::ValueKind::List3: return "list3";
    case qlslam_test::ValueKind::List9: return "list9";
  }
  return "?";
}

// Checks with python3-yaml that every named key is present with its kind;
// prints one line per fault and "ok" when there is none.
std::string legacyYamlKinds(const std::filesystem::path& scratch, const std::string& yaml_path,
                            const std::vector<std::pair<std::string, std::string>>& keys) {
  const std::filesystem::path listing = scratch / "kinds.txt";
  std::ofstream list(listing, std::ios::binary);
  for (const auto& [name, kind] : keys) list << name << " " << kind << "\n";
  list.close();
  const char* code = R"(import sys, yaml
with open(sys.argv[1], encoding='utf-8') as f:
    doc = yaml.safe_load(f)
faults = []
for line in open(sys.argv[2], encoding='utf-8'):
    name, kind = line.split()
    if name not in doc:
        faults.append('missing ' + name); continue
    v = doc[name]
    ok = {'int': lambda v: type(v) is int, 'float': lambda v: type(v) is float,
          'bool': lambda v: type(v) is bool, 'text': lambda v: type(v) is str,
          'list3': lambda v: type(v) is list and len(v) >= 3 and all(type(x) is float for x in v),
          'list9': lambda v: type(v) is list and len(v) >= 9 and all(type(x) is float for x in v)}[kind](v)
    if not ok: faults.append('%s is %r, not %s' % (name, v, kind))
print('\n'.join(faults) if faults else 'ok')
)";
  const ql_test::CommandResult r = ql_test::runPythonCode(code, {yaml_path, listing.string()});
  return r.exitCode == 0 ? r.out : r.out + r.err;
}

}  // namespace legacysurvey_test

// Both heads: the project folder loads in place, and the files hold every key
// with the type the load reads it as.
TEST(LegacySurvey, ProjectFolderLoadsThroughTheParameterRecordWithEveryKeyTyped) {
  namespace lt = legacysurvey_test;
  using ql::qlslam_mapper::ParamServer;
  test_support::TempDir dir("legacy_survey");
  struct Case {
    const char* lidar;
    int lines;  // after the split: the status file's "XT32" forces 32
  };
  for (const Case c : {Case{"XT16", 16}, Case{"XT32", 32}}) {
    SCOPED_TRACE(c.lidar);
    const std::string folder = dir.str() + "/" + c.lidar;
    std::string printed;
    ASSERT_EQ(lt::legacyGenerate(folder, c.lidar, &printed), 0) << printed;
    const std::string legacy = folder + "/legacy/";
    EXPECT_NE(printed.find("legacy: " + legacy + "\n"), std::string::npos) << printed;
    for (const char* name : {"mapconfig.yaml", "qlslam.yaml", "control_points.txt", "temp/survey.qlslam"})
      EXPECT_TRUE(std::filesystem::is_regular_file(legacy + name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(legacy + "result"));

    std::vector<std::pair<std::string, std::string>> tuning;
    for (const qlslam_test::TuningKey& k : qlslam_test::tuningKeys()) tuning.emplace_back(k.name, lt::kindName(k.kind));
    EXPECT_EQ(lt::legacyYamlKinds(dir.path, legacy + "qlslam.yaml", tuning), "ok\n");
    const std::vector<std::pair<std::string, std::string>> task = {
        {"project_name", "text"}, {"project_savePath", "text"}, {"qlslam_filename", "text"}, {"project_tempPath", "text"}, {"slam_mode", "int"}, {"total_pcdNum", "int"}, {"reconstruction_scope_max", "float"}, {"reconstruction_scope_min", "float"}, {"qlslamfilepath", "text"}, {"correctionfilepath", "text"}, {"gpsEnableFlag", "bool"}, {"gpsSmoothEnableFlag", "bool"}, {"ControlEnableFlag", "bool"}, {"ControlFilePath", "text"}};
    EXPECT_EQ(lt::legacyYamlKinds(dir.path, legacy + "mapconfig.yaml", task), "ok\n");

    ASSERT_TRUE(lt::legacySplit(legacy));
    ParamServer::releaseInstance();
    ParamServer& p = *ParamServer::instance();
    {
      qlslam_test::QlslamMessageCapture quiet;
      ASSERT_NO_THROW(p.loadParams(legacy));
    }
    EXPECT_EQ(p.N_SCAN, c.lines);
    EXPECT_EQ(p.Horizon_SCAN, 2000);
    EXPECT_EQ(p.project_tempPath, legacy + "temp/");
    EXPECT_EQ(p.project_savePath, legacy + "result/");
    EXPECT_EQ(p.qlslamfilepath, legacy);
    EXPECT_EQ(p.ControlFilePath, legacy + "control_points.txt");
    EXPECT_TRUE(p.ControlEnableFlag);
    EXPECT_TRUE(p.gpsEnableFlag);
    EXPECT_EQ(p.slam_mode, 2);
    EXPECT_EQ(p.reconstruction_scope_min, 1.0f);
    EXPECT_EQ(p.reconstruction_scope_max, 30.0f);
    EXPECT_EQ(p.imuGravity, 9.80665f);
    EXPECT_EQ(p.lbRotation, ql::survey::legacyLidarRotation());
    EXPECT_EQ(p.lbTranslation, Eigen::Vector3d(0.02, 0.0, 0.12));
    EXPECT_EQ(p.gpsAntennaXyz, Eigen::Vector3d::Zero());
    EXPECT_EQ(p.extLPTrans, Eigen::Vector3d::Zero());
    ParamServer::releaseInstance();
  }
}

// Independently of the run: every point of the frames the standard decoder
// converts, taken into the body by the legacy mounting and placed by the
// true body pose at its own time, lies on the scene.
TEST(LegacySurvey, DecodedFramesThroughTheLegacyMountingLieOnTheScene) {
  namespace lt = legacysurvey_test;
  test_support::TempDir dir("legacy_mounting");
  ql::survey::SceneOptions so;
  so.preset = "rooms";
  so.seed = 1;
  so.duration_s = 30.0;
  const auto scene = ql::survey::Scene::create(so);
  ASSERT_TRUE(scene);
  const Eigen::Matrix3d r_fix = ql::survey::legacyLidarRotation();
  const Eigen::Vector3d t_fix(0.02, 0.0, 0.12);
  struct Case {
    const char* lidar;
    const char* lines;  // the conversion's line count, as the run hands it on
    std::uint16_t rings;
  };
  for (const Case c : {Case{"XT16", "16", 16}, Case{"XT32", "32", 32}}) {
    SCOPED_TRACE(c.lidar);
    const std::string folder = dir.str() + "/" + c.lidar;
    std::string printed;
    ASSERT_EQ(lt::legacyGenerate(folder, c.lidar, &printed), 0) << printed;
    const std::string legacy = folder + "/legacy/";
    ASSERT_TRUE(lt::legacySplit(legacy));
    const std::string frames = legacy + "temp/pcd/";
    std::filesystem::create_directories(frames);
    ql::fileworker::Qlslam_data_tool tool;
    tool.indexReset();
    tool.setPcdPath(frames);
    {
      qlslam_test::QlslamMessageCapture quiet;
      EXPECT_EQ(tool.pcap2pcd(legacy + "temp/post_data.lidar.pcap", legacy, legacy + "temp/correction.csv", c.lines),
                1);
    }

    const auto truth = ql::survey::readTrajectoryText(std::filesystem::u8path(folder + "/truth/trajectory.txt"));
    ASSERT_TRUE(truth);
    std::vector<Eigen::Vector3d> world, unturned;
    std::size_t frame_count = 0;
    std::uint16_t max_ring = 0;
    for (int n = 1; std::filesystem::exists(frames + std::to_string(n) + ".pcd"); ++n) {
      ++frame_count;
      if (n % 20 != 5) continue;  // every twentieth frame
      pcl::PointCloud<ql::qlslam_mapper::PointXYZIRT> cloud;
      ASSERT_EQ(pcl::io::loadPCDFile(frames + std::to_string(n) + ".pcd", cloud), 0) << n;
      for (const auto& q : cloud.points) {
        max_ring = std::max(max_ring, q.ring);
        ql::survey::Pose body;
        if (!ql::survey::interpolatePose(*truth, q.timestamp, &body)) continue;
        const Eigen::Vector3d p(q.x, q.y, q.z);
        world.push_back(body.isometry() * (r_fix * p + t_fix));
        // The standard M2 mounting (LiDAR axes along the body's), for contrast.
        if (world.size() % 50 == 0) unturned.push_back(body.isometry() * (p + t_fix));
      }
    }
    EXPECT_GE(frame_count, 290u);
    EXPECT_EQ(max_ring + 1, c.rings);
    ASSERT_GT(world.size(), 100000u);

    const ql::survey::CloudDistanceResult d = ql::survey::cloudToSceneDistance(*scene, world);
    std::printf("legacy mounting %s: %zu points, distance to the scene p50 %.4f m, p99 %.4f m, max %.4f m\n", c.lidar,
                d.count, d.p50_m, d.p99_m, d.max_m);
    EXPECT_LT(d.p99_m, 0.02);
    EXPECT_EQ(d.count, world.size());
    EXPECT_GT(ql::survey::cloudToSceneDistance(*scene, unturned).p50_m, 0.2);
    std::filesystem::remove_all(folder);
  }
}
