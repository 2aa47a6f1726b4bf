// The mapping thread's preparation: its result, the range limits per model,
// the voxel map of K7 runs with GNSS, the base-time files and what it hands
// to the control points, the filters and the map-cell cache.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "frontend/Estimator.h"
#include "wembo_refine/LoopDescriptorDb.h"
#include "map/MapCloud.h"
#include "run/MappingProcess.h"
#include "wembo_refine/Control_Point.h"
#include "wembo_refine/Ivox.h"
#include "wembo_refine/mapping_run_state.h"

namespace fs = std::filesystem;
using input_test::LogCapture;
using input_test::ScratchDir;

namespace {

// Binary mode keeps line ends as they were written, so the content can be compared with "\n"
// exactly. A file that cannot be opened gives an empty string, which then fails the comparison.
// u8path treats the name as UTF-8, which the non-ASCII folder test needs.
std::string read_all(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A run whose paths point into temp (which ends with a separator) and whose
// profile holds the values the loader guarantees.
void set_up_run(MappingProcess& run, const std::string& temp, std::int32_t type) {
  // Paths are formed by plain joining, which is why temp has to end with a separator. The three
  // filter sizes differ so that a mix-up between the filters shows, and the resolution of 0.4 is
  // the starting value for the voxel map test.
  run.product_type = type;
  run.project_name = "site";
  run.project_temp_path = temp;
  run.trajectory_txt_path = temp + "site.trajectory.txt";
  run.params.extrinsic_T = {0.1, 0.2, 0.3};
  run.params.extrinsic_R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  run.params.extrinsic_T_PEDESTAL = {0.0, 0.0, 0.5};
  run.params.filter_size_surf = 0.3;
  run.params.filter_size_map = 0.4;
  run.params.filter_size_ikdtree = 0.2;
  run.params.ivox_options.resolution = 0.4f;
}

const char* const kFourMarks = "a 1.0 0\nb 2.0 0\nc 3.0 0\nd 4.0 0\n";
const char* const kRtkFixes =
    "100.0 1.0 2.0 3.0 0 0 0 4 0 0 0\n"
    "100.1 1.1 2.0 3.0 0 0 0 4 0 0 0\n"
    "100.2 1.2 2.0 3.0 0 0 0 4 0 0 0\n";

}  // namespace

// The result depends on whether an enabled control-point file could be read, not on how many marks
// it holds: two marks still give true. A missing temp folder does not fail the run either, as long
// as control points are off.
TEST(PrepareRun, ResultFailsOnlyForEnabledControlPointsWithoutMarkFile) {
  struct Case {
    const char* what;
    bool control_enabled;
    const char* mark_file;  // nullptr: none
    bool folder_exists;
    bool result;
  };
  const Case cases[] = {
      {"control points off, no mark file", false, nullptr, true, true},
      {"control points on, no mark file", true, nullptr, true, false},
      {"control points on, four marks", true, kFourMarks, true, true},
      {"control points on, two marks (read, status 3)", true, "a 1.0 0\nb 2.0 0\n", true, true},
      {"control points off, no temp folder at all", false, nullptr, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // In the last case the folder is named but not created, so no file in it can be opened for
    // writing.
    const std::string temp = c.folder_exists ? dir.file("job") + "/" : dir.file("gone") + "/";
    if (c.folder_exists) fs::create_directories(fs::u8path(temp));
    // This is the same path as temp + "markinfo.txt", so the folder has to exist before the mark
    // file is written.
    if (c.mark_file) dir.write("job/markinfo.txt", c.mark_file);
    MappingProcess run;
    set_up_run(run, temp, 1);
    run.params.ControlEnableFlag = c.control_enabled;
    LogCapture log;
    EXPECT_EQ(run.prepare_run(), c.result);
    // The failed folder shows only in the stream states, so code that writes to these streams
    // later cannot take the result of prepare_run as proof that they are open.
    if (!c.folder_exists) {
      // Unopenable base-time files leave their streams failed; the run goes on.
      EXPECT_FALSE(run.basetime_stream.good());
      EXPECT_FALSE(run.time_record_stream.good());
      EXPECT_FALSE(run.trajectory_txt_stream.good());
    }
  }
}

// For types 1 and 3 the narrower of both ranges is kept, so 1 to 100 with 2 to 50 gives 2 to 50,
// while 3 to 40 stays as it is. For type 0 the save limits replace the others even when they are
// wider, so 1 to 100 becomes 0.5 to 200.
TEST(PrepareRun, RangeLimitsPerModel) {
  struct Case {
    const char* what;
    std::int32_t type;
    double slam_min, slam_max, save_min, save_max;
    double min, max;
    bool motor_handed;
  };
  const Case cases[] = {
      {"M2: tighter save limits win", 1, 1.0, 100.0, 2.0, 50.0, 2.0, 50.0, true},
      {"M2: tighter cloud-filter limits stay", 1, 3.0, 40.0, 2.0, 50.0, 3.0, 40.0, true},
      {"M4: as M2", 3, 1.0, 100.0, 2.0, 50.0, 2.0, 50.0, true},
      {"K7: save limits replace the cloud-filter limits", 0, 1.0, 100.0, 0.5, 200.0, 0.5, 200.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string temp = dir.file("job") + "/";
    fs::create_directories(fs::u8path(temp));
    MappingProcess run;
    set_up_run(run, temp, c.type);
    run.params.slam_min_dis = c.slam_min;
    run.params.slam_max_dis = c.slam_max;
    run.params.m2_map_save_min_dis = c.save_min;
    run.params.m2_map_save_max_dis = c.save_max;
    // These records are handed to the control point for types 1 and 3 but not for type 0.
    run.mark_queue.push_back({"", 10.0, 90.0});
    run.mark_queue.push_back({"", 10.1, 91.0});
    LogCapture log;
    run.prepare_run();
    EXPECT_EQ(run.params.slam_min_dis, c.min);
    EXPECT_EQ(run.params.slam_max_dis, c.max);
    EXPECT_EQ(run.control_point->motor_data.size(), c.motor_handed ? 2u : 0u);
    EXPECT_EQ(log.count("motor_data.size(): 2 "), c.motor_handed ? 1 : 0);
    // The size is asserted first, because the next line reads index 1.
    ASSERT_EQ(run.motor_queue.size(), 2u);  // every model keeps its copy of the motor records
    EXPECT_EQ(run.motor_queue[1].value, 91.0);
    // The records are copied and not moved, so the source queue still holds both.
    EXPECT_EQ(run.mark_queue.size(), 2u);
  }
}

// The coarser resolution of 0.6 needs type 0, GNSS enabled and records that were actually read.
// Each of the other rows takes away one of these conditions and keeps 0.4.
TEST(PrepareRun, K7WithGnssRecordsBuildsACoarserVoxelMap) {
  struct Case {
    const char* what;
    std::int32_t type;
    bool gnss_enabled;
    bool rtk_file;
    float resolution;
  };
  const Case cases[] = {
      {"K7, GNSS on, fixes", 0, true, true, 0.6f},
      {"K7, GNSS off, fixes", 0, false, true, 0.4f},
      {"K7, GNSS on, no fixes", 0, true, false, 0.4f},
      {"M2, GNSS on, fixes", 1, true, true, 0.4f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string temp = dir.file("job") + "/";
    fs::create_directories(fs::u8path(temp));
    if (c.rtk_file) dir.write("job/post_data.rtk.txt", kRtkFixes);
    MappingProcess run;
    set_up_run(run, temp, c.type);
    run.params.gpsEnableFlag = c.gnss_enabled;
    LogCapture log;
    run.prepare_run();
    // The fixes are read whenever the file exists, even with GNSS off or for type 1. A filled
    // queue therefore does not mean that the resolution was changed.
    EXPECT_EQ(run.gnss_queue.size(), c.rtk_file ? 3u : 0u);
    EXPECT_EQ(run.params.ivox_options.resolution, c.resolution);
    // The estimator is shared by all tests in the process, so its voxel map has to be built anew
    // by each prepare_run. Finding the expected resolution in it shows that the changed setting
    // was applied before the map was built.
    ASSERT_NE(estimator_instance().ivox, nullptr);
    EXPECT_EQ(estimator_instance().ivox->options.resolution, c.resolution);
    // The stored reciprocal has to change together with the resolution. For 0.6 it is about 1.67;
    // left at the value for 0.4 it would be 2.5.
    EXPECT_FLOAT_EQ(estimator_instance().ivox->options.inv_resolution, 1.0f / c.resolution);
  }
}

TEST(PrepareRun, WritesBaseTimeFilesAndHandsOnItsSettings) {
  // Folder names outside ASCII check that every path built from temp is handled as UTF-8.
  ScratchDir dir("基准");
  const std::string temp = dir.file("任务") + "/";
  fs::create_directories(fs::u8path(temp));
  MappingProcess run;
  set_up_run(run, temp, 1);
  // Rows of a rotation that is not symmetric, so a transposed copy shows.
  run.params.extrinsic_R = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  run.trajectory_txt_path = temp + "site.trajectory.txt";
  // The old text is longer than the new line, so any part that was not cut off would remain
  // visible behind it.
  dir.write("任务/site.trajectory.txt", "older and longer content that must go\n");
  lidar_base_time = 1700000123.0;
  // These values are the opposite of what is expected afterwards, so the checks at the end prove
  // that prepare_run sets them: all match flags to true and the rebuild time to 0.
  estimator_instance().point_matched.assign(Estimator::kMaxScanPoints, false);
  run.last_loop_rebuild_time = 5.0;

  LogCapture log;
  EXPECT_TRUE(run.prepare_run());
  // Closing writes out the buffered text. Without it the files read below could still be empty or
  // incomplete.
  run.trajectory_txt_stream.close();
  run.basetime_stream.close();
  run.time_record_stream.close();

  EXPECT_EQ(read_all(temp + "site.trajectory.txt"), "1700000123.0000\n");
  EXPECT_EQ(read_all(temp + "basetime.txt"), "1700000123.0000\n");
  EXPECT_EQ(read_all(temp + "site-time_record.txt"), "basetime: 1700000123.0000\n\n");

  Eigen::Matrix3d expected_rot;
  expected_rot << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  EXPECT_TRUE(run.extrinsic_rot.isApprox(expected_rot));
  EXPECT_TRUE(run.extrinsic_t.isApprox(Eigen::Vector3d(0.1, 0.2, 0.3)));
  // Mount transforms in the control point's own argument order.
  Eigen::Matrix4d imu_lidar = Eigen::Matrix4d::Identity();
  imu_lidar.topLeftCorner(3, 3) = expected_rot;
  imu_lidar.topRightCorner(3, 1) = Eigen::Vector3d(0.1, 0.2, 0.3);
  Eigen::Matrix4d pedestal = Eigen::Matrix4d::Identity();
  pedestal(2, 3) = 0.5;
  EXPECT_TRUE(run.control_point->T_imu_lidar.isApprox(imu_lidar));
  EXPECT_TRUE(run.control_point->T_pedestal.isApprox(pedestal));
  EXPECT_EQ(log.count("readMarksInfoData dataSource_path: " + temp + "markinfo.txt"), 1);

  // The sizes for surf, map and ikdtree go to filters a, b and c in that order. Each check reads a
  // different axis.
  EXPECT_FLOAT_EQ(run.voxel_filter_a.getLeafSize().x(), 0.3f);
  EXPECT_FLOAT_EQ(run.voxel_filter_b.getLeafSize().y(), 0.4f);
  EXPECT_FLOAT_EQ(run.voxel_filter_c.getLeafSize().z(), 0.2f);
  EXPECT_NE(run.pose_graph, nullptr);
  EXPECT_NE(run.loop_descriptor_db, nullptr);
  EXPECT_EQ(map_clouds.root_path(), temp);
  EXPECT_GE(map_clouds.capacity(), 200u);
  EXPECT_EQ(run.last_loop_rebuild_time, 0.0);
  const auto& matched = estimator_instance().point_matched;
  EXPECT_EQ(std::count(matched.begin(), matched.end(), true), static_cast<long>(Estimator::kMaxScanPoints));
  // lidar_base_time is global and has to be reset for later tests. Only EXPECT checks come before
  // this line, and as they do not leave the test when they fail, the reset is still reached.
  lidar_base_time = 0.0;
}

TEST(PrepareRun, ReplacesTheLoopDescriptorDbWithOneFromTheProfile) {
  ScratchDir dir;
  const std::string temp = dir.file("job") + "/";
  fs::create_directories(fs::u8path(temp));
  MappingProcess run;
  testing::internal::CaptureStdout();
  const bool loaded = run.params.load_yaml_params(dir.write("profile.yaml", input_test::complete_profile().render()));
  // Ends the capture before the ASSERT below, which could leave the test early and keep standard
  // output redirected for those that follow.
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loaded);
  // Comes after loading, because it has to overwrite the paths, extrinsics and filter sizes that
  // the profile brings with it.
  set_up_run(run, temp, 1);
  // The run starts with a store built from default settings that has already been given an
  // add_descriptors call. The config values and the frame count of 0 expected below thus point to
  // a new store and not to the old one being kept.
  run.loop_descriptor_db = std::make_unique<LoopDescriptorDb>(LoopDescriptorConfig{});
  run.loop_descriptor_db->add_descriptors({});

  LogCapture log;
  run.prepare_run();
  ASSERT_NE(run.loop_descriptor_db, nullptr);
  const LoopDescriptorConfig& config = run.loop_descriptor_db->config();
  EXPECT_EQ(config.skip_near_num, 40);
  EXPECT_EQ(config.normal_threshold, 0.2);
  EXPECT_EQ(config.dis_threshold, 0.4);
  EXPECT_EQ(config.voxel_size, 2.0);
  EXPECT_EQ(run.loop_descriptor_db->frame_count(), 0);
}
