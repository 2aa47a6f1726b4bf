// The mapping thread's life: its early exit, the data gate, progress, cancel,
// interrupt and the control-point pause, and the order and effects of the
// end of the run. The per-scan steps are scripted through the run's virtual
// steps, so every case here is deterministic.
#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "RunTestSupport.h"
#include "SlamJobTestSupport.h"
#include "backend/PoseGraph.h"
#include "wembo_refine/DynObjFilter.h"
#include "run/Auto_saveMap.h"
#include "run/MappingProcess.h"
#include "run/qltransmissionmanager.h"
#include "wembo_refine/Control_Point.h"
#include "wembo_refine/K7_data_wrapper.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/M4_data_wrapper.h"
#include "wembo_refine/mapping_run_state.h"

namespace fs = std::filesystem;
using input_test::LogCapture;
using input_test::ScratchDir;
using run_test::waitFor;
using slam_job_test::read_file;
using slam_job_test::SentTexts;

namespace {

constexpr std::chrono::milliseconds kNoPause{0};

// A pose graph that only records that it was optimised.
class RecordingGraph : public PoseGraph {
 public:
  explicit RecordingGraph(std::function<void()> on_optimize) : on_optimize_(std::move(on_optimize)) {}
  int addVertex(const Eigen::Affine3d&) override { return 0; }
  void setFirstVertexFixed() override {}
  void addEdge(int, int, const Eigen::Affine3d&) override {}
  void addPositionEdge(int, int, const Eigen::Vector3d&, const Eigen::Vector3d&) override {}
  void addPositionPrior(int, const Eigen::Vector3d&, const Eigen::Vector3d&) override {}
  void addRotationPrior(int, const Eigen::Quaterniond&, const Eigen::Vector3d&) override {}
  void addGpsPositionEdge(int, const Eigen::Vector3d&, const Eigen::Vector3d&, double, const Eigen::Vector3d&,
                          const Eigen::Matrix3d&, const Eigen::Vector3d&, const Eigen::Vector3d&) override {}
  void addGpsTrans(const Eigen::Affine3d&) override {}
  const double* getGpsTrans() const override { return nullptr; }
  void setGpsTransFixed() override {}
  void addGpsOffset(const double*) override {}
  double getGpsOffset() const override { return 0.0; }
  void setGpsOffsetFixed() override {}
  void optimize() override { on_optimize_(); }
  Eigen::Affine3d getVertex(int) const override { return Eigen::Affine3d::Identity(); }
  // The stubs hold no vertices and give back fixed values, so a test that uses this graph checks
  // the call to optimize and not its result.
  std::vector<Eigen::Affine3d, Eigen::aligned_allocator<Eigen::Affine3d>> getAllVertices() const override {
    return {};
  }

 private:
  std::function<void()> on_optimize_;
};

// A run whose per-scan and back-end steps are scripted and recorded.
class ScriptedRun : public MappingProcess {
 public:
  std::function<ScanStep(ScriptedRun&)> on_scan;  // default: no complete scan
  std::function<void(ScriptedRun&)> on_flush;
  std::function<void(ScriptedRun&)> on_save;
  std::atomic<int> scan_calls{0};

  // What the run looked like when its map was saved.
  std::size_t saved_lidar_poses = 0;
  bool saved_mapping_finished = false;
  // This starts at the opposite of what the end-step test expects, as saved_mapping_finished does,
  // so a save that never ran cannot pass for a correct one.
  bool saved_stop_flag = true;
  DynObjFilter* saved_filter = nullptr;
  int save_calls = 0;

