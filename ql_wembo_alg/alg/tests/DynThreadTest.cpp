// The dynamic-object thread: one frame through the filter, the map-cell
// rewrite and the hand-off protocol with the mapping loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "DynObjFilterTestSupport.h"
#include "InputTestSupport.h"
#include "RunTestSupport.h"
#include "map/MapCloud.h"
#include "run/MappingProcess.h"
#include "wembo_refine/DynObjFilter.h"

using dyn_test::frameCloud;
using dyn_test::framePoint;
using dyn_test::loadedFilter;
using input_test::LogCapture;
using input_test::ScratchDir;

namespace {

using Cloud = DynObjFilter::FrameCloud;

// A wall 20 m ahead, seen as a patch of directions around the x axis.
std::vector<pcl::PointXYZINormal> wall(double time) {
  std::vector<pcl::PointXYZINormal> points;
  for (int a = -6; a <= 6; ++a)
    for (int b = -6; b <= 6; ++b) {
      // Thirteen steps of 0.01 rad each way give 169 points. The spherical formula puts each of
      // them exactly 20 m from the origin, so the wall is a patch of a sphere, which later tests
      // use to recognise its points.
      const double h = 0.01 * a, v = 0.01 * b;
      points.push_back(framePoint(20.0 * std::cos(v) * std::cos(h), 20.0 * std::cos(v) * std::sin(h),
                                  20.0 * std::sin(v), static_cast<float>(time)));
    }
  return points;
}

// Something that appears 5 m ahead, in front of the wall: three points.
std::vector<pcl::PointXYZINormal> intruder(double time) {
  // The 0.05 m offsets at 5 m are about 0.01 rad, one step of the wall's pattern, so the three
  // points lie in directions where the wall has already been seen.
  return {framePoint(5.0, 0.0, 0.0, static_cast<float>(time)), framePoint(5.0, 0.05, 0.0, static_cast<float>(time)),
          framePoint(5.0, 0.0, 0.05, static_cast<float>(time))};
}

// The first list is taken by value and extended, so the caller's list is unchanged and the second
// list's points come last.
std::vector<pcl::PointXYZINormal> joined(std::vector<pcl::PointXYZINormal> a, const std::vector<pcl::PointXYZINormal>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr int kWallFrames = 12;  // 1.2 s of wall before the intruder

TEST(DynObjProcessFrame, PointInFrontOfASeenWallIsDynamicAndTheWallStatic) {
  ScratchDir dir;
  // A buffer of 400 holds the largest frame here, 169 wall points plus 3, so nothing is cut off.
  auto f = loadedFilter(dir, {"points_num_perframe: 400", "buffer_size: 4000"});
  // The frames must be passed in time order, since later ones are judged against depth maps built
  // from earlier ones.
  for (int k = 0; k < kWallFrames; ++k)
    dyn_obj_process_frame(*f, frameCloud(wall(0.1 * k)), Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(),
                          0.1 * k);
  EXPECT_EQ(f->dynamic_cloud->size(), 0u);
  // After twelve frames the cloud holds 169 points and not 12 * 169: the output clouds describe
  // the latest frame only.
  EXPECT_EQ(f->static_cloud->size(), wall(0).size());
  const double t = 0.1 * kWallFrames;
  dyn_obj_process_frame(*f, frameCloud(joined(wall(t), intruder(t))), Eigen::Matrix3d::Identity(),
                        Eigen::Vector3d::Zero(), t);
  ASSERT_EQ(f->dynamic_cloud->size(), 3u);
  EXPECT_EQ(f->static_cloud->size(), wall(t).size());
  for (const auto& p : f->dynamic_cloud->points) {
    EXPECT_NEAR(p.x, 5.0f, 1e-6);
    // The output points carry the class in normal_x, while curvature and intensity keep the values
    // of the input point.
    EXPECT_FLOAT_EQ(p.normal_x, 1.0f);  // case 1
    EXPECT_FLOAT_EQ(p.curvature, static_cast<float>(t));
    EXPECT_FLOAT_EQ(p.intensity, 7.0f);
  }
  EXPECT_EQ(f->dynamic_cloud->width, 3u);
  EXPECT_EQ(f->dynamic_cloud->height, 1u);
  // Each processed frame moves on by one buffer, wrapping at buffer_count; thirteen frames have
  // been processed by now.
  EXPECT_EQ(f->current_buffer, (kWallFrames + 1) % f->buffer_count);
}

// A frame larger than a point buffer: its first points_num_perframe points
// are classified and queued, the rest stay static unclassified, and the
// records of the next buffers are untouched.
TEST(DynObjProcessFrame, PointsBeyondABufferStayStaticAndOverrunNothing) {
  ScratchDir dir;
  auto f = loadedFilter(dir, {"points_num_perframe: 100", "buffer_size: 250"});
  ASSERT_GE(f->buffer_count, 2);
  const std::vector<pcl::PointXYZINormal> big = wall(0.0);  // 169 points
  const float sentinel = 12345.0f;
  // A write running past the end of buffer 0 into the next buffer would replace this value.
  f->point_buffers[1][0].intensity = sentinel;
  LogCapture log;
  dyn_obj_process_frame(*f, frameCloud(big), Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 0.0);
  EXPECT_EQ(f->static_cloud->size() + f->dynamic_cloud->size(), big.size());
  // All 169 points come out static: the first 100 have no depth map to be compared with yet, and
  // the other 69 are never classified.
  EXPECT_EQ(f->static_cloud->size(), big.size());
  EXPECT_EQ(f->point_queue.size(), 100);
  EXPECT_FLOAT_EQ(f->point_buffers[1][0].intensity, sentinel);
  // One line for the frame, not one for each of the 69 points left over.
  EXPECT_EQ(log.count("beyond points_num_perframe"), 1);
  // Two more frames overflow the queue: it keeps its capacity, newest last.
  dyn_obj_process_frame(*f, frameCloud(big), Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 0.1);
  dyn_obj_process_frame(*f, frameCloud(big), Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 0.2);
  EXPECT_LE(f->point_queue.size(), f->point_queue.capacity());
  ASSERT_NE(f->point_queue.front(), nullptr);
  // A record that was never filled has time -1, so a non-negative time shows that the queue's
  // oldest entry is a real one after the overflow.
  EXPECT_GE(f->point_queue.front()->time, 0.0);
}

// The two or more dynamic points are counted over the whole cloud, not around each static point.
// In the first case (0.4, 0, 0) is near only one of the two dynamic points and still leaves, while
// with a single dynamic point nothing is removed.
TEST(DynObjCellRewrite, StaticPointsNearTwoOrMoreDynamicPointsLeaveTheCell) {
  struct Case {
    const char* name;
    std::vector<pcl::PointXYZINormal> statics;
    std::vector<pcl::PointXYZINormal> dynamics;
    std::size_t kept;
  };
  const std::vector<pcl::PointXYZINormal> statics = {framePoint(0, 0, 0), framePoint(0.4, 0, 0), framePoint(0.6, 0, 0),
                                                     framePoint(3, 0, 0), framePoint(3.3, 0, 0)};
  const Case cases[] = {
      // Within 0.5 m of (0,0,0) or (3,0,0): four of five leave.
      {"two dynamic points", statics, {framePoint(0, 0, 0), framePoint(3, 0, 0)}, 1},
      {"one dynamic point keeps the whole cell", statics, {framePoint(0, 0, 0)}, 5},
      {"no dynamic point", statics, {}, 5},
      {"empty static cloud", {}, {framePoint(0, 0, 0), framePoint(3, 0, 0)}, 0},
  };
  for (const Case& c : cases) {
    // The function needs only the range and the two clouds, so a default filter without loaded
    // settings is enough.
    DynObjFilter f;
    f.rm_range = 0.5f;
    f.static_cloud = frameCloud(c.statics);
    f.dynamic_cloud = frameCloud(c.dynamics);
    const auto cell = MappingProcess::cell_without_dynamic_points(f);
    ASSERT_EQ(cell->size(), c.kept) << c.name;
    if (c.kept == 1) EXPECT_FLOAT_EQ(cell->points[0].x, 0.6f);
  }
}

// The mapping loop's side of the hand-off: key frames queued under the lock
// with their map cells, then the end-of-run drain (queue empty, filter idle).
class DynThreadRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cell store outlives a single test, so it is emptied before use and pointed at this
    // test's scratch directory.
    map_clouds.clear();
    map_clouds.set_capacity(1000);
    map_clouds.set_root_path(dir.file("cells") + "/");
    run.params.dyn_enble = true;
    run.dyn_obj_filter = std::shared_ptr<DynObjFilter>(loadedFilter(dir, {"points_num_perframe: 400", "buffer_size: 4000"}));
  }
  // A failed ASSERT leaves the test body early with the thread still running. It must be stopped
  // and joined before the store is cleared and the members go away; destroying a joinable
  // std::thread ends the program.
  void TearDown() override {
    run.stop_flag = true;
    if (thread.joinable()) thread.join();
    map_clouds.clear();
  }
  void start() {
    thread = std::thread([this] { MappingProcess::dyn_thread(&run, std::chrono::milliseconds(1)); });
  }
  void hand_over(const std::vector<pcl::PointXYZINormal>& points, double time) {
    const Cloud::Ptr cloud = frameCloud(points);
    // The cell is stored before its index is queued, because the thread may rewrite the cell as
    // soon as the lock is released.
    map_clouds.add(*cloud);
    // The five queues are parallel: entry i of each belongs to the same frame. Pushing them under
    // one lock keeps the thread from seeing a cloud without its pose, time or cell.
    std::lock_guard<std::mutex> lock(run.dyn_queue_mutex);
    run.dyn_cloud_queue.push_back(cloud);
    run.dyn_pose_queue.push_back(Eigen::Matrix3d::Identity());
    run.dyn_position_queue.push_back(Eigen::Vector3d::Zero());
    run.dyn_time_queue.push_back(time);
    // The last index is the cell just added only as long as nobody else appends to the store in
    // between.
    run.dyn_cell_queue.push_back(static_cast<std::int64_t>(map_clouds.size()) - 1);
  }
  bool drained() {
    return run_test::waitFor([this] {
      std::lock_guard<std::mutex> lock(run.dyn_queue_mutex);
      // An empty queue is not enough, as the last frame may have been taken off and still be in
      // work; the filter must also be idle.
      return run.dyn_cloud_queue.empty() && run.dyn_obj_filter->idle.load();
    });
  }

