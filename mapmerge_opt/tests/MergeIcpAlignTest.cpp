// The host-cloud ICP alignment stage after loading: generated data sets of
// one site, one of them moved, and the stage's edges.
#include "MergeRunTestSupport.h"

#include "VKCoreLib/GenericProgressCallback.h"
#include "ql_test/SpdlogCapture.h"
#include "survey_synth/ResultsGenerator.h"
#include "vkhost_testkit/LogCapture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

namespace {

namespace fs = std::filesystem;
using merge_test::makeCloud;
using merge_test::ScratchDir;
using merge_test::Stages;

// Answers every cancel query with false after calling `onQuery`: the cloud
// files ask before every 1 MiB block they move.
struct QuerySpy : VKCoreLib::GenericProgressCallback {
  std::function<void()> onQuery;
  unsigned queries = 0;
  void update(float) override {}
  bool isCancelRequested() override {
    ++queries;
    onQuery();
    return false;
  }
};

// A stage run over data sets whose map cloud files and poses are given
// directly, or loaded from generated results.
struct AlignRun {
  ScratchDir dir{"icp_align"};
  mapmerge_opt merge;
  std::vector<std::unique_ptr<Qldata_pack>> packs;

  EachData& add() {
    const std::size_t i = merge.each_data.size();
    EachData d;
    d.index = static_cast<int>(i);
    const fs::path folder = dir.file("set" + std::to_string(i));
    fs::create_directories(folder);
    d.data_path = folder.wstring();
    merge.each_data.push_back(d);
    merge.data_num = static_cast<int>(merge.each_data.size());
    return merge.each_data.back();
  }
  // The data sets' LAS maps and containers, loaded by the loading stage.
  int load(const ql::survey::ResultsSummary& results, int count) {
    merge.source_type = 2;
    merge.input_transform_method = OTHERS;
    for (int i = 0; i < count; ++i) {
      const auto& set = results.sets[static_cast<std::size_t>(i)];
      const fs::path work = dir.file("work" + std::to_string(i));
      fs::create_directories(work);
      packs.push_back(std::make_unique<Qldata_pack>());
      packs.back()->reload_data_from_qldata_file(ql::common::pathToWide(fs::u8path(set.qldata_path)), work.wstring());
      EachData& d = add();
      d.pack = packs.back().get();
      d.cloud_path_name = ql::common::pathToWide(fs::u8path(set.las_path));
    }
    return Stages::get_each_data(merge);
  }
  fs::path mapFile(std::size_t i) const { return dir.file("set" + std::to_string(i)) / "map.pcd"; }
  MergeCloud map(std::size_t i) {
    MergeCloud c;
    EXPECT_EQ(merge.load_cloud(mapFile(i).wstring(), c), 1) << i;
    return c;
  }
  void save(std::size_t i, MergeCloud cloud) { ASSERT_EQ(merge.save_cloud(mapFile(i).wstring(), cloud, 999), 1); }
  // Moves data set i's map cloud file and poses by t.
  void move(std::size_t i, const Eigen::Isometry3d& t) {
    MergeCloud c = map(i);
    for (auto& p : c.points) {
      const Eigen::Vector3d q = t * Eigen::Vector3d(p.x, p.y, p.z);
      p.x = static_cast<float>(q.x());
      p.y = static_cast<float>(q.y());
      p.z = static_cast<float>(q.z());
    }
    save(i, c);
    for (Eigen::Matrix4d& pose : merge.each_data[i].lidar_poses) pose = t.matrix() * pose;
  }
  int loadedClouds() const {
    int n = 0;
    for (const EachData& d : merge.each_data) n += d.cloud && !d.cloud->empty() ? 1 : 0;
    return n;
  }
  int align() { return Stages::icp_align(merge); }
};

// 0.3 m and 2 degrees about an axis through the cloud's centre.
Eigen::Isometry3d displacement(const MergeCloud& cloud) {
  Eigen::Vector3d centre = Eigen::Vector3d::Zero();
  for (const auto& p : cloud.points) centre += Eigen::Vector3d(p.x, p.y, p.z);
  centre /= static_cast<double>(cloud.size());
  const Eigen::Matrix3d r =
      Eigen::AngleAxisd(2.0 * M_PI / 180.0, Eigen::Vector3d(0.1, 0.2, 1.0).normalized()).toRotationMatrix();
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = r;
  t.translation() = centre - r * centre + 0.3 * Eigen::Vector3d(2.0, -2.0, 1.0).normalized();
  return t;
}

double angleDeg(const Eigen::Matrix3d& r) { return Eigen::AngleAxisd(r).angle() * 180.0 / M_PI; }

struct PoseError {
  double m = 0.0;
  double deg = 0.0;
};

// The worst position and rotation error of the poses against the truth.
PoseError worstPoseError(const std::vector<Eigen::Matrix4d>& poses, const std::vector<Eigen::Matrix4d>& truth) {
  PoseError worst;
  EXPECT_EQ(poses.size(), truth.size());
  for (std::size_t k = 0; k < std::min(poses.size(), truth.size()); ++k) {
    worst.m = std::max(worst.m, (poses[k].topRightCorner<3, 1>() - truth[k].topRightCorner<3, 1>()).norm());
    worst.deg = std::max(worst.deg,
                         angleDeg(poses[k].topLeftCorner<3, 3>() * truth[k].topLeftCorner<3, 3>().transpose()));
  }
  return worst;
}

// The second of two loaded data sets, moved away from the truth by one
// displacement after another (each time from the truth), and aligned.
struct DisplacementBench {
  AlignRun run;
  MergeCloud truth;
  std::vector<Eigen::Matrix4d> truth_poses;
  Eigen::Vector3d centre = Eigen::Vector3d::Zero();