  ScanStep run_scan_acceptance(EntropySampler::Settings&) override {
    // Counted before the script runs, so on_scan sees the number of the current step, starting at
    // 1. The data gate cases compare it with their finish_step.
    ++scan_calls;
    return on_scan ? on_scan(*this) : ScanStep::no_scan;
  }
  void flush_loop_pairs() override {
    // Recorded before the callback, so a callback that finds exactly one event knows it is inside
    // the first flush, provided nothing else was recorded earlier.
    record("flush");
    if (on_flush) on_flush(*this);
  }
  void add_gravity_factor(std::uint64_t frame_index, const std::deque<ImuSample>& samples) override {
    record("gravity " + std::to_string(frame_index) + " " + std::to_string(samples.size()));
  }
  // Unlike the other back-end overrides, this one also runs the real step, because the end of the
  // run depends on its effects, such as clearing the dirty flag.
  void reconstruct_map() override {
    record("reconstruct");
    MappingProcess::reconstruct_map();
  }
  void detect_head_tail_loop() override { record("detect"); }
  void save_map() override {
    ++save_calls;
    // The snapshot is taken before on_save, so it is there even when the callback throws.
    saved_lidar_poses = lidar_poses.size();
    saved_mapping_finished = mapping_finished_flag.load();
    saved_stop_flag = stop_flag.load();
    saved_filter = dyn_obj_filter.get();
    if (on_save) on_save(*this);
  }
  // Makes the pose graph one that records its optimisations (after the preparation made the real one).
  void record_optimisations() {
    // The preparation inside Auto_saveMap makes its own graph, so a test has to call this from a
    // callback while the run is under way; a graph set before the start would be replaced.
    pose_graph = std::make_unique<RecordingGraph>([this] { record("optimize"); });
  }
  void record(const std::string& what) {
    // Events are recorded on the thread that runs the mapping and may be read from the test's
    // thread meanwhile. That is why both sides lock and events() returns a copy.
    std::lock_guard<std::mutex> lock(events_mutex_);
    events_.push_back(what);
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(events_mutex_);
    return events_;
  }

 private:
  mutable std::mutex events_mutex_;
  std::vector<std::string> events_;
};

MappingProcess::ScanCloudPtr one_point_scan() {
  MappingProcess::ScanCloudPtr scan(new pcl::PointCloud<pcl::PointXYZINormal>);
  pcl::PointXYZINormal p;
  p.x = 5.0f;
  p.y = 1.0f;
  p.z = 2.0f;
  scan->push_back(p);
  return scan;
}

// Sets the reader of the run's model to finished (or running).
void set_reader_finished(MappingProcess& run, bool finished) {
  // The model type picks the wrapper whose flag is set, so product_type has to be set first;
  // set_up_run does that. Type 1 uses the M2 flag, type 3 the M4 flag, and other values the K7
  // one.
  switch (run.product_type.load()) {
    case 1: run.m2_wrapper->flag_all_valid_pcd_has_load_finish = finished; break;
    case 3: run.m4_wrapper->flag_all_valid_pcd_has_load_finish = finished; break;
    default: run.k7_wrapper->finished = finished; break;
  }
}

// A run of the model type whose files go to temp (ends with a separator),
// with scans and IMU samples buffered.
void set_up_run(MappingProcess& run, const std::string& temp, std::int32_t type, int scans, int imu_samples) {
  run.product_type = type;
  run.project_name = "site";
  run.project_temp_path = temp;
  run.trajectory_txt_path = temp + "site.trajectory.txt";
  run.params.extrinsic_T = {0.0, 0.0, 0.0};
  run.params.extrinsic_R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  run.params.extrinsic_T_PEDESTAL = {0.0, 0.0, 0.0};
  for (int i = 0; i < scans; ++i) {
    run.lidar_scan_queue.push_back(one_point_scan());
    run.scan_time_queue.push_back(100.0 + 0.1 * i);
  }
  for (int i = 0; i < imu_samples; ++i) {
    auto s = std::make_shared<ImuSample>();
    s->time = 100.0 + 0.01 * i;
    s->acc = {0.0f, 0.0f, 9.8f};
    run.imu_queue.push_back(s);
  }
}

// The host's cancel and continue requests back to their idle state.
struct HostRequests {
  // The requests live in a process-wide instance. Resetting them on entry and on exit keeps a
  // cancel raised in one test from ending the run of the next.
  HostRequests() { reset(); }
  ~HostRequests() { reset(); }
  static void reset() {
    QLTransmissionManager::instance()->setProcessState(false);
    // Called for its effect on the pending continue request; the returned value is not needed.
    QLTransmissionManager::instance()->getIsUnpause();
  }
};

class AutoSaveMap : public ::testing::Test {
 protected:
  std::string temp() const { return dir_.path().u8string() + "/"; }
  ScratchDir dir_;
  HostRequests host_;
};

}  // namespace

