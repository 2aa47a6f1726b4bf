// The optimisation stage against recording stand-ins of the pose optimiser
// and the loop closer: the order of the calls, marks and RTK fixes, breakpoint
// edges, the candidate test, the local cloud, the solves and cancel.
#include "MergeRunTestSupport.h"

#include "loop/LcConfig.h"
#include "loop/LoopClosure.h"
#include "map/GlobalMapCached.h"
#include "optimization/PoseOptimization.h"

#include "qldata_codec/Mark_point_qldata_pack.h"
#include "qldata_codec/Rtk_qldata_pack.h"
#include "ql_test/SpdlogCapture.h"
#include "vkhost_testkit/RecordingProgress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace {

using merge_test::contains;
using merge_test::expectCancelAtEveryQuery;
using merge_test::ScratchDir;
using merge_test::Stages;
using Calls = std::vector<std::string>;

std::string joined(const std::deque<double>& times) {
  std::string s;
  for (double t : times) s += (s.empty() ? "" : ",") + fmt::format("{}", t);
  return s;
}

// Records every call; the graph's key-frame flag starts false so that the
// stage's setting shows.
struct RecordingOptimizer : PoseOptimization {
  RecordingOptimizer(OpGlobalMap* map, Calls& calls_) : PoseOptimization(map), calls(calls_) {
    pose_graph_use_key_frame = false;
  }
  void add_loop_obs(std::uint64_t index0, std::uint64_t index1, const Pose4d& pose) override {
    calls.push_back(fmt::format("add_loop_obs {} {} {}", index0, index1, pose(0, 3)));
  }
  void add_all_pose_obs() override {
    calls.push_back(fmt::format("add_all_pose_obs key_frame={}", pose_graph_use_key_frame));
  }
  void add_mark_obs(const int& data, const std::deque<double>& times) override {
    calls.push_back(fmt::format("add_mark_obs {} {}", data, joined(times)));
  }
  void add_rtk_obs(const int& data, const std::deque<double>& times) override {
    calls.push_back(fmt::format("add_rtk_obs {} {}", data, joined(times)));
  }
  void add_pin_obs(const int& data) override { calls.push_back(fmt::format("add_pin_obs {}", data)); }
  void add_breakpoint_obs(const int& ref, const int& cur, const Pose4d& pose) override {
    calls.push_back(fmt::format("add_breakpoint_obs {} {} {}", ref, cur, pose(0, 3)));
  }
  void optimization() override { calls.push_back("optimization"); }
  Calls& calls;
};

// Records every call and the clouds handed over; hands out the loops given
// for the key frame added last.
struct RecordingCloser : mapmerge::OpLoopClosure {
  explicit RecordingCloser(Calls& calls_) : calls(calls_) {}
  void add_key_frame(std::uint64_t index, mapmerge::LoopCloud::Ptr cloud) override {
    calls.push_back(fmt::format("add_key_frame {} {}", index, cloud->size()));
    clouds[index] = cloud;
    last = index;
  }
  std::uint64_t key_frame_queue_size() override { return 0; }
  bool is_first_run() override { return false; }
  std::deque<mapmerge::LoopConstraint> get_loops() override {
    calls.push_back("get_loops");
    auto found = loops.find(last);
    return found == loops.end() ? std::deque<mapmerge::LoopConstraint>() : found->second;
  }
  void detect_head_tail_loop() override { calls.push_back("detect_head_tail_loop"); }
  void run() override { calls.push_back("run"); }
  void stop() override { calls.push_back("stop"); }
  void process() override { calls.push_back("process"); }

  Calls& calls;
  std::map<std::uint64_t, std::deque<mapmerge::LoopConstraint>> loops;
  std::map<std::uint64_t, mapmerge::LoopCloud::Ptr> clouds;
  std::uint64_t last = 0;
};

Pose4d at(const Eigen::Vector3d& position) {
  Pose4d p = Pose4d::Identity();
  p.topRightCorner<3, 1>() = position;
  return p;
}