  explicit DisplacementBench(const ql::survey::ResultsSummary& results) {
    EXPECT_EQ(run.load(results, 2), 1);
    truth = run.map(1);
    truth_poses = run.merge.each_data[1].lidar_poses;
    for (const auto& p : truth.points) centre += Eigen::Vector3d(p.x, p.y, p.z);
    centre /= static_cast<double>(std::max<std::size_t>(truth.size(), 1));
  }
  // A shift and a turn about the vertical through the cloud's centre.
  PoseError align(const Eigen::Vector3d& shift, double yaw_deg) {
    run.save(1, truth);
    run.merge.each_data[1].lidar_poses = truth_poses;
    Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
    t.linear() = Eigen::AngleAxisd(yaw_deg * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    t.translation() = centre - t.linear() * centre + shift;
    run.move(1, t);
    EXPECT_EQ(run.align(), 1);
    return worstPoseError(run.merge.each_data[1].lidar_poses, truth_poses);
  }
};

// Data sets of one walk through the rooms, in one frame, each span
// overlapping the one before it.
std::unique_ptr<ql::survey::ResultsSummary> generateWalk(const fs::path& folder, ql::survey::DeviceModel device,
                                                         std::vector<ql::survey::ResultsSpan> spans) {
  ql::survey::ResultsOptions o;
  o.output_dir = folder.u8string();
  o.device = device;
  o.frame = ql::survey::ResultsFrame::Geo;
  o.geo_offset = Eigen::Vector3d::Zero();
  o.seed = 5;
  o.spans = std::move(spans);
  o.points_per_frame = 1500;
  o.threads = 2;
  auto results = std::make_unique<ql::survey::ResultsSummary>();
  std::string error;
  EXPECT_TRUE(ql::survey::generateResults(o, results.get(), &error)) << error;
  return results;
}

// Three K7 data sets and two M2 data sets of the walk.
class MergeIcpAlignGenerated : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<ScratchDir>("icp_results");
    results_ = generateWalk(dir_->file("k7"), ql::survey::DeviceModel::K7, {{0.0, 14.0}, {8.0, 22.0}, {16.0, 30.0}});
    m2_results_ = generateWalk(dir_->file("m2"), ql::survey::DeviceModel::M2, {{0.0, 14.0}, {8.0, 22.0}});
  }
  static void TearDownTestSuite() {
    results_.reset();
    m2_results_.reset();
    dir_.reset();
  }
  static std::unique_ptr<ScratchDir> dir_;
  static std::unique_ptr<ql::survey::ResultsSummary> results_;
  static std::unique_ptr<ql::survey::ResultsSummary> m2_results_;
};
std::unique_ptr<ScratchDir> MergeIcpAlignGenerated::dir_;
std::unique_ptr<ql::survey::ResultsSummary> MergeIcpAlignGenerated::results_;
std::unique_ptr<ql::survey::ResultsSummary> MergeIcpAlignGenerated::m2_results_;