// With no scan queued and the reader already finished there is nothing to map. The run has to end
// with stop_flag set and the model's ok flag cleared, but without a save, a reader stop or the
// global reset, which the absent log lines show.
TEST_F(AutoSaveMap, ReaderEndingWithoutScanEndsTheThreadBeforeAnyStep) {
  struct Case {
    std::int32_t type;
    // A pointer to member lets one loop check the flag that belongs to each case's model.
    std::atomic<bool> MappingProcess::*ok_flag;
  };
  const Case cases[] = {{0, &MappingProcess::k7_ok_flag}, {1, &MappingProcess::m2_ok_flag}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ScriptedRun run;
    set_up_run(run, temp(), c.type, 0, 0);
    set_reader_finished(run, true);
    LogCapture log;
    Auto_saveMap(run, kNoPause);
    EXPECT_TRUE(run.stop_flag.load());
    EXPECT_FALSE((run.*c.ok_flag).load());
    EXPECT_EQ(run.save_calls, 0);
    EXPECT_EQ(log.count("exit_flag_to_sdk") + log.count("k7_data_wrapper->stop()"), 0);
    EXPECT_EQ(log.count("init_all_global_variables done"), 0);
  }
}

TEST_F(AutoSaveMap, DataGateEndsOnceTheFinishedReadersScansAreAllTaken) {
  // The scripted scan step never takes a scan (no synchronised scan, as when
  // no IMU sample covers it). While the reader runs the scans stay queued;
  // once it has finished, each such step drops the oldest scan, counted as
  // beyond the IMU, until the queue is empty.
  struct Case {
    const char* what;
    std::int32_t type;
    int scans;
    int imu;
    bool finished_at_start;
    int finish_step;  // the reader finishes during this scan step (0: finished from the start)
  };
  const Case cases[] = {
      {"K7, four scans, reader finished", 0, 4, 600, true, 0},
      {"M2, four scans, reader finished", 1, 4, 600, true, 0},
      {"K7, five scans and 499 samples, reader finishes at the third step", 0, 5, 499, false, 3},
      {"M4, five scans and 499 samples, reader finishes at the second step", 3, 5, 499, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRun run;
    set_up_run(run, temp(), c.type, c.scans, c.imu);
    set_reader_finished(run, c.finished_at_start);
    run.on_scan = [&c](ScriptedRun& r) {
      // Steps count from 1, so a finish_step of 0 never matches and the reader keeps the state it
      // was given at the start.
      if (r.scan_calls == c.finish_step) set_reader_finished(r, true);
      if (r.scan_calls > 100) interrupt_flag = true;  // a gate that never ends still ends the test
      return MappingProcess::ScanStep::no_scan;       // the scans stay queued
    };
    LogCapture log;
    Auto_saveMap(run, kNoPause);
    // Steps up to and including finish_step drop nothing, and each later one drops one scan. For
    // the K7 case with five scans and finish_step 3, steps 1 to 3 leave the queue alone and steps
    // 4 to 8 empty it, which makes 8 calls. With the reader finished from the start, four scans
    // take 4 calls.
    EXPECT_EQ(run.scan_calls.load(), c.finish_step + c.scans);
    EXPECT_EQ(log.count(std::to_string(c.scans) + " scans at the end of the recording were not mapped"), 1);
    EXPECT_EQ(run.save_calls, 1);
    EXPECT_TRUE(run.stop_flag.load());
    EXPECT_EQ(run.progress_percent.load(), 100);
  }
}

TEST_F(AutoSaveMap, MotorSweepStartsAtTheFirstScanHoweverManyAreQueued) {
  // 120 scans are queued before the mapping thread starts, as when the
  // reader has run far ahead; the motor turns 36 degrees a second. The sweep
  // still gathers from scan 0 and closes its turn within the queued scans.
  ScriptedRun run;
  set_up_run(run, temp(), 1, 120, 600);
  run.params.Init_Map_Motor = true;
  run.m2_wrapper->motor_running = true;
  for (auto& s : run.imu_queue) s->acc = {5.0f, 0.0f, 8.0f};  // held tilted
  // The marks run from 100.0 to 113.0 s, and at 36 degrees a second a full turn takes 10 s, so the
  // angle wraps to 0 at 110.0. The 120 scans start between 100.0 and 111.9 s, so the turn closes
  // about 100 scans in. A sweep that began at a late scan would run out of scans before closing.
  for (int k = 0; k <= 1300; ++k) {
    const double t = 100.0 + 0.01 * k;
    run.mark_queue.push_back(MarkInfo{std::string(), t, std::fmod(36.0 * (t - 100.0), 360.0)});
  }
  for (auto& scan : run.lidar_scan_queue)
    for (int i = 1; i < 10; ++i) {
      // The point is copied by value, so push_back may reallocate the cloud without harm. Nine
      // copies with offsets of 10 to 90 ms spread each scan over the 0.1 s up to the next one.
      pcl::PointXYZINormal p = scan->points.front();
      p.curvature = 10.0f * static_cast<float>(i);  // time offset, ms
      scan->push_back(p);
    }
  set_reader_finished(run, true);
  LogCapture log;
  Auto_saveMap(run, kNoPause);
  EXPECT_EQ(log.count("motor sweep starts with the first scan, at"), 1) << log.text();
  EXPECT_EQ(log.count("init_feats_body_m2->size(): angle_motor: 0 0"), 1);
  EXPECT_EQ(log.count("init_feats_body_m2_down->size(): "), 1);
  // The fallback map must not appear, since that would mean the sweep never closed its turn.
  EXPECT_EQ(log.count("ordinary initial map used"), 0);
}

// The expected values fit 7 + 93 * (total - queued) / total, cut to a whole percent: 50000 of
// 100000 samples consumed gives 53.5 and so 53. More samples queued than counted gives the floor
// of 7, whatever the last value was. With a total of 0 no share exists, so the last value is kept
// within 7 to 100: 42 stays 42, 0 becomes 7 and 250 becomes 100.
TEST(MappingProgress, ShareOfTheReadersImuSamplesConsumed) {
  struct Case {
    std::uint64_t total;
    std::uint64_t queued;
    std::int32_t last;
    std::int32_t percent;
  };
  const Case cases[] = {
      {100000, 50000, 0, 53},
      {100000, 0, 0, 100},
      {100000, 100000, 0, 7},
      {100, 150, 40, 7},
      {0, 10, 42, 42},
      {0, 10, 0, 7},
      {0, 0, 250, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.queued) + " " + std::to_string(c.last));
    EXPECT_EQ(mapping_progress_percent(c.total, c.queued, c.last), c.percent);
  }
}