// A frame cloud of n points along y, 0.2 m apart, at x = 0 of the frame.
MergeCloud line(int n) {
  MergeCloud c;
  for (int j = 0; j < n; ++j) {
    pcl::PointXYZL p;
    p.x = 0.0f;
    p.y = 0.2f * j;
    p.z = 0.0f;
    p.label = static_cast<std::uint32_t>(j);
    c.push_back(p);
  }
  return c;
}

// A hand-built global map, the pipeline object and the two stand-ins.
struct OptimizationRun {
  ScratchDir dir{"optimization"};
  mapmerge_opt merge;
  GlobalMapCached map{64, dir.folder()};
  Calls calls;
  RecordingOptimizer optimizer{&map, calls};
  RecordingCloser closer{calls};
  mapmerge::LcConfig config = mapmerge::make_handheld_lc_config();

  // Independent maps unless a test chains them.
  OptimizationRun() { merge.input_transform_method = OTHERS; }

  // A data set of frames 1 m apart along x from `start`, each holding
  // points(j) points (see line()); key frames at 0, key_every, ... and the
  // last frame.
  void addSet(int frames, const Eigen::Vector3d& start, const std::function<int(int)>& points, int key_every = 10) {
    const int data = static_cast<int>(merge.each_data.size());
    merge.each_data.emplace_back();
    for (int j = 0; j < frames; ++j) {
      const Pose4d pose = at(start + Eigen::Vector3d(j, 0, 0));
      if (j % key_every == 0 || j == frames - 1) map.add_key_index(static_cast<int>(map.get_pose_num()));
      map.add_pose(pose);
      map.add_origin_pose(pose);
      map.add_time(0.1 * j);
      map.add_base_time(1.8e9);
      map.add_data_index(data);
      map.add_cloud(line(points(j)));
    }
  }
  // One key frame per frame at the given positions.
  void addKeys(const std::vector<Eigen::Vector3d>& positions) {
    const int data = static_cast<int>(merge.each_data.size());
    merge.each_data.emplace_back();
    for (const auto& p : positions) {
      map.add_key_index(static_cast<int>(map.get_pose_num()));
      map.add_pose(at(p));
      map.add_origin_pose(at(p));
      map.add_time(0.0);
      map.add_base_time(1.8e9);
      map.add_data_index(data);
      map.add_cloud(MergeCloud());
    }
  }
  int run() { return Stages::optimization(merge, map, optimizer, closer, config); }
  int count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }
};

std::unique_ptr<Qldata_pack> marksAndRtk(const std::vector<double>& marks, const std::vector<Rtk_file_cell>& rtk) {
  auto pack = std::make_unique<Qldata_pack>();
  if (!marks.empty()) {
    Mark_point_qldata_pack m;
    for (double t : marks) m.dq_mark_point_data.push_back({"M", t, 0.0});
    pack->readd_sub_data_by_copy(&m);
  }
  if (!rtk.empty()) {
    Rtk_qldata_pack r;
    r.dq_rtk_data.assign(rtk.begin(), rtk.end());
    pack->readd_sub_data_by_copy(&r);
  }
  return pack;
}

Rtk_file_cell fix(double t, double x, double y, double z, int status = 4) {
  Rtk_file_cell c;
  c.timestamp = t;
  c.x = x;
  c.y = y;
  c.z = z;
  c.status = status;
  return c;
}

std::function<int(int)> every(int n) {
  return [n](int) { return n; };
}

mapmerge::LoopConstraint loop(std::uint64_t a, std::uint64_t b, double x) {
  mapmerge::LoopConstraint c;
  c.index0 = a;
  c.index1 = b;
  c.pose = at(Eigen::Vector3d(x, 0, 0));
  return c;
}