// The second data set, moved by 0.3 m / 2 degrees, returns to the truth; the
// third follows the first two. At most two clouds are in memory at any
// cloud-file block, none afterwards, and the first data set's file is never
// written.
TEST_F(MergeIcpAlignGenerated, MovedDataSetReturnsToTheTruth) {
  AlignRun run;
  ASSERT_EQ(run.load(*results_, 3), 1);
  std::vector<MergeCloud> truth_clouds;
  std::vector<std::vector<Eigen::Matrix4d>> truth_poses;
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_FALSE(run.merge.each_data[i].global_shift_flag);
    truth_clouds.push_back(run.map(i));
    truth_poses.push_back(run.merge.each_data[i].lidar_poses);
  }
  run.move(1, displacement(truth_clouds[1]));
  const std::string first_file = test_support::readBytes(run.mapFile(0).string());

  QuerySpy spy;
  int most_loaded = 0;
  spy.onQuery = [&] { most_loaded = std::max(most_loaded, run.loadedClouds()); };
  run.merge.progress_callback = &spy;
  ql_test::SpdlogCapture log;
  vkhost_testkit::LogCapture host_log;
  ASSERT_EQ(run.align(), 1);
  EXPECT_GT(spy.queries, 10u);
  EXPECT_EQ(most_loaded, 2);
  EXPECT_EQ(run.loadedClouds(), 0);
  for (const auto& d : run.merge.each_data) EXPECT_TRUE(d.cloud && d.cloud->empty());
  EXPECT_EQ(log.countLine("icp transform each_data[1]"), 1);
  EXPECT_GE(log.countLine("icp transform each_data[2]"), 1);
  EXPECT_EQ(test_support::readBytes(run.mapFile(0).string()), first_file);
  EXPECT_FALSE(host_log.contains("[ICP][Partial overlap]", vkLog::LOG_STANDARD)) << "the stage's ratio is 0.99";

  for (std::size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& poses = run.merge.each_data[i].lidar_poses;
    ASSERT_EQ(poses.size(), truth_poses[i].size());
    for (const Eigen::Matrix4d& pose : poses) ASSERT_NEAR(pose(3, 3), 1.0, 0.0);
    const PoseError worst = worstPoseError(poses, truth_poses[i]);
    EXPECT_LT(worst.m, 0.03);
    EXPECT_LT(worst.deg, 0.2);
    std::cout << "data set " << i << ": worst pose error " << worst.m * 100.0 << " cm, " << worst.deg << " deg\n";

    // The map moved with the poses: one rigid error of both.
    const Eigen::Matrix4d error = poses[0] * truth_poses[i][0].inverse();
    const MergeCloud cloud = run.map(i);
    ASSERT_EQ(cloud.size(), truth_clouds[i].size());
    double worst_point = 0.0;
    for (std::size_t k = 0; k < cloud.size(); ++k) {
      const auto& t = truth_clouds[i][k];
      ASSERT_EQ(cloud[k].label, t.label);
      const Eigen::Vector4d expected = error * Eigen::Vector4d(t.x, t.y, t.z, 1.0);
      worst_point = std::max(worst_point, (expected.head<3>() - Eigen::Vector3d(cloud[k].x, cloud[k].y, cloud[k].z)).norm());
    }
    EXPECT_LT(worst_point, 1e-3);
  }
}

// Displacements of the same size in other directions, on both device
// models: 0.3 m along an axis, with or without a 2 degree turn; slides along
// walls and floors that few pairs carry must still come back.
TEST_F(MergeIcpAlignGenerated, DisplacementsOfThatSizeReturnToTheTruth) {
  struct Case {
    const char* name;
    Eigen::Vector3d shift;
    double yaw_deg;
  };
  const Eigen::Vector3d x = 0.3 * Eigen::Vector3d::UnitX(), y = 0.3 * Eigen::Vector3d::UnitY(),
                        z = 0.3 * Eigen::Vector3d::UnitZ();
  const std::vector<std::pair<const ql::survey::ResultsSummary*, std::vector<Case>>> models = {
      {results_.get(), {{"K7 +x", x, 0.0}, {"K7 -x +2 deg", -x, 2.0}, {"K7 -z", -z, 0.0}}},
      {m2_results_.get(), {{"M2 +x", x, 0.0}, {"M2 -y +2 deg", -y, 2.0}, {"M2 +z +2 deg", z, 2.0}}}};
  for (const auto& [results, cases] : models) {
    DisplacementBench bench(*results);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const PoseError worst = bench.align(c.shift, c.yaw_deg);
      EXPECT_LT(worst.m, 0.03);
      EXPECT_LT(worst.deg, 0.2);
      std::cout << c.name << ": worst pose error " << worst.m * 100.0 << " cm, " << worst.deg << " deg\n";
    }
  }
}