TEST_F(AutoSaveMap, FirstProgressOfAnM2RunIsSeven) {
  ScriptedRun run;
  set_up_run(run, temp(), 1, 5, 600);
  // The reader's count equals the number of queued samples, so none counts as consumed and the
  // first progress value has to be the floor of 7.
  run.m2_wrapper->imu_sample_count = 600;
  std::int32_t first = -1;
  run.on_scan = [&first](ScriptedRun& r) {
    // Taken before this step changes anything and only on the first call, because progress moves
    // on once the IMU queue is emptied below.
    if (first < 0) first = r.progress_percent.load();
    set_reader_finished(r, true);
    std::lock_guard<std::mutex> lock(r.buffer_mutex);
    r.imu_queue.clear();
    return MappingProcess::ScanStep::no_scan;
  };
  Auto_saveMap(run, kNoPause);
  EXPECT_EQ(first, 7);
}

TEST_F(AutoSaveMap, CancelEmptiesTheLidarPosesBeforeSaving) {
  ScriptedRun run;
  set_up_run(run, temp(), 1, 5, 600);
  // Three poses are put in beforehand; without them an empty list at the save would prove nothing
  // about the cancel.
  run.lidar_poses.resize(3, Eigen::Matrix4d::Identity());
  // The request is raised before the run starts, so the loop must notice it before its first scan
  // step, hence the expected 0 calls. The map is still saved once, and progress still ends at 100.
  QLTransmissionManager::instance()->setProcessState(true);
  Auto_saveMap(run, kNoPause);
  EXPECT_EQ(run.scan_calls.load(), 0);
  EXPECT_EQ(run.save_calls, 1);
  EXPECT_EQ(run.saved_lidar_poses, 0u);
  EXPECT_TRUE(run.cancel_flag.load());
  EXPECT_TRUE(run.stop_flag.load());
  EXPECT_EQ(run.progress_percent.load(), 100);
}

