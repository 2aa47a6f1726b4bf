// The loop-closure engine on generated scenes: two data sets of one route,
// fed one key frame per process() call as the merge pipeline feeds them, and
// the head-and-tail search on a drifted lap.
#include "LoopSceneSupport.h"
#include "LoopTestSupport.h"
#include "MergeCloudTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using loop_scene::DataSet;
using loop_scene::Frames;
using loop_scene::Map;
using loop_test::LevelCapture;
using mapmerge::LoopClosure;
using mapmerge::LoopConstraint;

// Frames of two laps of the rooms route (one lap is 30 s, 300 frames).
class LoopEngineScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { frames_ = std::make_unique<Frames>(60.0); }
  static void TearDownTestSuite() { frames_.reset(); }

  // Data set 0: both laps. Data set 1: the first lap again, recorded later
  // and placed 0.3 m and 1 degree off in the map frame. Overlapping key
  // frames of the two lie 61 key frames apart.
  static std::vector<DataSet> twoDataSets() {
    DataSet a;
    a.first = 0;
    a.last = 599;
    DataSet b;
    b.first = 0;
    b.last = 300;
    b.base_time = a.base_time + 1000.0;
    const Eigen::Isometry3d d =
        loop_scene::displacement(Eigen::Vector3d(0.3, 0.0, 0.0), 1.0, Eigen::Vector3d(9.0, 2.5, 0.0));
    b.map_from_scene = [d](int) { return d; };
    return {a, b};
  }

  // The hand-held settings with the descriptor search off.
  static mapmerge::LcConfig distanceSearchOnly() {
    mapmerge::LcConfig config = mapmerge::make_handheld_lc_config();
    config.loop_closure_by_descriptor = false;
    return config;
  }

  static std::unique_ptr<Frames> frames_;
};

std::unique_ptr<Frames> LoopEngineScene::frames_;

// What one process() call over one key frame gave.
struct ProcessPass {
  std::uint64_t key = 0;
  std::deque<LoopConstraint> loops;
  std::string log;
};

// The positions of the plane clouds the descriptor database holds.
std::vector<std::vector<Eigen::Vector3f>> storedPlanes(const LoopClosure& lc) {
  std::vector<std::vector<Eigen::Vector3f>> out;
  for (const auto& cloud : lc.descriptor_db.plane_clouds) {
    out.emplace_back();
    if (cloud)
      for (const auto& p : cloud->points) out.back().push_back(p.getVector3fMap());
  }
  return out;
}

// Feeds the key frames one per process() call, skipping those whose key
// cloud the pipeline would not hand over. A pass leaves the plane clouds
// stored before it as they were (a descriptor loop refines on moved copies).
std::vector<ProcessPass> feed(Map& m, LoopClosure& lc, const std::vector<std::uint64_t>& keys) {
  std::vector<ProcessPass> passes;
  for (const std::uint64_t g : keys) {
    const mapmerge::LoopCloud::Ptr cloud = m.keyCloud(g);
    if (!cloud) continue;
    const auto planes_before = storedPlanes(lc);
    LevelCapture log;
    lc.add_key_frame(g, cloud);
    lc.process();
    const auto planes_after = storedPlanes(lc);
    for (std::size_t i = 0; i < planes_before.size() && i < planes_after.size(); ++i)
      EXPECT_EQ(planes_after[i], planes_before[i]) << "stored plane cloud " << i << " after key frame " << g;
    ProcessPass p;
    p.key = g;
    p.loops = lc.get_loops();
    p.log = log.text();
    EXPECT_EQ(lc.is_first_run(), !p.loops.empty()) << "key frame " << g;
    if (!p.loops.empty()) EXPECT_TRUE(lc.get_loops().empty()) << "a second get_loops after key frame " << g;
    passes.push_back(std::move(p));
  }
  return passes;
}

std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> keys;
  for (std::uint64_t g = first; g <= last; ++g) keys.push_back(g);
  return keys;
}

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