  ScratchDir dir;
  MappingProcess run;
  std::thread thread;
};

TEST_F(DynThreadRun, CellsLoseTheIntruderAndItsSurroundings) {
  run.params.remove_dyn_in_odom = true;
  start();
  for (int k = 0; k < kWallFrames; ++k) hand_over(wall(0.1 * k), 0.1 * k);
  const double t = 0.1 * kWallFrames;
  hand_over(joined(wall(t), intruder(t)), t);
  ASSERT_TRUE(drained());
  // Cells 0 to 11 belong to the wall frames, so index 12 is the frame with the intruder.
  const auto cell = map_clouds.at(static_cast<std::uint64_t>(kWallFrames));
  EXPECT_EQ(cell.size(), wall(t).size());
  // A wall point has squared range 20 * 20 = 400, an intruder point about 25, so a single one left
  // behind would fail.
  for (const auto& p : cell.points) EXPECT_NEAR(p.x * p.x + p.y * p.y + p.z * p.z, 400.0, 1e-2);
  EXPECT_EQ(map_clouds.at(0).size(), wall(0).size());
  {
    // The thread is still running, so the published points are read under their own lock.
    std::lock_guard<std::mutex> lock(run.dyn_points_mutex);
    EXPECT_EQ(run.dyn_points.size(), 3u);
  }
  run.stop_flag = true;
  thread.join();
}