TEST_F(AutoSaveMap, InterruptSignalEndsTheLoopAndSaves) {
  ScriptedRun run;
  set_up_run(run, temp(), 0, 5, 600);  // the reader keeps running: only the signal ends the loop
  run.on_scan = [](ScriptedRun&) {
    // raise returns only after the handler has run, so the interrupt is already noted when this
    // step returns. It relies on Auto_saveMap having installed its handler before the first scan
    // step; the default action would end the test process.
    std::raise(SIGINT);
    return MappingProcess::ScanStep::no_scan;
  };
  LogCapture log;
  Auto_saveMap(run, kNoPause);
  // Puts the default action back, so that a later SIGINT ends the test program again.
  std::signal(SIGINT, SIG_DFL);
  EXPECT_EQ(run.scan_calls.load(), 1);
  EXPECT_EQ(log.count("break in 582"), 1);
  EXPECT_EQ(run.save_calls, 1);
  // An interrupt is not a cancel: the run saves its map with the cancel flag still clear.
  EXPECT_FALSE(run.cancel_flag.load());
  EXPECT_FALSE(interrupt_flag.load());  // reset with the run
}

TEST_F(AutoSaveMap, ControlPointErrorPausesUntilTheHostContinuesOrCancels) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "continue");
    // The fixture resets the requests once per test, but this loop makes two runs, so each has to
    // start from the idle state itself.
    HostRequests::reset();
    ScriptedRun run;
    set_up_run(run, temp(), 0, 5, 600);
    // No mark list in the temp folder: the preparation sets status 3.
    run.control_point->enabled = true;
    // Both locals start at values the checks at the end reject, so a scan step that never ran is
    // noticed in the continue case.
    int status_after = -1;
    bool enabled_after = true;
    run.on_scan = [&](ScriptedRun& r) {
      status_after = r.control_point->takeStatus();
      enabled_after = r.control_point->isEnabled();
      set_reader_finished(r, true);
      std::lock_guard<std::mutex> lock(r.buffer_mutex);
      // An empty queue with a finished reader ends the loop after this one step, which gives the
      // single scan call expected below.
      r.lidar_scan_queue.clear();
      return MappingProcess::ScanStep::no_scan;
    };
    SentTexts sent;
    std::thread mapping([&run] { Auto_saveMap(run, kNoPause); });
    const bool paused = waitFor([&] { return sent.count("slamError-3") == 1; });
    // A failed wait is recorded without leaving the test, so that the request below is still sent
    // and the thread is still joined.
    EXPECT_TRUE(paused);
    // The error text has gone out but no scan step has run, which shows that the run waits ahead
    // of its first scan.
    EXPECT_EQ(run.scan_calls.load(), 0);
    if (cancel) {
      QLTransmissionManager::instance()->setProcessState(true);
    } else {
      QLTransmissionManager::instance()->slotAlgorithmThreadUnpause();
    }
    EXPECT_TRUE(waitFor([&] { return run.stop_flag.load(); }));
    // The locals written by on_scan are plain variables, so they may be read only after the join.
    mapping.join();
    EXPECT_EQ(sent.count("slamError-3"), 1);
    EXPECT_EQ(run.cancel_flag.load(), cancel);
    EXPECT_EQ(run.scan_calls.load(), cancel ? 0 : 1);
    if (!cancel) {
      // Continuing takes back the error and turns the control points off, so the run goes on
      // without them.
      EXPECT_EQ(status_after, 0);
      EXPECT_FALSE(enabled_after);
    }
  }
}