// Measurement (not part of the suite): the worst pose error after the stage
// for 0.3 m along each axis both ways, each with no turn and with +-2 degrees.
TEST_F(MergeIcpAlignGenerated, DISABLED_DisplacementSweep) {
  for (const auto* results : {results_.get(), m2_results_.get()}) {
    DisplacementBench bench(*results);
    for (int axis = 0; axis < 3; ++axis)
      for (double sign : {1.0, -1.0})
        for (double yaw : {0.0, 2.0, -2.0}) {
          const PoseError worst = bench.align(0.3 * sign * Eigen::Vector3d::Unit(axis), yaw);
          std::cout << "SWEEP " << (results == results_.get() ? "K7" : "M2") << " shift " << (sign > 0 ? "+" : "-")
                    << "xyz"[axis] << " yaw " << yaw << ": " << worst.m * 100.0 << " cm, " << worst.deg << " deg\n";
        }
  }
}

// A data set with the global-shift flag serves as a reference only: it
// keeps its file and poses, and the first data set then overlaps nothing.
TEST_F(MergeIcpAlignGenerated, ShiftedDataSetIsNeverMoved) {
  AlignRun run;
  ASSERT_EQ(run.load(*results_, 2), 1);
  run.move(1, displacement(run.map(1)));
  run.merge.each_data[1].global_shift_flag = true;
  const std::string file = test_support::readBytes(run.mapFile(1).string());
  const auto poses = run.merge.each_data[1].lidar_poses;
  ql_test::SpdlogCapture log;
  EXPECT_EQ(run.align(), -3);
  EXPECT_EQ(log.countLine("!overlap_flags[0]"), 1);
  EXPECT_EQ(test_support::readBytes(run.mapFile(1).string()), file);
  EXPECT_EQ(run.merge.each_data[1].lidar_poses, poses);
}

const std::vector<Eigen::Matrix4d> kPoses = {Eigen::Matrix4d::Identity(), Eigen::Matrix4d::Identity() * 2.0};

TEST(MergeIcpAlign, CloudsWithoutACommonVoxelAreLeftAlone) {
  AlignRun run;
  for (float offset : {0.0f, 100.0f}) {
    EachData& d = run.add();
    d.lidar_poses = kPoses;
    MergeCloud c = makeCloud(200, offset);
    run.save(run.merge.each_data.size() - 1, c);
  }
  const auto written = fs::last_write_time(run.mapFile(1));
  const std::string bytes = test_support::readBytes(run.mapFile(1).string());
  ql_test::SpdlogCapture log;
  vkhost_testkit::LogCapture host_log;
  EXPECT_EQ(run.align(), -3);
  EXPECT_EQ(log.countLine("!overlap_flags[0]"), 1);
  EXPECT_EQ(log.text().find("icp transform"), std::string::npos);
  EXPECT_TRUE(host_log.entries().empty()) << "no registration";
  EXPECT_EQ(fs::last_write_time(run.mapFile(1)), written);
  EXPECT_EQ(test_support::readBytes(run.mapFile(1).string()), bytes);
  EXPECT_EQ(run.merge.each_data[1].lidar_poses, kPoses);
  EXPECT_EQ(run.loadedClouds(), 0);
}

TEST(MergeIcpAlign, SingleDataSetNeedsTheShiftFlag) {
  struct Case {
    bool shifted;
    int result;
  };
  for (const Case& c : {Case{false, -3}, Case{true, 1}}) {
    SCOPED_TRACE(c.shifted);
    AlignRun run;
    run.add().global_shift_flag = c.shifted;
    run.save(0, makeCloud(50));
    ql_test::SpdlogCapture log;
    EXPECT_EQ(run.align(), c.result);
    EXPECT_EQ(log.countLine("!overlap_flags[0]"), c.shifted ? 0 : 1);
    EXPECT_EQ(log.countLine("process_icp_align start"), 1);
    EXPECT_EQ(run.loadedClouds(), 0);
  }
}

// A missing map cloud file ends the stage with the reader's result; no
// cloud stays loaded.
TEST(MergeIcpAlign, MissingMapFileEndsTheStage) {
  AlignRun run;
  run.add();
  run.add();
  run.save(0, makeCloud(50));
  EXPECT_EQ(run.align(), -1);
  EXPECT_EQ(run.loadedClouds(), 0);
}

}  // namespace