TEST_F(DynThreadRun, OdometryCloudUntouchedWithoutRemovalAndFilterReplacedWhileIdle) {
  run.params.remove_dyn_in_odom = false;
  start();
  // Unlike in the test above, the intruder is present from the first frame on.
  for (int k = 0; k <= kWallFrames; ++k) hand_over(joined(wall(0.1 * k), intruder(0.1 * k)), 0.1 * k);
  ASSERT_TRUE(drained());
  {
    std::lock_guard<std::mutex> lock(run.dyn_points_mutex);
    EXPECT_TRUE(run.dyn_points.empty());
  }
  // The end of the run's drain: a fresh filter under the lock, then more frames
  // go to the fresh (unprepared) filter, which classifies nothing.
  {
    std::lock_guard<std::mutex> lock(run.dyn_queue_mutex);
    // The swap happens after the drain and under the queue lock, so no frame is in work on the old
    // filter when it is replaced.
    run.dyn_obj_filter = std::make_shared<DynObjFilter>();
  }
  hand_over(wall(5.0), 5.0);
  ASSERT_TRUE(drained());
  EXPECT_EQ(map_clouds.at(map_clouds.size() - 1).size(), wall(0).size());
}

TEST(DynThread, SwitchedOffReturnsAtOnceWithOneLine) {
  MappingProcess run;
  run.params.dyn_enble = false;
  LogCapture log;
  // The call runs on the test's own thread and nothing sets stop_flag, so it would hang if the
  // switch were not checked before the loop.
  MappingProcess::dyn_thread(&run, std::chrono::milliseconds(1));
  EXPECT_EQ(log.count("dyn_enble is false"), 1);
}

}  // namespace