// Each hand-off starts out blocked: a cloud queued for the dynamic-object filter, a busy filter, a
// queued key frame and an unfinished loop thread. The test thread releases them one at a time and
// checks between releases that the mapping thread has not moved past the next one. The order being
// checked is reader stop, filter replacement, finished flag, loop flushes, save, and stop flag
// last.
TEST_F(AutoSaveMap, EndStepsWaitForTheConsumersInOrder) {
  ScriptedRun run;
  set_up_run(run, temp(), 0, 4, 600);
  set_reader_finished(run, true);
  run.params.loop_closure_enable_flag = true;
  run.params.loop_closure_at_head_and_tail = true;
  run.dyn_cloud_queue.push_back(one_point_scan());
  run.dyn_obj_filter->idle = false;
  DynObjFilter* const first_filter = run.dyn_obj_filter.get();
  run.loop_frame_queue.push_back(7);
  // One frame: the map reconstruction acts (and clears the dirty flag) only on a run with poses.
  run.poses.push_back(Eigen::Matrix4d::Identity());
  run.on_flush = [](ScriptedRun& r) {
    // The override has already recorded this flush, so one event means it is the first. The
    // recording graph goes in here, after the preparation has made the real one. Leaving the dirty
    // flag alone on the second flush keeps it from causing a second optimisation.
    if (r.events().size() == 1) {
      r.record_optimisations();
      r.pose_graph_dirty_flag = true;  // the first flush adds a pair
    }
  };
  const auto filter_now = [&run] {
    // The mapping thread replaces the filter while this thread polls, so the pointer is read under
    // the queue's mutex.
    std::lock_guard<std::mutex> lock(run.dyn_queue_mutex);
    return run.dyn_obj_filter.get();
  };
  LogCapture log;
  std::thread mapping([&run] { Auto_saveMap(run, kNoPause); });

  // The source is stopped first; the hand-offs still hold their entries.
  ASSERT_TRUE(waitFor([&] { return run.k7_wrapper->stop_requested.load(); }));
  EXPECT_FALSE(mapping_finished_flag.load());
  {
    std::lock_guard<std::mutex> lock(run.dyn_queue_mutex);
    // Emptying the queue removes one of two conditions; the filter is still busy, so it must not
    // be replaced yet.
    run.dyn_cloud_queue.clear();
  }
  // The filter is replaced only once it is idle.
  EXPECT_EQ(filter_now(), first_filter);
  run.dyn_obj_filter->idle = true;
  ASSERT_TRUE(waitFor([&] { return filter_now() != first_filter; }));
  // The loop thread must have seen every key frame before mapping counts as finished.
  EXPECT_FALSE(mapping_finished_flag.load());
  {
    std::lock_guard<std::mutex> lock(run.loop_queue_mutex);
    run.loop_frame_queue.clear();
  }
  ASSERT_TRUE(waitFor([&] { return mapping_finished_flag.load(); }));
  EXPECT_TRUE(run.events().empty());  // no flush before the loop thread is done
  EXPECT_FALSE(run.stop_flag.load());
  // The last release: with the finished flag already set, the flushes and the save can now go
  // ahead.
  run.loop_thread_done_flag = true;
  mapping.join();

  // The first flush marks the graph dirty, which brings one optimisation and one reconstruction.
  // The reconstruction clears the flag, so the flush after the head and tail search is followed by
  // neither.
  EXPECT_EQ(run.events(), (std::vector<std::string>{"flush", "optimize", "reconstruct", "detect", "flush"}));
  EXPECT_TRUE(run.saved_mapping_finished);
  // The stop flag is still clear during the save and is set by the time the run returns, so
  // whoever watches it does not take the run as over too early.
  EXPECT_FALSE(run.saved_stop_flag);
  EXPECT_TRUE(run.stop_flag.load());
  EXPECT_EQ(run.progress_percent.load(), 100);
  EXPECT_EQ(run.pose_graph, nullptr);
  const std::vector<std::string> order = {"k7_data_wrapper->stop() done", "Auto_saveMap() done",
                                          "init_all_global_variables done", "time_record_file.close() done"};
  std::size_t at = 0;
  for (const auto& line : log.lines())
    if (at < order.size() && line == order[at]) ++at;
  EXPECT_EQ(at, order.size());
}

// Auto_saveMap runs on the test's own thread here, so nobody could release a wait and a wrong one
// would hang the test. A key frame stays queued in each case, and the consumer that would take it
// is either switched off or already over.
TEST_F(AutoSaveMap, EndStepsNeverWaitOnAnAbsentOrEndedConsumer) {
  struct Case {
    const char* what;
    bool loop_closure;
    bool head_and_tail;
    bool loop_thread_done;
    bool dyn_thread_ended;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"loop closure off: only the finished flag, head and tail skipped", false, true, false, false, {}},
      {"loop thread already ended with key frames still queued", true, false, true, false, {"flush"}},
      {"dynamic-object thread ended with a frame queued and the filter busy", false, false, false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRun run;
    set_up_run(run, temp(), 0, 4, 600);
    set_reader_finished(run, true);
    run.params.loop_closure_enable_flag = c.loop_closure;
    run.params.loop_closure_at_head_and_tail = c.head_and_tail;
    run.loop_thread_done_flag = c.loop_thread_done;
    run.loop_frame_queue.push_back(3);
    if (c.dyn_thread_ended) {
      run.dyn_thread_ended = true;
      run.dyn_cloud_queue.push_back(one_point_scan());
      run.dyn_obj_filter->idle = false;
    }
    DynObjFilter* const first_filter = run.dyn_obj_filter.get();
    Auto_saveMap(run, kNoPause);
    // An empty list shows that with loop closure off neither the flush nor the head and tail
    // search runs, even though the latter is requested. In the second case the flush adds no pair,
    // so neither an optimisation nor a reconstruction follows.
    EXPECT_EQ(run.events(), c.events);
    EXPECT_TRUE(run.saved_mapping_finished);
    // The filter was already a new one at the time of the save, also in the case where the old one
    // stayed busy because its thread had ended.
    EXPECT_NE(run.saved_filter, first_filter);
    EXPECT_TRUE(run.stop_flag.load());
  }
}