TEST(MergeOptimization, CallsComeInOrder) {
  OptimizationRun run;
  // Two data sets of 40 frames over the same ground: keys 0-4 on frames 0, 10,
  // 20, 30, 39 and keys 5-9 on frames 40, 50, 60, 70, 79. Keys 0-2 and 5-7
  // have fewer than 25 frames behind them in their own data set.
  run.addSet(40, Eigen::Vector3d::Zero(), every(40));
  run.addSet(40, Eigen::Vector3d(0, 1, 0), every(40));
  auto pack = marksAndRtk({100.5, 101.5}, {fix(100.0, 10, 0, 0), fix(101.0, 20, 0, 0)});
  run.merge.each_data[0].global_shift_flag = true;
  run.merge.each_data[0].pack = pack.get();
  run.merge.input_transform_method = BREAKPOINT;
  run.merge.each_data[0].breakpoint.shift_ref_index = -1;
  run.merge.each_data[1].breakpoint.shift_ref_index = 0;
  run.merge.each_data[1].breakpoint.relative_pose = at(Eigen::Vector3d(7, 0, 0));
  run.closer.loops[4] = {loop(1, 4, 2.5), loop(0, 4, 3.5)};
  run.closer.loops[8] = {};
  run.closer.loops[9] = {loop(3, 9, 4.5)};
  vkhost_testkit::RecordingProgress progress;
  run.merge.progress_callback = &progress;
  ql_test::SpdlogCapture log;
  ASSERT_EQ(run.run(), 1);
  const Calls expected = {"add_all_pose_obs key_frame=true",
                          "add_mark_obs 0 100.5,101.5",
                          "add_rtk_obs 0 100,101",
                          "add_breakpoint_obs 0 1 7",
                          "optimization",
                          "add_key_frame 3 1240",
                          "process",
                          "get_loops",
                          "add_key_frame 4 1600",
                          "process",
                          "get_loops",
                          "add_loop_obs 1 4 2.5",
                          "add_loop_obs 0 4 3.5",
                          "optimization",
                          "add_key_frame 8 1240",
                          "process",
                          "get_loops",
                          "add_key_frame 9 1600",
                          "process",
                          "get_loops",
                          "add_loop_obs 3 9 4.5",
                          "optimization",
                          "optimization"};
  EXPECT_EQ(run.calls, expected);
  const std::vector<float> percents = {30, 30, 35, 41, 46, 52, 57, 63, 68, 74, 79, 85};
  EXPECT_EQ(progress.percents(), percents);
  const std::string text = log.text();
  for (const std::string line :
       {"process_optimization start", "pose_optimization start", "pose_optimization.pose_graph_use_key_frame: true",
        "pose optimization mark. each_data[0] marks_time.size(): 2",
        "pose optimization rtk. each_data[0] rtk_time.size(): 2",
        "pose optimization breakpoint. ref data: 0, cur data: 1", "loop_closure start",
        "loop failed at cloud point num check. data: 0, key id: 1, used_index: 11, ds_local_cloud->size(): 440",
        "loop failed at cloud point num check. data: 1, key id: 5, used_index: 1, ds_local_cloud->size(): 40",
        "loop succeeded. from: 0-1, to: 0-4", "loop succeeded. from: 0-3, to: 1-9"})
    EXPECT_EQ(log.countLine(line), 1) << line;
  EXPECT_FALSE(contains(text, "near_flag = false")) << text;
}

