// Map saving as the mapping loop calls it: pose corrections, the trajectory
// text, the frame export, the LAS outputs and the loop-pair file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "BackEndTestSupport.h"
#include "InputTestSupport.h"
#include "map/MapCloud.h"
#include "run/MappingProcess.h"
#include "run/slam_job.h"
#include "util/quat_to_euler_rpy.h"
#include "wembo_refine/Control_Point.h"

using backend_test::pose_at;
using input_test::LogCapture;
using input_test::ScratchDir;

namespace {

namespace fs = std::filesystem;

// A missing file gives an empty list, since getline fails at once on a stream that did not open. A
// last line without a newline still counts as a line.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(fs::u8path(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Binary mode keeps the newline bytes as they are on disk, which the exact comparison of the
// loop-pair text and the check of the last character of pose.json rely on.
std::string read_text(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reading stops at the first token that is not a number, so the size checks in the tests also
// catch a malformed line.
std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> out;
  for (double v; in >> v;) out.push_back(v);
  return out;
}

// Roll and pitch are filled because the conversion returns all three angles; the tests compare the
// yaw alone.
double yaw_of(const Eigen::Matrix4d& pose) {
  double roll = 0.0, pitch = 0.0, yaw = 0.0;
  quat_to_euler_rpy(Eigen::Quaterniond(Eigen::Matrix3d(pose.topLeftCorner<3, 3>())), roll, pitch, yaw);
  return yaw;
}

// A run at the end of its mapping loop: temp and save folders, the three
// result streams open as the run preparation opens them, and frames with a
// pose, a time and a small scan each.
struct SavingRun {
  // The leaf names the scratch folder. Tests that build a SavingRun inside a MapSaving fixture
  // have two alive at once, so each passes a leaf of its own. The newer one also clears the shared
  // map_clouds and points it at its own temp folder.
  explicit SavingRun(const std::string& leaf = "run") : dir(leaf) {
    temp = dir.file("temp") + "/";
    save = dir.file("save") + "/";
    // Just the temp folder is created here; the save folder is left out so that a test can tell
    // whether save_map made it.
    fs::create_directories(fs::u8path(temp));
    run.project_name = "proj";
    run.project_temp_path = temp;
    run.project_save_path = save;
    run.las_path = save + "proj.las";
    run.trajectory_las_path = temp + "proj.trajectory.las";
    run.trajectory_txt_path = temp + "proj.trajectory.txt";
    open(run.trajectory_txt_stream, run.trajectory_txt_path);
    // The base time takes the first line, so the trajectory file holds one line more than there
    // are frames, and frame i is found at line i + 1.
    run.trajectory_txt_stream << 1700000000.0 << "\n";
    open(run.basetime_stream, temp + "basetime.txt");
    open(run.time_record_stream, temp + "proj-time_record.txt");
    run.product_type = 0;
    run.params.slam_min_dis = 0.0;
    run.params.slam_max_dis = 100.0;
    map_clouds.clear();
    map_clouds.set_capacity(1000);
    map_clouds.set_root_path(temp);
  }
  // map_clouds outlives the run, so its cells are dropped here and do not reach the next test.
  ~SavingRun() { map_clouds.clear(); }

  // Four fixed decimals are set on the stream: the base time reads back as 1700000000.0000, and a
  // value with more digits can be off by up to 0.00005.
  static void open(std::ofstream& stream, const std::string& path) {
    stream.open(fs::u8path(path));
    stream << std::fixed << std::setprecision(4);
  }

  // Frames along x, 1 m apart, each turned by yaw, with a few scan points.
  void add_frames(int count, double yaw = 0.0) {
    for (int i = 0; i < count; ++i) {
      // The pose, the lidar pose, the time and the scan are added together, so index i means the
      // same frame in each list. y also grows by 0.5, which puts frame 2 at (2, 1, 0). Both pose
      // lists start equal, so tests can expect the same result in each.
      run.poses.push_back(pose_at(i, 0.5 * i, 0.0, yaw));
      run.lidar_poses.push_back(run.poses.back());
      run.key_pose_times.push_back(0.1 * i);
      MapCloud::CloudType scan;
      for (int k = 0; k < 4; ++k) {
        pcl::PointXYZINormal p;
        p.x = 2.0f + k;
        p.y = 1.0f;
        p.z = 0.5f * k;
        p.intensity = 10.0f * k;
        p.curvature = 0.01f * k;
        scan.push_back(p);
      }
      map_clouds.add(scan);
    }
  }