TEST_F(AutoSaveMap, FailedMapSavingIsReportedAsInsufficientMemory) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "save throws" : "save succeeds");
    ScriptedRun run;
    set_up_run(run, temp(), 0, 4, 600);
    set_reader_finished(run, true);
    run.key_pose_times = {1.0, 2.0};
    // The exception leaves save_map inside the run, which must catch it, report it and still go
    // through its reset and stop steps.
    if (fails) run.on_save = [](ScriptedRun&) { throw std::bad_alloc(); };
    LogCapture log;
    Auto_saveMap(run, kNoPause);
    const std::string record = read_file(temp() + "site-time_record.txt");
    EXPECT_NE(record.find("slam processing cost: "), std::string::npos);
    // The expected 2.0000s matches the last key pose time, not the difference of 1.0 between the
    // two. The next check looks for the label alone, so after a failed save the line must be
    // missing whatever its value.
    EXPECT_EQ(record.find("data scanning time: 2.0000s") != std::string::npos, !fails);
    EXPECT_EQ(record.find("data scanning time: ") != std::string::npos, !fails);
    EXPECT_EQ(log.count("Auto_saveMap() out of memory"), fails ? 1 : 0);
    EXPECT_EQ(log.count("Auto_saveMap() done"), fails ? 0 : 1);
    EXPECT_EQ(log.count("init_all_global_variables done"), 1);
    // Read after the global reset, so the flag has to outlast it for the failure to be seen.
    EXPECT_EQ(run.insufficient_memory_flag.load(), fails);
    EXPECT_TRUE(run.stop_flag.load());
    EXPECT_EQ(run.progress_percent.load(), 100);
  }
}

