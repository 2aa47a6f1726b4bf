/*
 * Exercises the live preview of a mapping run, both pass by pass and on its own thread. Poses go
 * into the run's lists and LiDAR cells into the process-wide map store; a pass turns a completed
 * block of six frames into a track cloud and a map cloud, emitted as signals of the transmission
 * manager. A recorder connected to those signals collects what arrives, and the tests compare it
 * with coordinates worked out by hand. Since the map store, the finished flag and the queue mode
 * are shared by the whole process, the fixture resets them around each case.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "map/MapCloud.h"
#include "run/MappingProcess.h"
#include "run/qltransmissionmanager.h"
#include "wembo_refine/mapping_run_state.h"

using input_test::ScratchDir;

namespace {

using PoseMap = std::map<int, Eigen::Matrix4d>;

// The bottom row stays 0 0 0 1 from the identity, so the result is a rigid transform: yaw about z
// first, then the translation.
Eigen::Matrix4d pose(double yaw, double tx, double ty, double tz) {
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.block<3, 3>(0, 0) = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  t(0, 3) = tx;
  t(1, 3) = ty;
  t(2, 3) = tz;
  return t;
}

// What the host receives, recorded on the emitting thread.
class HostRecorder {
 public:
  // Direct connections run the lambdas inside the emit call, so no event loop is needed and a
  // signal is recorded by the time a pass returns. Queued delivery would leave the counts at zero
  // here.
  HostRecorder() {
    QLTransmissionManager* host = QLTransmissionManager::instance();
    QObject::connect(
        host, &QLTransmissionManager::sendTrackCloudData, &context_,
        [this](pcl::PointCloud<pcl::PointXYZI>::Ptr c) { record([&] { tracks_.push_back(c); }); },
        Qt::DirectConnection);
    QObject::connect(
        host, &QLTransmissionManager::sendPointCloudData, &context_,
        [this](pcl::PointCloud<pcl::PointXYZRGB>::Ptr c) { record([&] { maps_.push_back(c); }); },
        Qt::DirectConnection);
    QObject::connect(
        host, &QLTransmissionManager::signalUpdatePointCloudPosition, &context_,
        [this](const PoseMap& p) { record([&] { positions_.push_back(p); }); }, Qt::DirectConnection);
  }
  // Waits until n track clouds have arrived.
  bool wait_tracks(std::size_t n) {
    // The predicate is checked before sleeping, so clouds that came before this call count too.
    // After 20 seconds the result is false, which turns a stalled preview into a failed assertion
    // instead of a hang.
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return tracks_.size() >= n; });
  }
  std::vector<pcl::PointCloud<pcl::PointXYZI>::Ptr> tracks() const { return locked(tracks_); }
  std::vector<pcl::PointCloud<pcl::PointXYZRGB>::Ptr> maps() const { return locked(maps_); }
  std::vector<PoseMap> positions() const { return locked(positions_); }
  // Sums the three signals, so a zero proves that neither a track, a map nor a correction was
  // sent.
  std::size_t received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tracks_.size() + maps_.size() + positions_.size();
  }

 private:
  // Runs f under the mutex and wakes waiters after any signal; a waiter rechecks its own
  // condition, so a map cloud cannot end a wait for tracks.
  template <class F>
  void record(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f();
    cv_.notify_all();
  }
  // The copy is made before the guard is released, so a caller can walk the list while the preview
  // thread keeps appending. The clouds themselves are shared through their pointers.
  template <class T>
  T locked(const T& v) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return v;
  }

  QObject context_;  // disconnects everything when the recorder goes
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<pcl::PointCloud<pcl::PointXYZI>::Ptr> tracks_;
  std::vector<pcl::PointCloud<pcl::PointXYZRGB>::Ptr> maps_;
  std::vector<PoseMap> positions_;
};

// A run with its temp folder, the process-wide map cells pointed at it and
// the host out of queue mode.
class LivePreview : public ::testing::Test {
 protected:
  // Also called by hand at the top of looped cases: replacing the run gives each case empty pose
  // lists, and clearing the store removes the cells of the case before.
  void SetUp() override {
    QLTransmissionManager::instance()->setIsQueueMode(false);
    run = std::make_unique<MappingProcess>();  // also clears mapping_finished_flag
    run->project_temp_path = scratch.path().u8string() + "/";
    run->product_type = 0;
    run->params.m2_map_save_min_dis = 0.5;
    run->params.m2_map_save_max_dis = 50.0;
    map_clouds.clear();
    map_clouds.set_root_path(run->project_temp_path);
    map_clouds.set_capacity(1000);
  }
  // Undoes the process-wide settings, which would otherwise leak into the next test; the run
  // itself belongs to the fixture.
  void TearDown() override {
    QLTransmissionManager::instance()->setIsQueueMode(false);
    mapping_finished_flag = false;
    map_clouds.clear();
  }

  // Cell of frame i in the LiDAR frame: two points in the map-save range
  // (range 2 and 3 m), one too near (0.3 m) and one too far (60 m).
  static pcl::PointCloud<pcl::PointXYZINormal> cell(bool in_range = true) {
    // With in_range false the cloud still holds two points, both outside [0.5, 50] m, so the cell
    // is non-empty but has nothing to show.
    pcl::PointCloud<pcl::PointXYZINormal> c;
    auto add = [&](float x, float y, float z) {
      pcl::PointXYZINormal p;
      p.x = x;
      p.y = y;
      p.z = z;
      c.push_back(p);
    };
    if (in_range) {
      add(2.0f, 0.0f, 0.0f);
      add(0.0f, 0.0f, 3.0f);
    }
    add(0.3f, 0.0f, 0.0f);
    add(60.0f, 0.0f, 0.0f);
    return c;
  }
  // The lock matters when a preview thread is reading the lists. x continues from the list size,
  // so frame i sits at (i, 0, 0) across calls: after five poses, the next one lands at x = 5.
  void add_poses(int n) {
    std::lock_guard<std::mutex> lock(run->pose_lists_mutex);
    for (int i = 0; i < n; ++i) {
      const double x = static_cast<double>(run->lidar_poses.size());
      run->lidar_poses.push_back(pose(0.0, x, 0.0, 0.0));
    }
  }
  void add_cells(int n, bool in_range = true) {
    for (int i = 0; i < n; ++i) map_clouds.add(cell(in_range));
  }
  void write_status(const std::string& text) { scratch.write("slam_status_log.yaml", text); }

  // Declared before run, so it is destroyed after it and the folder object outlives the run that
  // points into it.
  ScratchDir scratch{"预览"};
  std::unique_ptr<MappingProcess> run;
  HostRecorder host;
  // Carries progress from one pass to the next, such as the number of blocks sent; a test has to
  // hand the same object to successive passes.
  MappingProcess::LiveViewState state;
};

// Writes however many numbers it is given, which lets a test produce a list that is one short.
std::string matrix_yaml(const std::vector<double>& v) {
  std::string s = "breakpoint:\n  realtime_matrix: [";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]\n";
}

// Row by row: element 3 is row 0, column 3, the x translation.
const std::vector<double> kShift100 = {1, 0, 0, 100, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

TEST_F(LivePreview, SixPosesAndSixCellsShowOneBlockOnce) {
  using Pass = MappingProcess::LiveViewPass;
  add_poses(5);
  add_cells(6);
  EXPECT_EQ(MappingProcess::live_view_pass(run.get(), state), Pass::idle);  // five poses
  EXPECT_EQ(host.received(), 0u);

  add_poses(1);
  // The sixth pose of frame 5 is the translation (5, 0, 0); of the cell only
  // the points at 2 m and 3 m are within [0.5, 50] m.
  ASSERT_EQ(MappingProcess::live_view_pass(run.get(), state), Pass::shown);
  EXPECT_EQ(MappingProcess::live_view_pass(run.get(), state), Pass::idle);  // not replayed
  EXPECT_EQ(state.blocks_sent, 1);
  // Frames 0 to 5 form the first block, and its newest frame is the one listed.
  EXPECT_EQ(run->live_view_chunk_frames, std::vector<int>{5});

  const auto tracks = host.tracks();
  ASSERT_EQ(tracks.size(), 1u);
  ASSERT_EQ(tracks[0]->size(), 1u);
  EXPECT_FLOAT_EQ((*tracks[0])[0].x, 5.0f);
  EXPECT_FLOAT_EQ((*tracks[0])[0].intensity, 1.0f);

  const auto maps = host.maps();
  ASSERT_EQ(maps.size(), 1u);
  ASSERT_EQ(maps[0]->size(), 2u);
  std::vector<std::pair<float, float>> xz;
  for (const auto& p : *maps[0]) xz.emplace_back(p.x, p.z);
  // Sorting removes any dependence on point order. The pose adds 5 to x, so (0, 0, 3) becomes (5,
  // 0, 3) and (2, 0, 0) becomes (7, 0, 0).
  std::sort(xz.begin(), xz.end());
  EXPECT_FLOAT_EQ(xz[0].first, 5.0f);
  EXPECT_FLOAT_EQ(xz[0].second, 3.0f);
  EXPECT_FLOAT_EQ(xz[1].first, 7.0f);
  EXPECT_FLOAT_EQ(xz[1].second, 0.0f);
  EXPECT_TRUE(host.positions().empty());  // no loop correction pending

  // Twelve poses but still six cells: nothing new; with twelve cells the
  // second block's newest frame 11 joins the trajectory.
  add_poses(6);
  EXPECT_EQ(MappingProcess::live_view_pass(run.get(), state), Pass::idle);
  add_cells(6);
  EXPECT_EQ(MappingProcess::live_view_pass(run.get(), state), Pass::shown);
  const auto later = host.tracks();
  ASSERT_EQ(later.size(), 2u);
  // The track is sent whole each time: the second cloud holds frame 5 again, followed by frame 11.
  ASSERT_EQ(later[1]->size(), 2u);
  EXPECT_FLOAT_EQ((*later[1])[1].x, 11.0f);
}

TEST_F(LivePreview, BlocksBeyondThePosesWaitForThem) {
  // Cells may run ahead of the poses; the shown cell is always one with a pose.
  add_poses(6);
  add_cells(12);
  EXPECT_EQ(MappingProcess::live_view_pass(run.get(), state), MappingProcess::LiveViewPass::shown);
  EXPECT_EQ(run->live_view_chunk_frames, std::vector<int>{5});
  EXPECT_EQ(state.blocks_sent, 1);
}

// A block without usable points is consumed all the same: the second pass is idle rather than
// skipped again, and not even a track point goes out.
TEST_F(LivePreview, CellWithoutPointsInRangeIsSkippedForGood) {
  add_poses(6);
  add_cells(6, false);
  EXPECT_EQ(MappingProcess::live_view_pass(run.get(), state), MappingProcess::LiveViewPass::skipped);
  EXPECT_EQ(MappingProcess::live_view_pass(run.get(), state), MappingProcess::LiveViewPass::idle);
  EXPECT_EQ(host.received(), 0u);
  EXPECT_TRUE(run->live_view_chunk_frames.empty());
}

TEST_F(LivePreview, HeadingAndBreakpointPlaceTheTrackAndTheCorrections) {
  // Frame 5 at (10, 0, 0); the first raw pose turned 90 degrees about z (the
  // first pose of lidar_poses is not); breakpoint shift of 100 m along x.
  // M2 and M4: inverse yaw turns (10, 0, 0) into (0, -10, 0), plus the shift.
  // K7 keeps no heading correction.
  struct Case {
    int product;
    float track_x, track_y;
    double corr_x, corr_y;  // a correction moving frame 0 by (1, 0, 0), carried by C = B * inv(Y)
  };
  // In the corrections the 100 m shift cancels, because a correction is a motion and not a place:
  // carried by C it becomes C * P * inv(C). With the inverse yaw, (1, 0, 0) turns into (0, -1, 0);
  // without it, it stays as it is.
  const Case cases[] = {{1, 100.0f, -10.0f, 0.0, -1.0}, {3, 100.0f, -10.0f, 0.0, -1.0}, {0, 110.0f, 0.0f, 1.0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("product " + std::to_string(c.product));
    SetUp();
    // The fixture's recorder would pile up the clouds of all three products; a local one starts
    // empty and disconnects at the end of the iteration.
    HostRecorder recorder;
    state = {};
    run->product_type = c.product;
    write_status(matrix_yaml(kShift100));
    {
      std::lock_guard<std::mutex> lock(run->pose_lists_mutex);
      for (int i = 0; i < 5; ++i) run->lidar_poses.push_back(Eigen::Matrix4d::Identity());
      run->lidar_poses.push_back(pose(0.0, 10.0, 0.0, 0.0));
      run->lidar_poses_raw.push_back(pose(M_PI / 2, 0.0, 0.0, 0.0));
      run->live_view_corrections.push_back(std::make_shared<PoseMap>(PoseMap{{0, pose(0.0, 1.0, 0.0, 0.0)}}));
    }
    add_cells(6);
    ASSERT_EQ(MappingProcess::live_view_pass(run.get(), state), MappingProcess::LiveViewPass::shown);
    EXPECT_TRUE(state.breakpoint_flag);

    const auto tracks = recorder.tracks();
    ASSERT_EQ(tracks.size(), 1u);
    // Track points are floats, hence the wider tolerance than for the corrections, which stay in
    // double.
    EXPECT_NEAR((*tracks[0])[0].x, c.track_x, 1e-4);
    EXPECT_NEAR((*tracks[0])[0].y, c.track_y, 1e-4);

    const auto positions = recorder.positions();
    ASSERT_EQ(positions.size(), 1u);
    ASSERT_EQ(positions[0].count(0), 1u);
    const Eigen::Matrix4d& p = positions[0].at(0);
    EXPECT_NEAR(p(0, 3), c.corr_x, 1e-9);
    EXPECT_NEAR(p(1, 3), c.corr_y, 1e-9);
    EXPECT_TRUE((p.block<3, 3>(0, 0).isIdentity(1e-9)));
    EXPECT_EQ(run->pose_updates_sent, 1u);
    EXPECT_TRUE(run->live_view_corrections[0]->empty());  // taken once
    TearDown();
  }
}

TEST_F(LivePreview, BreakpointMatrixNeedsSixteenNumbers) {
  struct Case {
    const char* what;
    std::string text;  // empty: no file
    bool read;
  };
  std::vector<double> fifteen(kShift100.begin(), kShift100.end() - 1);
  const Case cases[] = {
      {"no file", "", false},
      {"no breakpoint node", "lidar_type: XT32\n", false},
      {"breakpoint without matrix", "breakpoint:\n  other: 1\n", false},
      {"fifteen numbers", matrix_yaml(fifteen), false},
      {"not numbers", "breakpoint:\n  realtime_matrix: [a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p]\n", false},
      {"not yaml", "breakpoint: [unclosed\n", false},
      {"sixteen numbers", matrix_yaml(kShift100), true},
  };
  const std::string path = scratch.file("slam_status_log.yaml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the file left by the previous case; removing a missing file is no error. The u8path
    // conversion is needed because the folder name is not ASCII.
    std::filesystem::remove(std::filesystem::u8path(path));
    if (!c.text.empty()) write_status(c.text);
    // Starting from identity shows that a failed read leaves the checked entries alone: m(0, 3)
    // stays 0 and m(3, 3) stays 1.
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    EXPECT_EQ(MappingProcess::read_breakpoint_matrix(path, m), c.read);
    EXPECT_DOUBLE_EQ(m(0, 3), c.read ? 100.0 : 0.0);
    EXPECT_DOUBLE_EQ(m(3, 3), 1.0);
  }
}

TEST_F(LivePreview, ThreadEndsAtItsFirstPassInQueueModeOrAfterTheRun) {
  struct Case {
    const char* what;
    bool queue_mode, mapping_finished, stop;
  };
  const Case cases[] = {{"queue mode", true, false, false},
                        {"mapping finished", false, true, false},
                        {"stop flag", false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    add_poses(6);
    add_cells(6);
    // Set after SetUp, which resets both the queue mode and the finished flag, and before the
    // thread starts, so that its first look already sees them. A full block is ready, so silence
    // means the thread stopped first.
    QLTransmissionManager::instance()->setIsQueueMode(c.queue_mode);
    mapping_finished_flag = c.mapping_finished;
    run->stop_flag = c.stop;
    std::thread preview([this] { MappingProcess::live_view_thread(run.get()); });
    preview.join();  // returns without any pause
    EXPECT_EQ(host.received(), 0u);
    TearDown();
  }
}

TEST_F(LivePreview, ThreadShowsBlocksWhileTheMappingThreadAppends) {
  std::thread preview([this] { MappingProcess::live_view_thread(run.get(), std::chrono::milliseconds(1)); });
  std::thread mapping([this] {
    // Cells go in before their poses, so the preview may see cells that have no pose yet.
    add_cells(6);
    add_poses(6);
  });
  mapping.join();
  // Waiting here separates the two blocks: the first is shown before the second is added, which
  // makes two track clouds certain.
  ASSERT_TRUE(host.wait_tracks(1));
  add_cells(6);
  add_poses(6);
  ASSERT_TRUE(host.wait_tracks(2));
  mapping_finished_flag = true;
  // Track and map clouds are separate signals, so a second track does not prove the second map has
  // arrived; joining does.
  preview.join();
  const auto tracks = host.tracks();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[1]->size(), 2u);
  EXPECT_EQ(host.maps().size(), 2u);
}