  std::string time_record() {
    // The record stream may still be open after the save, so its buffer has to reach the disk
    // before the file is read.
    run.time_record_stream.flush();
    return read_text(temp + "proj-time_record.txt");
  }

  // Declared before run and therefore destroyed after it, once the streams of run that write into
  // this folder are closed.
  ScratchDir dir;
  std::string temp;
  std::string save;
  MappingProcess run;
};

class MapSaving : public ::testing::Test, public SavingRun {};

TEST_F(MapSaving, NoFramePoseWritesNothingAndStopsTheRun) {
  // The three streams have already created their files, so they are part of this count and any
  // further entry would come from save_map.
  const auto before = std::distance(fs::directory_iterator(fs::u8path(temp)), fs::directory_iterator());
  run.save_map();
  run.trajectory_txt_stream.flush();
  EXPECT_EQ(run.progress_percent.load(), 100);
  EXPECT_TRUE(run.stop_flag.load());
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::u8path(temp)), fs::directory_iterator()), before);
  EXPECT_FALSE(fs::exists(fs::u8path(save)));
  EXPECT_EQ(read_lines(run.trajectory_txt_path).size(), 1u);  // the base time only
}

TEST_F(MapSaving, WritesTheTrajectoryTheLasFilesAndTheLoopPairs) {
  add_frames(3);
  run.loop_pairs = {{0, 2}, {1, 2}};
  run.loop_count = 1;
  LogCapture log;
  run.save_map();

  const auto lines = read_lines(run.trajectory_txt_path);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "1700000000.0000");
  for (int i = 0; i < 3; ++i) {
    // A line holds time, x, y, z and the quaternion. Frame 2 gives 0.2, 2, 1, 0, then 0, 0, 0, 1.
    const auto v = numbers(lines[i + 1]);
    ASSERT_EQ(v.size(), 8u) << lines[i + 1];
    EXPECT_NEAR(v[0], 0.1 * i, 1e-9);
    EXPECT_NEAR(v[1], i, 1e-9);
    EXPECT_NEAR(v[2], 0.5 * i, 1e-9);
    EXPECT_NEAR(v[7], 1.0, 1e-9);  // quaternion x, y, z, w of the identity
  }
  ASSERT_TRUE(run.trajectory_cloud);
  ASSERT_EQ(run.trajectory_cloud->size(), 3u);
  // The intensity of a trajectory point carries the frame index, here 2, and its time field the
  // frame time, 0.1 * 2 = 0.2.
  EXPECT_FLOAT_EQ(run.trajectory_cloud->points[2].intensity, 2.0f);
  EXPECT_FLOAT_EQ(run.trajectory_cloud->points[2].time, 0.2f);

  EXPECT_TRUE(fs::exists(fs::u8path(run.las_path)));
  EXPECT_TRUE(fs::exists(fs::u8path(run.trajectory_las_path)));
  EXPECT_EQ(log.count("Save success!"), 1);
  EXPECT_EQ(read_text(temp + "proj.loop_closure_pair.txt"), "0 2\n1 2\n");
  EXPECT_TRUE(run.loop_usage_flag);
  EXPECT_FALSE(run.gnss_usage_flag);
  EXPECT_FALSE(fs::exists(fs::u8path(temp + "pose.json")));
  EXPECT_FALSE(fs::exists(fs::u8path(temp + "pcd")));
  EXPECT_FALSE(run.trajectory_txt_stream.is_open());
  EXPECT_FALSE(run.basetime_stream.is_open());
  // A save with frames leaves the progress at 99; the run without frames goes to 100 and raises
  // stop_flag.
  EXPECT_EQ(run.progress_percent.load(), 99);
  const std::string record = time_record();
  EXPECT_NE(record.find("slam ba cost: "), std::string::npos);
  EXPECT_NE(record.find("slam filter cost: "), std::string::npos);
  EXPECT_NE(record.find("global map filtering cost: "), std::string::npos);
}