// An event's frame number indexes the key pose times. With times 1.5, 2.5 and 3.25, frames 0 and 2
// give 1.5 and 3.25, and frame 9 has no time and is left out. Frame 3 is the first index past the
// end, so the second case yields no times and the file keeps its bytes. A status file that does
// not parse is also left as it was.
TEST_F(AutoSaveMap, StillEventTimesGoIntoTheStatusFile) {
  struct Case {
    const char* what;
    const char* status_text;
    std::vector<std::uint64_t> frames;
    bool rewritten;
    bool parse_error;
  };
  const char* const kStatus = "lidar_type: XT16\npost_proc:\n  other: 1\n";
  const Case cases[] = {
      {"two events within the key poses, one beyond", kStatus, {0, 2, 9}, true, false},
      {"every event beyond the key poses", kStatus, {3, 9}, false, false},
      {"unreadable status file", "a: [1,\n", {0}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRun run;
    set_up_run(run, temp(), 0, 4, 600);
    set_reader_finished(run, true);
    run.k7_wrapper->post_data_dir = temp();
    const std::string status = dir_.write("slam_status_log.yaml", c.status_text);
    run.key_pose_times = {1.5, 2.5, 3.25};
    // The event list is shared by the whole process, so each round counts on the previous run
    // having emptied it; otherwise the logged size would be too large.
    for (std::uint64_t f : c.frames) still_imu_events.push_back(StillEvent{f, {}});
    LogCapture log;
    Auto_saveMap(run, kNoPause);
    EXPECT_TRUE(still_imu_events.empty());  // reset with the run
    EXPECT_EQ(log.count("===> Start log still_imu_meas info, size: " + std::to_string(c.frames.size())), 1);
    // The closing line is expected in the parse error case too, so that failure does not cut the
    // step short.
    EXPECT_EQ(log.count("===> Finish log still_imu_meas info"), 1);
    EXPECT_EQ(log.count("Can't open " + status), c.parse_error ? 1 : 0);
    // No temporary file may stay beside the status file, whether or not it was rewritten.
    EXPECT_FALSE(fs::exists(fs::u8path(status + ".tmp")));
    if (!c.rewritten) {
      EXPECT_EQ(read_file(status), c.status_text);
      continue;
    }
    // Read back by an independent YAML reader.
    const std::string cmd =
        "/usr/bin/python3 -c \"import yaml,sys; d=yaml.safe_load(open(sys.argv[1])); "
        "print(d['post_proc']['still_imu_meas_timestamp'], d['post_proc']['other'], "
        "d['lidar_type'])\" '" +
        status + "'";
    // Needs /usr/bin/python3 with its yaml module. If the command fails it prints nothing, out
    // stays empty and the comparison below reports it.
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buf[256] = {};
    const std::string out = std::fgets(buf, sizeof buf, pipe) ? buf : "";
    ::pclose(pipe);
    // The times print without quotes, so they were stored as numbers. The two other values show
    // that the rewrite kept the keys it did not own, inside post_proc and beside it.
    EXPECT_EQ(out, "[1.5, 3.25] 1 XT16\n");
  }
}

TEST_F(AutoSaveMap, NoStatusFileMeansNothingAfterTheEventCount) {
  ScriptedRun run;
  set_up_run(run, temp(), 0, 4, 600);
  set_reader_finished(run, true);
  run.k7_wrapper->post_data_dir = temp();
  // One event is pending, so the missing Start and Finish lines come from the absent status file
  // and not from an empty list.
  still_imu_events.push_back(StillEvent{0, {}});
  LogCapture log;
  Auto_saveMap(run, kNoPause);
  EXPECT_EQ(log.count("===> still_imu_meas.size(): 1"), 1);
  EXPECT_EQ(log.count("===> Start log still_imu_meas info"), 0);
  EXPECT_EQ(log.count("===> Finish log still_imu_meas info"), 0);
}

// Gravity factors are expected only when the type is K7, the recording's own IMU rotation was
// applied, and neither GNSS nor control points give an absolute reference. The first case meets
// these conditions, and the others each break one of them.
TEST_F(AutoSaveMap, GravityFactorsOnlyForK7WithoutAnotherAbsoluteReference) {
  struct Case {
    const char* what;
    std::int32_t type;
    bool external_rotation;
    bool gnss_aligned;
    bool control_points;
    bool applied;
  };
  const Case cases[] = {
      {"K7 with the recording's IMU rotation", 0, true, false, false, true},
      {"IMU rotation not from the recording", 0, false, false, false, false},
      {"GNSS aligned", 0, true, true, false, false},
      {"control points enabled", 0, true, false, true, false},
      {"M2", 1, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRun run;
    set_up_run(run, temp(), c.type, 5, 600);
    set_reader_finished(run, true);
    dir_.write("markinfo.txt", "a 1 0\nb 2 0\nc 3 0\nd 4 0\n");  // four marks: no control-point error
    run.params.realign_with_gravity = true;
    run.params.external_imu_extrin_R_applied = c.external_rotation;
    run.control_point->enabled = c.control_points;
    run.on_scan = [&c](ScriptedRun& r) {
      // Set from inside the scan step because a value set before the start would be lost in the
      // preparation.
      r.gnss_process.gps_initialization_flag = c.gnss_aligned ? 2 : 0;  // the preparation has reset it
      std::lock_guard<std::mutex> lock(r.buffer_mutex);
      r.lidar_scan_queue.clear();
      return MappingProcess::ScanStep::no_scan;
    };
    // The two events differ in frame and sample count, so the recorded texts show that each event
    // arrives with its own samples and in order.
    still_imu_events.push_back(StillEvent{4, std::deque<ImuSample>(200)});
    still_imu_events.push_back(StillEvent{9, std::deque<ImuSample>(199)});
    LogCapture log;
    Auto_saveMap(run, kNoPause);
    std::vector<std::string> expected =
        c.applied ? std::vector<std::string>{"gravity 4 200", "gravity 9 199"} : std::vector<std::string>{};
    // Enabled control points hand their (here empty) constraints to the
    // graph at the end of the loop, which optimises and rebuilds once.
    if (c.control_points) expected.push_back("reconstruct");
    // The optimisation leaves no event in the control point case, because this test keeps the
    // graph made by the preparation and does not install the recording one.
    EXPECT_EQ(run.events(), expected);
    EXPECT_EQ(log.count("Apply gravity factors:"), c.applied ? 1 : 0);
  }
}