TEST_F(LoopEngineScene, LoopsBetweenDataSetsRelateKeyFramesAsTheTruthDoes) {
  const struct {
    const char* what;
    bool descriptor;
  } cases[] = {{"descriptor and distance search", true}, {"distance search alone", false}};
  for (const auto& c : cases) {
    const merge_test::ScratchDir dir(std::string("lc_scene_") + (c.descriptor ? "std" : "dist"));
    Map m(dir.path, *frames_, twoDataSets());
    mapmerge::LcConfig config = mapmerge::make_handheld_lc_config();
    config.loop_closure_by_descriptor = c.descriptor;
    LoopClosure lc(&m.map, config);
    const std::vector<ProcessPass> passes = feed(m, lc, range(0, m.keyNum() - 1));

    int across = 0, by_descriptor = 0, by_distance = 0;
    for (const ProcessPass& p : passes) {
      for (const LoopConstraint& loop : p.loops) {
        const auto [metres, degrees] = loop_scene::poseError(loop.pose, m.truthLoop(loop.index0, loop.index1));
        EXPECT_LT(metres, 0.05) << c.what << ": " << loop.index0 << " -> " << loop.index1;
        EXPECT_LT(degrees, 0.5) << c.what << ": " << loop.index0 << " -> " << loop.index1;
        EXPECT_EQ(loop.index1, p.key) << c.what;
        if (m.key_data[loop.index0] == m.key_data[loop.index1]) continue;
        ++across;
        by_descriptor += has(p.log, "debug Detect loop by STD: ") ? 1 : 0;
        by_distance += has(p.log, "debug search loop by Euclidean distance: ") ? 1 : 0;
      }
    }
    EXPECT_GE(across, 2) << c.what;
    if (c.descriptor) {
      EXPECT_GE(by_descriptor, 1) << c.what;
    } else {
      EXPECT_EQ(by_distance, across) << c.what;
      for (const ProcessPass& p : passes) EXPECT_FALSE(has(p.log, "extract descriptor")) << c.what;
    }
  }
}

TEST_F(LoopEngineScene, QuietTimeHoldsOnlyForTheDataSetOfTheLastLoop) {
  const merge_test::ScratchDir dir("lc_scene_quiet");
  Map m(dir.path, *frames_, twoDataSets());
  const mapmerge::LcConfig config = distanceSearchOnly();
  LoopClosure lc(&m.map, config);
  // Data set 1 starts at key frame 61; feed it until its first loop.
  std::uint64_t g = 61;
  std::uint64_t looped = 0;
  for (; g < m.keyNum() && looped == 0; ++g) {
    const std::vector<ProcessPass> p = feed(m, lc, {g});
    if (!p.empty() && !p[0].loops.empty()) looped = g;
  }
  ASSERT_NE(looped, 0u) << "no loop in data set 1";
  const double loop_time = m.map.get_key_time_at(looped) + m.map.get_key_base_time_at(looped);

  // The next key frames of data set 1 within loop_closure_duration (one key
  // frame a second) are not searched; a key frame of data set 0 is, at once;
  // data set 1 is searched again after the quiet time.
  const auto time_of = [&m](std::uint64_t g) { return m.map.get_key_time_at(g) + m.map.get_key_base_time_at(g); };
  ASSERT_LT(time_of(looped + 9), loop_time + config.loop_closure_duration);
  ASSERT_GT(time_of(looped + 11), loop_time + config.loop_closure_duration);
  const struct {
    std::uint64_t key;
    bool searched;
  } cases[] = {{looped + 1, false}, {30, true}, {looped + 9, false}, {looped + 11, true}};
  for (const auto& c : cases) {
    const std::vector<ProcessPass> p = feed(m, lc, {c.key});
    ASSERT_EQ(p.size(), 1u) << c.key;
    EXPECT_EQ(has(p[0].log, "debug loop print: euclidean search_result.first: "), c.searched)
        << "key frame " << c.key << "\n"
        << p[0].log;
  }
}

TEST_F(LoopEngineScene, RestAfterALoopBelongsToTheCall) {
  const merge_test::ScratchDir dir("lc_scene_rest");
  Map m(dir.path, *frames_, twoDataSets());
  const mapmerge::LcConfig config = distanceSearchOnly();
  LoopClosure lc(&m.map, config);
  // Data set 1 (from key frame 61) queued whole, worked off in one call.
  for (std::uint64_t g = 61; g < m.keyNum(); ++g)
    if (const auto cloud = m.keyCloud(g)) lc.add_key_frame(g, cloud);
  LevelCapture log;
  lc.process();
  const std::deque<LoopConstraint> loops = lc.get_loops();
  ASSERT_FALSE(loops.empty());
  // The log of each pass, by key frame.
  std::map<std::uint64_t, std::string> pass;
  std::istringstream in(log.text());
  std::uint64_t current = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("info key_pose_index: ", 0) == 0) current = std::stoull(line.substr(21));
    pass[current] += line + "\n";
  }
  // The five passes after a loop end before the candidate checks; the sixth
  // goes on (quiet, so without a search), and no loop comes from a resting
  // pass.
  const std::uint64_t first = loops.front().index1;
  for (std::uint64_t g = first + 1; g <= first + 6; ++g)
    EXPECT_EQ(has(pass[g], "debug loop print: std search_result.first: "), g == first + 6) << "key frame " << g;
  for (std::size_t i = 1; i < loops.size(); ++i) EXPECT_GT(loops[i].index1, first + 5);
}