TEST_F(MapSaving, FrameExportWritesPosesAndScansOnlyWhenAskedFor) {
  add_frames(3);
  run.params.output_multimapba_pcd_pose = true;
  // The origin is added to the exported positions: frame 2 at (2, 1, 0) becomes (500002.25,
  // 4000001.5, 100).
  run.gnss_process.gps_origin = Eigen::Vector3d(500000.25, 4000000.5, 100.0);
  run.save_map();

  const std::string json = read_text(temp + "pose.json");
  EXPECT_NE(json.back(), '\n');
  const auto lines = read_lines(temp + "pose.json");
  ASSERT_EQ(lines.size(), 3u);
  const auto v = numbers(lines[2]);
  // Three coordinates and four quaternion values, without the time that starts a line of the
  // trajectory text.
  ASSERT_EQ(v.size(), 7u);
  // Projected coordinates keep their centimetres.
  EXPECT_NEAR(v[0], 500002.25, 1e-6);
  EXPECT_NEAR(v[1], 4000001.5, 1e-6);
  EXPECT_NEAR(v[2], 100.0, 1e-6);
  EXPECT_NEAR(v[3], 1.0, 1e-9);  // w first
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(fs::u8path(temp + "pcd/" + std::to_string(i) + ".pcd"))) << i;
}

// M2 and M4 maps are turned so that the first frame looks along x; a K7 map
// keeps its heading.
TEST_F(MapSaving, FirstPoseHeadingByProductType) {
  struct Case {
    int product_type;
    double expected_yaw;
  };
  // Each run starts with a yaw of 0.5. Type 0 keeps it, while types 1 and 3 are turned back by 0.5
  // to a yaw of 0.
  for (const Case c : {Case{0, 0.5}, Case{1, 0.0}, Case{3, 0.0}}) {
    SCOPED_TRACE(c.product_type);
    SavingRun s("type" + std::to_string(c.product_type));
    s.run.product_type = c.product_type;
    s.add_frames(2, 0.5);
    s.run.save_map();
    EXPECT_NEAR(yaw_of(s.run.poses[0]), c.expected_yaw, 1e-6);
    // Frame 1 of the lidar list is checked as well, because the turn has to reach later frames and
    // both pose lists, not just the first pose.
    EXPECT_NEAR(yaw_of(s.run.lidar_poses[1]), c.expected_yaw, 1e-6);
    const auto v = numbers(read_lines(s.run.trajectory_txt_path).at(1));
    ASSERT_EQ(v.size(), 8u);
    // sin(0.25) is about 0.2474. The tolerance is wider than for the poses because the text keeps
    // four decimals, and the signs are dropped because q and -q are the same rotation.
    EXPECT_NEAR(std::abs(v[6]), std::abs(std::sin(c.expected_yaw / 2)), 1e-4);  // quaternion z
  }
}

