/*
 * Checks the state of the run object around its resets: the values it starts with, what a second
 * reset clears or keeps, when replaced readers are freed, and that pose lists can be copied while
 * another thread appends. The tests build a run, dirty its public fields or swap in traced
 * readers, call init_run_objects() and look at the fields again. Map cells, the finished and
 * interrupt flags and the LiDAR base time are reached without a run, so they are shared by the
 * whole process and outlive each test. Reader threads must be started through the run, since its
 * count of running threads decides whether a replaced reader may be freed.
 */
#include "run/MappingProcess.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "map/MapCloud.h"
#include "wembo_refine/DynObjFilter.h"
#include "ql_test/WaitUntil.h"
#include "wembo_refine/Control_Point.h"
#include "wembo_refine/K7_data_wrapper.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/M4_data_wrapper.h"
#include "wembo_refine/Preprocess.h"
#include "wembo_refine/mapping_run_state.h"

namespace fs = std::filesystem;

namespace {

// Readers that report their destruction, to see when the run frees them.
template <class Base>
class TracedReader : public Base {
 public:
  // The counter is shared because it has to outlive the reader: the tests read it after the run
  // has deleted the object.
  explicit TracedReader(std::shared_ptr<std::atomic<int>> deaths) : deaths_(std::move(deaths)) {}
  // The override compiles only if Base has a virtual destructor, so deleting through a pointer to
  // Base also ends here and adds exactly one.
  ~TracedReader() override { deaths_->fetch_add(1); }
  int touch() const { return deaths_ ? 7 : 0; }  // reads a member: a freed reader shows under ASan