// Marks and RTK fixes reach the graph for geo-referenced data sets only; an
// RTK fix counts when it is a fixed solution, not earlier than the last kept
// one and more than 3 m from it (the first: from the origin).
TEST(MergeOptimization, MarksAndRtkOnlyForShiftedSets) {
  OptimizationRun run;
  const std::vector<Rtk_file_cell> rows = {
      fix(1.0, 3.0, 0.0, 0.0),      // exactly 3 m from the origin
      fix(2.0, 0.0, 0.0, 3.5),      // kept
      fix(1.5, 0.0, 0.0, 20.0),     // earlier than the last kept fix
      fix(3.0, 0.0, 0.0, 20.0, 5),  // no fixed solution
      fix(4.0, 0.0, 0.0, 6.5),      // exactly 3 m from the last kept fix
      fix(4.0, 0.0, 0.0, 6.6),      // kept, at the same time
      fix(5.0, 0.0, 0.0, 6.7),      // too close
  };
  std::vector<std::unique_ptr<Qldata_pack>> packs;
  packs.push_back(marksAndRtk({5.0, 2.0}, rows));
  packs.push_back(marksAndRtk({5.0}, rows));
  packs.push_back(marksAndRtk({}, {}));
  packs.push_back(nullptr);
  const bool shifted[] = {true, false, true, true};
  for (std::size_t i = 0; i < packs.size(); ++i) {
    run.addKeys({Eigen::Vector3d(100.0 * i, 0, 0)});
    run.merge.each_data[i].global_shift_flag = shifted[i];
    run.merge.each_data[i].pack = packs[i].get();
  }
  ql_test::SpdlogCapture log;
  ASSERT_EQ(run.run(), 1);
  const Calls expected = {"add_all_pose_obs key_frame=true", "add_mark_obs 0 5,2", "add_rtk_obs 0 2,4",
                          "optimization", "optimization"};
  EXPECT_EQ(run.calls, expected);
  for (int i : {0, 2, 3}) {
    const int n = i == 0 ? 2 : 0;
    EXPECT_EQ(log.countLine(fmt::format("pose optimization mark. each_data[{}] marks_time.size(): {}", i, n)), 1);
    EXPECT_EQ(log.countLine(fmt::format("pose optimization rtk. each_data[{}] rtk_time.size(): {}", i, n)), 1);
  }
  EXPECT_FALSE(contains(log.text(), "each_data[1]"));
}