TEST_F(LoopEngineScene, SameDataSetLoopsComeFromTheOriginPoses) {
  // One data set of two laps: the second lap's key frames close loops with
  // the first lap's. The origin poses of the second lap are shifted in x by
  // the given distance (the merge moved nothing else).
  const struct {
    double shift;
    bool accepted;
  } cases[] = {{0.0, true}, {9.0, true}, {12.0, false}};
  for (const auto& c : cases) {
    DataSet a;
    a.first = 0;
    a.last = 599;
    const double shift = c.shift;
    const merge_test::ScratchDir dir("lc_scene_same");
    Map m(dir.path, *frames_, {a}, [shift](int entry) {
      Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
      if (entry >= 300) t.translation().x() = shift;
      return t;
    });
    const mapmerge::LcConfig config = distanceSearchOnly();
    LoopClosure lc(&m.map, config);
    const std::vector<ProcessPass> passes = feed(m, lc, range(40, 60));
    int loops = 0, refused = 0;
    for (const ProcessPass& p : passes) {
      if (has(p.log, "debug too big distance in x-axis: -1")) ++refused;
      for (const LoopConstraint& loop : p.loops) {
        ++loops;
        EXPECT_TRUE(has(p.log, "debug loop same data. from: ")) << p.log;
        // No registration and no pose-graph check ran.
        EXPECT_FALSE(has(p.log, "loop verification time cost")) << p.log;
        const Pose4d expected =
            m.map.get_key_origin_pose_at(loop.index0).inverse() * m.map.get_key_origin_pose_at(loop.index1);
        EXPECT_TRUE(loop.pose.isApprox(expected, 1e-12)) << "shift " << c.shift;
      }
    }
    EXPECT_EQ(loops > 0, c.accepted) << "shift " << c.shift;
    // Candidates far back along the route may be refused in any case.
    if (!c.accepted) EXPECT_GT(refused, 0) << "shift " << c.shift;
  }
}

TEST_F(LoopEngineScene, CandidatesWithinTwiceTheNeighbourhoodAreDropped) {
  DataSet a;
  a.first = 0;
  a.last = 299;
  const merge_test::ScratchDir dir("lc_scene_gap");
  Map m(dir.path, *frames_, {a});
  mapmerge::LcConfig config = mapmerge::make_handheld_lc_config();
  // The searches may now propose key frames 3 or more back.
  config.descriptor_config.skip_near_num = 2;
  LoopClosure lc(&m.map, config);
  const std::vector<ProcessPass> passes = feed(m, lc, range(8, 20));
  int dropped = 0;
  for (const ProcessPass& p : passes) {
    dropped += has(p.log,
                   "debug loop print continue: key_pose_index - search_result.first < 2 * "
                   "lc_config.near_key_frame_num")
                   ? 1
                   : 0;
    for (const LoopConstraint& loop : p.loops)
      EXPECT_GE(loop.index1 - loop.index0, 2u * static_cast<std::uint64_t>(config.near_key_frame_num));
  }
  EXPECT_GT(dropped, 0);
}

TEST_F(LoopEngineScene, HeadAndTailOfADriftedLapCloseAsTheTruthDoes) {
  // One lap, which ends where it started; the map has it end 0.3 m off in
  // x, drifting there in the middle of the lap (head and tail stay rigid).
  DataSet a;
  a.first = 0;
  a.last = 300;
  a.map_from_scene = [](int f) {
    Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
    t.translation().x() = 0.3 * std::clamp((f - 100) / 100.0, 0.0, 1.0);
    return t;
  };
  const merge_test::ScratchDir dir("lc_scene_head_tail");
  Map m(dir.path, *frames_, {a});
  LoopClosure lc(&m.map, mapmerge::make_handheld_lc_config());
  LevelCapture log;
  lc.detect_head_tail_loop();
  const std::deque<LoopConstraint> loops = lc.get_loops();
  ASSERT_EQ(loops.size(), 1u) << log.text();
  const std::uint64_t w = m.keyNum() - 1;
  EXPECT_EQ(loops[0].index0, 0u);
  EXPECT_EQ(loops[0].index1, w);
  const auto [metres, degrees] = loop_scene::poseError(loops[0].pose, m.truthLoop(0, w));
  EXPECT_LT(metres, 0.05);
  EXPECT_LT(degrees, 0.5);
  EXPECT_TRUE(has(log.text(), "debug search loop by Euclidean distance: " + std::to_string(w) + "-0\n"));
  // The loop is kept: a second search finds the map closed at once.
  EXPECT_EQ(lc.loop_history.size(), 1u);
  LevelCapture again;
  lc.detect_head_tail_loop();
  EXPECT_EQ(again.text(), "debug Detect loop closure at head and tail...\n");
  // The head-and-tail loop leaves the quiet-time record and the flag alone.
  EXPECT_EQ(lc.last_loop_closure_time, 0.0);
  EXPECT_TRUE(lc.is_first_run());
}

}  // namespace