TEST_F(MapSaving, BreakPointMatrixIsAppliedOnlyWhenItHoldsSixteenNumbers) {
  struct Case {
    std::string matrix;
    bool applied;
  };
  // The numbers are read row by row, so 10, 20 and 30 at the row ends are the translation. The
  // second text lacks just the last row, yet its twelve numbers are refused and the poses stay as
  // they were.
  const std::vector<Case> cases = {
      {"[0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1]", true},
      {"[0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.matrix);
    SavingRun s("case" + std::to_string(c.matrix.size()));
    s.add_frames(2);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // save_map reads it.
    std::ofstream(fs::u8path(s.temp + "slam_status_log.yaml")) << "breakpoint:\n  realtime_matrix: " << c.matrix
                                                               << "\n";
    LogCapture log;
    s.run.save_map();
    EXPECT_EQ(log.count(c.applied ? "breakpoint_flag = true" : "breakpoint_flag = false"), 1);
    // Frame 1 at (1, 0.5, 0): turned a quarter about z, then moved by (10, 20, 30).
    const Eigen::Vector3d expected = c.applied ? Eigen::Vector3d(9.5, 21.0, 30.0) : Eigen::Vector3d(1.0, 0.5, 0.0);
    EXPECT_TRUE((s.run.poses[1].topRightCorner<3, 1>().isApprox(expected, 1e-12))) << s.run.poses[1];
    EXPECT_TRUE((s.run.lidar_poses[1].topRightCorner<3, 1>().isApprox(expected, 1e-12)));
  }
}

TEST_F(MapSaving, BundleAdjustmentRunsOnlyWhenItCan) {
  struct Case {
    int layers;
    const char* started;
    const char* skipped;
  };
  // One layer: nothing to adjust. Two layers with five frames: too few poses
  // to cut into windows, so the adjustment is skipped with a reason.
  for (const Case c : {Case{1, "", ""}, Case{4, "start ba--------", "bundle adjustment skipped"}}) {
    SCOPED_TRACE(c.layers);
    SavingRun s("layers" + std::to_string(c.layers));
    s.add_frames(5);
    const auto before = s.run.lidar_poses;
    s.run.params.ba_enable_flag = true;
    s.run.params.ba_layer_num = c.layers;
    s.run.params.ba_times = 1;
    s.run.params.ba_thread_num = 2;
    LogCapture log;
    s.run.save_map();
    // An empty string in the case means that the message must be absent, hence the test of its
    // first character.
    EXPECT_EQ(log.count("start ba--------"), *c.started ? 1 : 0);
    if (*c.skipped) EXPECT_EQ(log.count(c.skipped), 1);
    // The requested 4 layers are cut to 2 in the parameters themselves, even though the adjustment
    // is then skipped.
    if (c.layers > 1) EXPECT_EQ(s.run.params.ba_layer_num, 2);  // fewer than 3000 frames
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(s.run.lidar_poses[i].isApprox(before[i], 1e-12));
    // The cost line is written in both cases, whether or not an adjustment was started.
    EXPECT_NE(s.time_record().find("slam ba cost: "), std::string::npos);
  }
}

TEST_F(MapSaving, FailedLasWritesAreReportedNotCalledSuccess) {
  add_frames(3);
  // A regular file where the folders of both LAS files should be.
  std::ofstream(fs::u8path(temp + "blocker")) << "x";
  // A path below a regular file cannot be opened, which gives the system error "Not a directory"
  // for both outputs.
  run.las_path = temp + "blocker/proj.las";
  run.trajectory_las_path = temp + "blocker/proj.trajectory.las";
  LogCapture log;
  run.save_map();
  EXPECT_EQ(log.count("Save success!"), 0);
  EXPECT_EQ(log.count("the map LAS " + run.las_path + " could not be written: Not a directory"), 1) << log.text();
  EXPECT_EQ(log.count("the trajectory LAS " + run.trajectory_las_path + " could not be written: Not a directory"), 1);
  EXPECT_EQ(run.progress_percent.load(), 99);
  // The first failure is kept, no container is written without its map,
  // and the job does not end as "finish".
  EXPECT_EQ(run.output_write_error, run.las_path + ": Not a directory");
  EXPECT_EQ(log.count("no result container is written"), 1);
  EXPECT_FALSE(fs::exists(fs::u8path(save + "proj.qldata")));
  // Even with this flag set, the recorded write error makes the end word "failed".
  run.k7_ok_flag = true;
  EXPECT_STREQ(slam_end_word(run, 0), "failed");
}

TEST(MapSavingMarks, ControlPointCorrectionAndMarkFile) {
  struct Case {
    const char* what;
    bool marks;
    bool enabled;
    bool flag;
  };
  const Case cases[] = {{"no mark attached: untouched", false, true, false},
                        {"control points off: identity", true, false, false},
                        {"matched: absolute transform and indices", true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder name follows from the first letter of the case text, so a new case needs a letter
    // that leads to a folder of its own.
    SavingRun s(c.what[0] == 'n' ? "none" : c.what[0] == 'c' ? "off"
                                                             : "matched");
    s.add_frames(2);
    MappingProcess& run = s.run;
    Control_Point& cp = *run.control_point;
    if (c.marks) cp.marks_pose.push_back(Eigen::Vector3f(1, 2, 3));
    cp.enabled = c.enabled;
    // The match data is the same in each case, so the outcome depends on the attached mark and on
    // enabled alone.
    cp.correspondence_ready = true;
    cp.index_TruthValue = {1, -1};
    cp.origin = Eigen::Vector3d(100, 200, 300);
    // Shows what save_map does with the old matrix: 5 stays when no mark is attached, turns to 0
    // with control points off, and to 100 when matched.
    run.mark_transform(0, 3) = 5.0;  // a stale value
    run.save_map();
    EXPECT_EQ(run.mark_usage_flag, c.flag);
    // The mark file depends on the attached marks, not on the correction: it is also written with
    // control points off.
    EXPECT_EQ(fs::exists(fs::u8path(run.mark_txt_path())), c.marks);
    if (!c.marks) {
      EXPECT_EQ(run.mark_transform(0, 3), 5.0);
      continue;
    }
    const Eigen::Vector3d expected = c.flag ? cp.origin : Eigen::Vector3d::Zero();
    EXPECT_EQ(Eigen::Vector3d(run.mark_transform.topRightCorner<3, 1>()), expected);
    // With control points off the list stays empty although indices are at hand; when matched they
    // are copied as they are, including the -1.
    EXPECT_EQ(run.mark_indices, c.flag ? (std::vector<std::int32_t>{1, -1}) : std::vector<std::int32_t>{});
  }
}

}  // namespace
