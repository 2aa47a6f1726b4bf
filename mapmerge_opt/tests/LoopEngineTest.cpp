// The loop-closure engine's rules and calls on small fixtures: the size check
// and rotation limits of a candidate, the engine at rest, the early returns
// of the head-and-tail search and the choice among its trials.
#include "LoopTestSupport.h"
#include "MergeCloudTestSupport.h"

#include "loop/LoopClosure.h"
#include "map/GlobalMapCached.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <string>
#include <vector>

namespace {

using loop_test::LevelCapture;
using mapmerge::LoopClosure;
using mapmerge::LoopCloud;
using merge_test::ScratchDir;

// A global map that counts the frame clouds read from it.
struct CountingMap : GlobalMapCached {
  using GlobalMapCached::GlobalMapCached;
  MergeCloud get_cloud_at(std::uint64_t i) override {
    ++cloud_reads;
    return GlobalMapCached::get_cloud_at(i);
  }
  int cloud_reads = 0;
};

// A global map of `keys` key frames of one data set, frames_per_key frames
// each, with identity poses and no clouds.
struct BareMap {
  BareMap(const std::string& tag, int keys, int frames_per_key) : dir(tag), map(8, dir.folder()) {
    for (int k = 0; k < keys; ++k) {
      map.add_key_index(k * frames_per_key);
      for (int f = 0; f < frames_per_key; ++f) {
        map.add_pose(Pose4d::Identity());
        map.add_origin_pose(Pose4d::Identity());
        map.add_time(0.1 * (k * frames_per_key + f));
        map.add_base_time(1.8e9);
        map.add_data_index(0);
        map.add_empty_cloud();
      }
    }
  }
  ScratchDir dir;
  CountingMap map;
};

TEST(LoopEngine, SizeCheckOfTheTargetAndKeyCloud) {
  BareMap m("lc_size", 0, 1);
  const LoopClosure lc(&m.map, mapmerge::make_handheld_lc_config());
  const struct {
    std::size_t key_cloud, target;
    bool passes;
  } cases[] = {
      {999, 999, false},
      {1000, 999, false},
      {1000, 1000, true},
      {2000, 1000, true},
      {2001, 1000, false},
      {1000, 2000, true},
      {1000, 2001, false},
      {0, 1000, false},
  };
  for (const auto& c : cases) {
    LevelCapture log;
    EXPECT_EQ(lc.cloud_sizes_match(c.key_cloud, c.target), c.passes) << c.key_cloud << " against " << c.target;
    const std::string failure = "debug loop failed at cloud point num check. key_cloud->size(): " +
                                std::to_string(c.key_cloud) + ", target_cloud.size(): " + std::to_string(c.target) +
                                "\n";
    EXPECT_EQ(log.text(), c.passes ? "" : failure);
  }
}

TEST(LoopEngine, RotationLimitsApplyToRollPitchAndYaw) {
  BareMap m("lc_rotation", 0, 1);
  const LoopClosure lc(&m.map, mapmerge::make_handheld_lc_config());  // 60 degrees each
  const Eigen::Vector3d x = Eigen::Vector3d::UnitX(), y = Eigen::Vector3d::UnitY(), z = Eigen::Vector3d::UnitZ();
  const struct {
    const char* what;
    Eigen::Vector3d axis;
    double degrees;
    bool passes;
  } cases[] = {
      {"roll 59", x, 59.0, true},
      {"roll 61", x, 61.0, false},
      {"pitch -59", y, -59.0, true},
      {"pitch -61", y, -61.0, false},
      {"yaw 59.9", z, 59.9, true},
      {"yaw -60.1", z, -60.1, false},
  };
  for (const auto& c : cases) {
    Pose4d v = Pose4d::Identity();
    v.topLeftCorner<3, 3>() = Eigen::AngleAxisd(c.degrees * M_PI / 180.0, c.axis).toRotationMatrix();
    v.block<3, 1>(0, 3) = Eigen::Vector3d(1.0, 2.0, 3.0);
    const Eigen::Vector3d rpy = mapmerge::rpy_degrees(v);
    EXPECT_NEAR(rpy.dot(c.axis), c.degrees, 1e-9) << c.what;
    EXPECT_NEAR(rpy.norm(), std::abs(c.degrees), 1e-9) << c.what;
    LevelCapture log;
    EXPECT_EQ(lc.rotation_within_limits(rpy), c.passes) << c.what;
    EXPECT_EQ(log.text(), c.passes ? "" : "debug too big rotation in yaw\n") << c.what;
  }
}

TEST(LoopEngine, CallsOnAnEngineAtRest) {
  BareMap m("lc_rest", 3, 1);
  LoopClosure lc(&m.map, mapmerge::make_handheld_lc_config());
  EXPECT_TRUE(lc.is_first_run());
  EXPECT_TRUE(lc.get_loops().empty());
  {
    // Nothing queued: nothing happens, the flag included.
    LevelCapture log;
    lc.process();
    EXPECT_EQ(log.text(), "");
    EXPECT_TRUE(lc.is_first_run());
  }
  // A pass without a loop clears the flag; an empty queue leaves it so.
  lc.add_key_frame(2, LoopCloud::Ptr(new LoopCloud));
  EXPECT_EQ(lc.key_frame_queue_size(), 1u);
  lc.process();
  EXPECT_EQ(lc.key_frame_queue_size(), 0u);
  EXPECT_FALSE(lc.is_first_run());
  lc.process();
  EXPECT_FALSE(lc.is_first_run());
  EXPECT_TRUE(lc.get_loops().empty());

  // After stop() a run only logs its start and end; the queue stays.
  lc.add_key_frame(1, LoopCloud::Ptr(new LoopCloud));
  lc.stop();
  LevelCapture log;
  lc.run();
  EXPECT_EQ(log.text(), "info loop closure thread start\ninfo loop closure thread end\n");
  EXPECT_EQ(lc.key_frame_queue_size(), 1u);
  lc.run();
  EXPECT_EQ(lc.key_frame_queue_size(), 1u);
}

TEST(LoopEngine, DistanceSearchFilterBelowOneMeansEveryKeyFrame) {
  BareMap m("lc_filter", 3, 1);
  const struct {
    int filter;
    int searches_in_two_passes;
  } cases[] = {{0, 2}, {-3, 2}, {1, 2}, {2, 1}};
  for (const auto& c : cases) {
    mapmerge::LcConfig config = mapmerge::make_handheld_lc_config();
    config.loop_closure_by_descriptor = false;
    config.euclidean_lc_process_filter = c.filter;
    LoopClosure lc(&m.map, config);
    LevelCapture log;
    lc.add_key_frame(1, LoopCloud::Ptr(new LoopCloud));
    lc.add_key_frame(2, LoopCloud::Ptr(new LoopCloud));
    lc.process();
    // The search ran and found nothing: no key frame lies far enough back.
    EXPECT_EQ(log.countLine("debug loop print: euclidean search_result.first: -1"), c.searches_in_two_passes)
        << "filter " << c.filter;
  }
}

TEST(LoopEngine, KeyFrameUnknownToTheMapIsLostAndRaises) {
  BareMap m("lc_unknown", 3, 1);
  LoopClosure lc(&m.map, mapmerge::make_handheld_lc_config());
  lc.add_key_frame(7, LoopCloud::Ptr(new LoopCloud));
  EXPECT_THROW(lc.process(), std::out_of_range);
  EXPECT_EQ(lc.key_frame_queue_size(), 0u);
  EXPECT_FALSE(lc.is_first_run());
}

TEST(LoopEngine, HeadAndTailReturnEarly) {
  // 10 frames per key frame, so that key-frame and frame indices differ.
  const int l2 = 2 * mapmerge::make_handheld_lc_config().near_key_frame_num;  // 6
  const struct {
    const char* what;
    int keys;
    std::vector<mapmerge::LoopConstraint> history;
    bool builds_maps;
  } cases[] = {
      {"no key frame", 0, {}, false},
      {"2 * near_key_frame_num key frames", l2, {}, false},
      {"one more key frame builds the maps", l2 + 1, {}, true},
      // Key frame 0 to the last key frame of 21: within head and tail in
      // key-frame indices (in frame indices the tail would start at 140).
      {"a stored loop spans head and tail", 21, {{0, 20, Pose4d::Identity()}}, false},
      {"a stored loop from the head's edge", 21, {{6, 20, Pose4d::Identity()}}, true},
      {"a stored loop to the tail's edge", 21, {{5, 14, Pose4d::Identity()}}, true},
      {"a stored loop just inside both", 21, {{5, 15, Pose4d::Identity()}}, false},
  };
  for (const auto& c : cases) {
    BareMap m("lc_head_tail", c.keys, 10);
    LoopClosure lc(&m.map, mapmerge::make_handheld_lc_config());
    for (const auto& loop : c.history) lc.loop_history.push_back(loop);
    LevelCapture log;
    lc.detect_head_tail_loop();
    EXPECT_EQ(m.map.cloud_reads > 0, c.builds_maps) << c.what;
    // Without clouds no trial registers: nothing further is logged.
    EXPECT_EQ(log.text(), "debug Detect loop closure at head and tail...\n") << c.what;
    EXPECT_TRUE(lc.get_loops().empty()) << c.what;
  }
}

TEST(LoopEngine, HeadAndTailTrialChoice) {
  const struct {
    std::vector<std::int32_t> scores;
    int best;
  } cases[] = {
      {{5, 5, 3}, 0},
      {{0, 7, 7}, 1},
      {{3, 4, 4}, 1},
      {{1, 2, 3}, 2},
      {{0, 0, 0}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(mapmerge::best_head_tail_trial(c.scores), c.best);
}

TEST(LoopEngine, CountMatchedPointsWithinTheSquaredDistance) {
  mapmerge::LoopNormalCloud target, source;
  const auto add = [](mapmerge::LoopNormalCloud& c, float x) {
    pcl::PointXYZINormal p;
    p.x = x;
    p.y = p.z = 0.0f;
    c.push_back(p);
  };
  add(target, 0.0f);
  add(target, 10.0f);
  for (const float x : {0.05f, 0.1f, 0.11f, 9.95f, 5.0f}) add(source, x);
  // 0.1 m is 0.01 squared (in single precision); inclusive.
  EXPECT_EQ(mapmerge::count_matched_points(source, target, 0.1f * 0.1f), 3);
  EXPECT_EQ(mapmerge::count_matched_points(source, target, 26.0), 5);
  EXPECT_EQ(mapmerge::count_matched_points(source, mapmerge::LoopNormalCloud(), 1.0), 0);
  EXPECT_EQ(mapmerge::count_matched_points(mapmerge::LoopNormalCloud(), target, 1.0), 0);
}

}  // namespace