TEST(MergeOptimization, BreakpointEdgesOnlyInChains) {
  struct Case {
    const char* name;
    int method;
    Calls edges;
  };
  const std::vector<Case> cases = {
      {"independent maps", OTHERS, {}},
      {"a chain of three", BREAKPOINT, {"add_breakpoint_obs 0 1 11", "add_breakpoint_obs 1 2 12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OptimizationRun run;
    for (int i = 0; i < 3; ++i) {
      run.addKeys({Eigen::Vector3d(100.0 * i, 0, 0)});
      run.merge.each_data[i].breakpoint.shift_ref_index = i - 1;
      run.merge.each_data[i].breakpoint.relative_pose = at(Eigen::Vector3d(10 + i, 0, 0));
    }
    run.merge.input_transform_method = c.method;
    ASSERT_EQ(run.run(), 1);
    Calls expected = {"add_all_pose_obs key_frame=true"};
    expected.insert(expected.end(), c.edges.begin(), c.edges.end());
    expected.insert(expected.end(), {"optimization", "optimization"});
    EXPECT_EQ(run.calls, expected);
  }
}

// Key frame 0 and one partner key frame; the key frames between lie far from
// both.
TEST(MergeOptimization, CandidateTestOverOriginPositions) {
  struct Case {
    const char* name;
    int gap;
    double distance;
    bool other_set;
    bool near;
  };
  const std::vector<Case> cases = {
      {"same data set, 51 keys apart, 5 m", 51, 5.0, false, true},
      {"same data set, 50 keys apart", 50, 5.0, false, false},
      {"same data set, 10 m away", 51, 10.0, false, false},
      {"same data set, 9.9 m away", 51, 9.9, false, true},
      {"other data set, 29.9 m away", 1, 29.9, true, true},
      {"other data set, 30.5 m away", 1, 30.5, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OptimizationRun run;
    std::vector<Eigen::Vector3d> keys = {Eigen::Vector3d::Zero()};
    for (int k = 1; k < c.gap; ++k) keys.push_back(Eigen::Vector3d(40.0 * k, 1000.0, 0.0));
    const Eigen::Vector3d partner(0.0, c.distance, 0.0);
    if (!c.other_set) keys.push_back(partner);
    run.addKeys(keys);
    if (c.other_set) run.addKeys({partner});
    ql_test::SpdlogCapture log;
    ASSERT_EQ(run.run(), 1);
    for (int g : {0, c.gap}) {
      const int data = g == 0 || !c.other_set ? 0 : 1;
      const std::string rejected = fmt::format("loop failed at kdtree. near_flag = false. data: {}, key id: {}", data, g);
      const std::string tried = fmt::format("loop failed at cloud point num check. data: {}, key id: {}, ", data, g);
      EXPECT_EQ(log.countLine(rejected), c.near ? 0 : 1) << g;
      EXPECT_EQ(contains(log.text(), tried), c.near) << g;
    }
  }
}

// The local cloud of a key frame: up to 50 frames back within its own data
// set, at least 25 of them with points and 1000 points on the 0.1 m grid.
TEST(MergeOptimization, LocalCloudOfAKeyFrame) {
  struct Case {
    const char* name;
    int frames;                      // in data set 1, whose last frame is the key frame checked
    std::function<int(int)> points;  // per frame of data set 1
    int used;
    std::size_t size;
    bool handed_over;
  };
  const std::vector<Case> cases = {
      {"the last 50 frames", 80, every(30), 50, 1500, true},
      {"25 frames of 40 points", 25, every(40), 25, 1000, true},
      {"25 frames of 39 points", 25, every(39), 25, 975, false},
      {"24 frames with points", 30, [](int j) { return j % 5 == 0 ? 0 : 200; }, 24, 4800, false},
      {"27 frames of one point", 30, [](int j) { return j < 3 ? 0 : 1; }, 27, 27, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OptimizationRun run;
    // Data set 0 runs beside data set 1 and gives its key frames a partner;
    // its frames, before data set 1's in the map, never join its clouds.
    run.addSet(60, Eigen::Vector3d(0, 0.5, 0), every(100), 100);
    run.addSet(c.frames, Eigen::Vector3d::Zero(), c.points, 1000);
    const std::uint64_t key = run.map.get_key_num() - 1;
    ql_test::SpdlogCapture log;
    ASSERT_EQ(run.run(), 1);
    if (!c.handed_over) {
      EXPECT_EQ(log.countLine(fmt::format("loop failed at cloud point num check. data: 1, key id: {}, used_index: {}, "
                                          "ds_local_cloud->size(): {}",
                                          key, c.used, c.size)),
                1)
          << log.text();
      EXPECT_EQ(run.closer.clouds.count(key), 0u);
      continue;
    }
    ASSERT_EQ(run.closer.clouds.count(key), 1u);
    const auto& cloud = *run.closer.clouds[key];
    EXPECT_EQ(cloud.size(), c.size);
    // In the key frame's coordinates: the key frame's own points at x = 0,
    // the oldest frame used at x = -(used - 1).
    float lo = 1e9f, hi = -1e9f;
    for (const auto& p : cloud.points) {
      lo = std::min(lo, p.x);
      hi = std::max(hi, p.x);
      EXPECT_EQ(p.intensity, 0.0f);
    }
    EXPECT_NEAR(hi, 0.0f, 1e-4f);
    EXPECT_NEAR(lo, -(c.used - 1.0f), 1e-4f);
  }
}

TEST(MergeOptimization, SolvesWithoutKeyFrames) {
  OptimizationRun run;
  run.merge.each_data.emplace_back();
  ql_test::SpdlogCapture log;
  ASSERT_EQ(run.run(), 1);
  const Calls expected = {"add_all_pose_obs key_frame=true", "optimization", "optimization"};
  EXPECT_EQ(run.calls, expected);
}

// Cancel at query k: 100 and "cancel"; asked during the loop search, the
// final solve does not happen.
TEST(MergeOptimization, CancelAtEveryQuery) {
  const auto make = [](OptimizationRun& run) {
    run.addSet(40, Eigen::Vector3d::Zero(), every(40));
    run.addSet(40, Eigen::Vector3d(0, 1, 0), every(40));
  };
  const unsigned queries =
      expectCancelAtEveryQuery<OptimizationRun>(make, [](const OptimizationRun& run, unsigned k, unsigned all) {
        // None before the first, the first only during the loop search.
        int solves = 1;
        if (k == 1) solves = 0;
        if (k == all) solves = 2;
        EXPECT_EQ(run.count("optimization"), solves);
      });
  EXPECT_EQ(queries, 12u);  // start, ten key frames, end
}

}  // namespace