 private:
  std::shared_ptr<std::atomic<int>> deaths_;
};

using ql_test::waitUntil;

// Runs the test body inside an empty scratch folder as the working directory.
class ScratchCwd {
 public:
  // The process id keeps test programs that run side by side apart, and the first remove_all
  // clears what an earlier process with the same id left. Two of these objects alive in one
  // process would share the folder, so use one at a time.
  ScratchCwd() {
    dir_ = fs::temp_directory_path() / ("wembo_run_object_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  ~ScratchCwd() {
    // Step out before deleting, otherwise the process would be left with a working directory that
    // no longer exists.
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  const fs::path& dir() const { return dir_; }
  // Counts direct children only; the empty braces become the end iterator that std::distance runs
  // to.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }

 private:
  fs::path dir_;
  fs::path previous_;
};

}  // namespace

// The outcome flags start as success and the failure flags as false, so a fresh run counts as good
// until some step reports otherwise.
TEST(MappingProcess, NewRunObjectHasItsInitialValues) {
  auto run = std::make_unique<MappingProcess>();
  EXPECT_FALSE(run->stop_flag);
  EXPECT_TRUE(run->m2_ok_flag);
  EXPECT_TRUE(run->k7_ok_flag);
  EXPECT_TRUE(run->m4_ok_flag);
  EXPECT_TRUE(run->prepare_ok_flag);
  EXPECT_FALSE(run->insufficient_memory_flag);
  EXPECT_FALSE(run->cancel_flag);
  EXPECT_TRUE(run->loop_thread_run_flag);
  EXPECT_FALSE(run->loop_thread_done_flag);
  EXPECT_TRUE(run->first_scan_flag);
  EXPECT_TRUE(run->m4_plane_check_pending_flag);
  EXPECT_EQ(run->last_lidar_time, -1.0);
  EXPECT_EQ(run->last_imu_time, -1.0);
  EXPECT_EQ(run->progress_percent, 0);
  EXPECT_EQ(run->status_round_count, 0);
  EXPECT_EQ(run->last_percent_written, 111);
  EXPECT_TRUE(run->delete_pcd_queue.empty());
  EXPECT_EQ(run->delete_pcd_queue.capacity(), 1001u);
  EXPECT_TRUE(run->mark_transform.isIdentity());
  EXPECT_TRUE(run->dyn_scan_pose.rotation.isIdentity());
  EXPECT_TRUE(run->dyn_scan_pose.position.isZero());
  EXPECT_EQ(run->pose_graph, nullptr);
  EXPECT_EQ(run->loop_descriptor_db, nullptr);
  EXPECT_EQ(run->m4_plane_cloud, nullptr);
  // An assertion that stops the test, because the next line dereferences the cloud.
  ASSERT_NE(run->synced_measurement.lidar, nullptr);
  EXPECT_TRUE(run->synced_measurement.lidar->empty());
  EXPECT_TRUE(run->synced_measurement.imu.empty());
  EXPECT_EQ(run->synced_measurement.scan_begin_time, 0.0);
  EXPECT_EQ(run->synced_measurement.scan_end_time, 0.0);
  // The constructor's reset made the owned objects and work clouds.
  EXPECT_NE(run->m2_wrapper, nullptr);
  EXPECT_NE(run->m4_wrapper, nullptr);
  EXPECT_NE(run->k7_wrapper, nullptr);
  EXPECT_NE(run->control_point, nullptr);
  EXPECT_NE(run->dyn_obj_filter, nullptr);
  EXPECT_NE(run->preprocess, nullptr);
  // The list holds the addresses of the cloud pointers, so no cloud is copied; a null one ends the
  // test before it is dereferenced.
  for (const auto* cloud : {&run->undistorted_scan, &run->world_scan, &run->motor_init_cloud,
                            &run->motor_init_cloud_down, &run->scan_body_aux, &run->init_feats_world}) {
    ASSERT_NE(*cloud, nullptr);
    EXPECT_TRUE((*cloud)->empty());
  }
  EXPECT_TRUE(run->lidar_scan_queue.empty());
  EXPECT_TRUE(run->imu_queue.empty());
  EXPECT_FALSE(run->trajectory_txt_stream.is_open());
  EXPECT_FALSE(run->lidar_frame_info_stream.is_open());
  // The run is deleted through a pointer to its polymorphic type.
  EXPECT_TRUE(std::has_virtual_destructor<MappingProcess>::value);
}

// Jobs run one after another in one process: a job that kept the previous
// job's map cells would append its own after them, and its map saving would
// read the previous job's scans.
TEST(MappingProcess, ResetEmptiesThePreviousJobsMapCells) {
  MappingProcess run;
  MapCloud::CloudType scan;
  scan.push_back(pcl::PointXYZINormal());
  // Two adds, so the shared map holds cells before the reset and the size of 0 below can only come
  // from clearing them.
  map_clouds.add(scan);
  map_clouds.add(scan);
  run.init_run_objects();
  EXPECT_EQ(map_clouds.size(), 0u);
  // Numbering must start over: this scan lands in cell 0 and is alone there, one point and not
  // two.
  map_clouds.add(scan);
  EXPECT_EQ(map_clouds.at(0).size(), 1u);
  // The map outlives this run, so leave it empty for the tests that follow.
  map_clouds.clear();
}

// The file name queued below matches a real file in the project folder, so any deletion during
// destruction would show in the entry count.
TEST(MappingProcess, DestroyingARunWhoseTaskWasNeverReadTouchesNoFile) {
  ScratchCwd cwd;
  const fs::path frame = cwd.dir() / "1.pcd";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // entries are counted.
  std::ofstream(frame) << "cell";
  ASSERT_EQ(cwd.entries(), 1u);
  {
    // The inner scope ends the run's life before the folder is looked at again.
    MappingProcess run;
    run.init_run_objects();  // the entry's second reset
    // A name left for the clean-up thread is dropped with the run, not deleted.
    run.project_temp_path = cwd.dir().string() + "/";
    ASSERT_TRUE(run.delete_pcd_queue.try_push("1.pcd"));
  }
  EXPECT_EQ(cwd.entries(), 1u);
  EXPECT_TRUE(fs::exists(frame));
}

// Every owned object is replaced by a reset, none is reused, and nothing of the first set may stay
// behind after the second reset.
TEST(MappingProcess, InitRunObjectsTwiceLeavesOneFreshSetOfOwnedObjects) {
  MappingProcess run;
  auto deaths = std::make_shared<std::atomic<int>>(0);
  // Each assignment frees the reader the constructor made. Those are untraced, so the death count
  // is still 0 when the reset begins.
  run.m2_wrapper = std::make_unique<TracedReader<M2_data_wrapper>>(deaths);
  run.m4_wrapper = std::make_unique<TracedReader<M4_data_wrapper>>(deaths);
  run.k7_wrapper = std::make_unique<TracedReader<K7_data_wrapper>>(deaths);
  run.control_point = std::make_unique<TracedReader<Control_Point>>(deaths);
  // Weak pointers do not keep the objects alive, so expired() later proves that the reset dropped
  // the last owner.
  std::weak_ptr<Preprocess> old_preprocess = run.preprocess;
  std::weak_ptr<DynObjFilter> old_filter = run.dyn_obj_filter;
  const auto* old_scan = run.undistorted_scan.get();
  // Holding the old cloud keeps its address occupied. Without it the allocator could give the new
  // cloud the same address, and the comparison of the two pointers would fail by chance.
  auto keep_old_scan = run.undistorted_scan;

  // State that the reset must clear.
  run.lidar_scan_queue.push_back(std::make_shared<pcl::PointCloud<pcl::PointXYZINormal>>());
  run.scan_time_queue.push_back(1.0);
  run.imu_queue.push_back(std::make_shared<ImuSample>());
  run.lidar_poses.push_back(Eigen::Matrix4d::Identity());
  run.key_pose_times.push_back(2.0);
  run.pending_loop_pairs.emplace_back(1, 2);
  run.loop_frame_queue.push_back(3);
  run.dyn_time_queue.push_back(4.0);
  run.mark_usage_flag = true;
  run.mark_transform(0, 3) = 5.0;
  run.loop_count = 6;
  // These three values belong to the process, not to the run, yet the reset has to return them to
  // their start values too.
  mapping_finished_flag = true;
  interrupt_flag = true;
  lidar_base_time = 1700000000.0;

  run.init_run_objects();
  EXPECT_EQ(deaths->load(), 4);  // no reader thread runs: the old set is freed at once
  run.init_run_objects();
  EXPECT_EQ(deaths->load(), 4);  // the second reset frees the first reset's set, untraced

  EXPECT_TRUE(old_preprocess.expired());
  EXPECT_TRUE(old_filter.expired());
  EXPECT_NE(run.undistorted_scan.get(), old_scan);
  EXPECT_NE(run.m2_wrapper, nullptr);
  EXPECT_NE(run.m4_wrapper, nullptr);
  EXPECT_NE(run.k7_wrapper, nullptr);
  EXPECT_NE(run.control_point, nullptr);
  // True means that no replaced reader is still waiting to be freed.
  EXPECT_TRUE(run.release_retired_readers());

  EXPECT_TRUE(run.lidar_scan_queue.empty());
  EXPECT_TRUE(run.scan_time_queue.empty());
  EXPECT_TRUE(run.imu_queue.empty());
  EXPECT_TRUE(run.lidar_poses.empty());
  EXPECT_TRUE(run.key_pose_times.empty());
  EXPECT_TRUE(run.pending_loop_pairs.empty());
  EXPECT_TRUE(run.loop_frame_queue.empty());
  EXPECT_TRUE(run.dyn_time_queue.empty());
  EXPECT_FALSE(run.mark_usage_flag);
  EXPECT_TRUE(run.mark_transform.isIdentity());
  EXPECT_EQ(run.loop_count, 0);
  EXPECT_FALSE(mapping_finished_flag);
  EXPECT_FALSE(interrupt_flag);
  EXPECT_EQ(lidar_base_time.load(), 0.0);
  // The outcome flags belong to the job, not to the reset.
  EXPECT_TRUE(run.m2_ok_flag);
  EXPECT_FALSE(run.stop_flag);
}

// A reset may replace a reader while its thread is still using it. The old one is then set aside
// and freed by release_retired_readers() once the count of running reader threads is 0.
TEST(MappingProcess, ReplacedReaderLivesUntilItsReaderThreadHasEnded) {
  MappingProcess run;
  auto deaths = std::make_shared<std::atomic<int>>(0);
  auto traced = std::make_unique<TracedReader<M2_data_wrapper>>(deaths);
  // Take the raw address before the move, as the unique_ptr is empty afterwards.
  TracedReader<M2_data_wrapper>* reader = traced.get();
  run.m2_wrapper = std::move(traced);

  std::atomic<bool> go_on{false};
  std::atomic<int> touched{0};
  // The reader pointer is captured by value, the two atomics by reference, so both must stay alive
  // until the join below.
  std::thread thread = run.start_reader_thread([&, reader] {
    waitUntil([&] { return go_on.load(); });
    touched = reader->touch();  // the reader the thread was given, after the reset
  });
  // The thread is already counted when the start call returns; a reset right after it can
  // therefore not miss it.
  EXPECT_EQ(run.running_reader_threads(), 1);

  run.init_run_objects();  // e.g. the mapping thread's reset while the reader still runs
  EXPECT_NE(run.m2_wrapper.get(), reader);
  EXPECT_EQ(deaths->load(), 0);
  // One thread still runs, so the release refuses and the count of deaths stays 0.
  EXPECT_FALSE(run.release_retired_readers());
  EXPECT_EQ(deaths->load(), 0);

  go_on = true;
  thread.join();
  // touched began at 0, so 7 shows that the thread really reached the reader after the reset.
  EXPECT_EQ(touched.load(), 7);
  EXPECT_EQ(run.running_reader_threads(), 0);
  // With the running count back at 0 the release frees the one retired reader, and deaths goes
  // from 0 to 1.
  EXPECT_TRUE(run.release_retired_readers());
  EXPECT_EQ(deaths->load(), 1);
}

// An exception that leaves a thread function ends the whole program, so reaching the join already
// shows it was caught. The running count must drop on this path as well, or retired readers would
// stay unreleased.
TEST(MappingProcess, ReaderThreadExceptionIsCaughtAndCounted) {
  MappingProcess run;
  std::thread thread = run.start_reader_thread([] { throw std::runtime_error("capture damaged"); });
  thread.join();
  EXPECT_EQ(run.running_reader_threads(), 0);
}

TEST(MappingProcess, PoseListCopiesAreWholeSnapshotsWhileTheMappingThreadAppends) {
  MappingProcess run;
  constexpr int kPoses = 3000;
  std::thread mapping([&] {
    for (int i = 0; i < kPoses; ++i) {
      Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
      // Pose i carries i in its x offset, so each element of a copy can be checked against its own
      // index.
      pose(0, 3) = i;
      std::lock_guard<std::mutex> lock(run.pose_lists_mutex);
      run.lidar_poses.push_back(pose);  // may reallocate under the reader's feet without the lock
      run.key_pose_times.push_back(i * 0.1);
    }
  });
  std::size_t last_size = 0;
  bool consistent = true;
  // Copies are taken until one holds all 3000 poses. The first bad copy ends the loop too, so a
  // failure cannot leave it spinning.
  while (last_size < static_cast<std::size_t>(kPoses) && consistent) {
    const MappingProcess::PoseList copy = run.copy_lidar_poses();
    // The list only grows here, so a copy shorter than the one before it would be wrong.
    consistent = copy.size() >= last_size;
    // Whole numbers of this size are exact in a double, so plain equality is enough.
    for (std::size_t i = 0; i < copy.size() && consistent; ++i) consistent = copy[i](0, 3) == static_cast<double>(i);
    last_size = copy.size();
  }
  mapping.join();
  EXPECT_TRUE(consistent);
  EXPECT_EQ(run.copy_lidar_poses().size(), static_cast<std::size_t>(kPoses));
  EXPECT_EQ(run.copy_key_pose_times().size(), static_cast<std::size_t>(kPoses));
}
