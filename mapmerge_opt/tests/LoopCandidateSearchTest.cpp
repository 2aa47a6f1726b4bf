// The search of a loop candidate by position over synthetic key-pose layouts,
// and the registration with normals it ends with.
#include "LoopTestSupport.h"
#include "MergeCloudTestSupport.h"

#include "loop/LoopClosure.h"
#include "loop/LoopIcpWithNormals.h"
#include "map/GlobalMapCached.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using loop_test::LevelCapture;
using loop_test::makePose;
using mapmerge::LoopClosure;
using mapmerge::LoopCloud;
using merge_test::ScratchDir;

// A global map of key frames in data sets: data_sets[d] key frames in data set
// d, frames_per_key frames per key frame (the key frame first), frame clouds
// from cloud_of(frame index, data set). Frame poses are the identity.
struct KeyMap {
  KeyMap(const std::string& tag, const std::vector<int>& data_sets, int frames_per_key_,
         const std::function<MergeCloud(int, int)>& cloud_of)
      : dir(tag), map(64, dir.folder()), frames_per_key(frames_per_key_) {
    int key = 0;
    for (std::size_t d = 0; d < data_sets.size(); ++d) {
      for (int n = 0; n < data_sets[d]; ++n, ++key) {
        map.add_key_index(key * frames_per_key);
        for (int f = 0; f < frames_per_key; ++f) {
          map.add_data_index(static_cast<int>(d));
          map.add_cloud(cloud_of(key * frames_per_key + f, static_cast<int>(d)));
        }
      }
    }
  }
  // Frame poses up to the frame of key frame `current`.
  PoseQueue framePoses(int current) const {
    return PoseQueue(static_cast<std::size_t>(current * frames_per_key + 1), Pose4d::Identity());
  }
  int firstKey(int key) { return static_cast<int>(map.get_first_key_of_data(map.get_key_data_index_at(key))); }
  int lastKey(int key) { return static_cast<int>(map.get_last_key_of_data(map.get_key_data_index_at(key))); }

  ScratchDir dir;
  GlobalMapCached map;
  int frames_per_key;
};

// A straight pass of key frames through `position` at key frame `key`, one
// `step` per key frame, over key - 3l .. key + 3l within its data set.
struct KeyPass {
  int key;
  Eigen::Vector3d position, step;
};

// Key poses 0 .. current: the current pass ends at the origin, one
// current_step per key frame; every other key frame lies far away, 50 m from
// the next.
PoseQueue layout(KeyMap& m, int current, const Eigen::Vector3d& current_step, const std::vector<KeyPass>& passes,
                 int l) {
  std::vector<Eigen::Vector3d> at;
  for (int i = 0; i <= current; ++i) at.emplace_back(1000.0 + 50.0 * i, 1000.0, 0.0);
  for (int i = std::max(m.firstKey(current), current - 3 * l); i <= current; ++i)
    at[static_cast<std::size_t>(i)] = static_cast<double>(i - current) * current_step;
  for (const KeyPass& p : passes)
    for (int i = std::max(m.firstKey(p.key), p.key - 3 * l); i <= std::min(m.lastKey(p.key), p.key + 3 * l); ++i)
      at[static_cast<std::size_t>(i)] = p.position + static_cast<double>(i - p.key) * p.step;
  PoseQueue poses;
  for (const Eigen::Vector3d& t : at) poses.push_back(makePose(t.x(), t.y(), t.z(), 0.0));
  return poses;
}

// Frame f holds one point at (f, 0, 0), so a submap tells which frames it
// was built from.
MergeCloud frameMarker(int frame, int) {
  MergeCloud c;
  pcl::PointXYZL p;
  p.x = static_cast<float>(frame);
  p.y = p.z = 0.0f;
  c.push_back(p);
  return c;
}

TEST(EuclideanLoopSearch, SkipGapPathAngleAndSubmapRange) {
  // Data sets of key frames 0 .. 99, 100 .. 200 and 201 .. 259; 13 frames per
  // key frame, so that a range of three key frames spans 27 frames.
  KeyMap m("lc_search", {100, 101, 59}, 13, frameMarker);
  const Eigen::Vector3d x4(4, 0, 0), y4(0, 4, 0), diagonal(2, 0, 2);
  const Eigen::Vector3d near(1, 0, 0);
  // Steps whose angle to (12, 0, 0) over six key frames computes to exactly
  // 35 and 145 degrees.
  const Eigen::Vector3d at35(3.2766081771559663, 2.294305745404184, 0);
  const Eigen::Vector3d at145(-3.276608177155966, 2.2943057454041837, 0);
  const struct {
    const char* what;
    bool angle_check;
    int current;
    Eigen::Vector3d current_step;
    std::vector<KeyPass> passes;
    int first, last;  // expected submap key range; -1: none taken
    const char* log;
  } cases[] = {
      {"key 209 is exactly 50 away and skipped; 208 is examined", true, 259, x4, {{209, near, x4}}, 202, 208, "debug path angle: 0\ndebug pre_start_key_id: 201, pre_end_key_id: 259\n"},
      {"same direction at 120 in 100 .. 200", true, 259, x4, {{120, near, x4}}, 114, 120, "debug path angle: 0\ndebug pre_start_key_id: 100, pre_end_key_id: 200\n"},
      {"same direction at 2 in a data set from 0", true, 259, x4, {{2, near, x4}}, 0, 2, "debug path angle: 0\ndebug pre_start_key_id: 0, pre_end_key_id: 99\n"},
      {"35 degrees is examined", true, 259, x4, {{120, near, at35}}, 120, 126, "debug path angle: 35\ndebug pre_start_key_id: 100, pre_end_key_id: 200\n"},
      {"145 degrees is examined", true, 259, x4, {{120, near, at145}}, 117, 123, "debug path angle: 145\ndebug pre_start_key_id: 100, pre_end_key_id: 200\n"},
      {"90 degrees is skipped, the next neighbour is tried", true, 259, x4, {{120, near, y4}, {160, Eigen::Vector3d(0, 3, 0), x4}}, 154, 160, "debug path angle: 0\ndebug pre_start_key_id: 100, pre_end_key_id: 200\n"},
      {"90 degrees without the angle check", false, 259, x4, {{120, near, y4}}, 120, 126, "debug path angle: 90\ndebug pre_start_key_id: 100, pre_end_key_id: 200\n"},
      {"the first key frame of its data set has no direction", true, 201, x4, {{120, near, x4}}, 117, 123, "debug path angle: nan\ndebug pre_start_key_id: 100, pre_end_key_id: 200\n"},
      // Their cosine computes to 1.0000000000000002.
      {"exactly parallel directions", true, 259, diagonal, {{120, near, diagonal}}, 114, 120, "debug path angle: 0\ndebug pre_start_key_id: 100, pre_end_key_id: 200\n"},
      {"no key frame outside the gap", true, 259, x4, {}, -1, -1, ""},
  };
  for (const auto& c : cases) {
    mapmerge::LcConfig config = mapmerge::make_handheld_lc_config();
    config.loop_closure_path_angle_check = c.angle_check;
    const LoopClosure lc(&m.map, config);
    const PoseQueue key_poses = layout(m, c.current, c.current_step, c.passes, config.near_key_frame_num);
    LoopCloud submap;
    loop_test::addPoint(submap, -7.0f, 0.0f, 0.0f);  // must be replaced, or stay when nothing is taken
    LevelCapture log;
    const auto result = lc.search_loop_by_euclidean_distance(c.current, LoopCloud(), m.framePoses(c.current),
                                                             key_poses, config.euclidean_lc_search_range, submap);
    EXPECT_EQ(result.first, -1) << c.what;  // an empty key cloud never registers
    EXPECT_TRUE(result.second.isIdentity()) << c.what;
    EXPECT_EQ(log.text(), c.log) << c.what;
    if (c.first < 0) {
      ASSERT_EQ(submap.size(), 1u) << c.what;
      EXPECT_EQ(submap.points[0].x, -7.0f) << c.what;
      continue;
    }
    ASSERT_EQ(submap.size(), static_cast<std::size_t>(13 * (c.last - c.first) + 1)) << c.what;
    const auto range = std::minmax_element(submap.points.begin(), submap.points.end(),
                                           [](const auto& a, const auto& b) { return a.x < b.x; });
    EXPECT_EQ(range.first->x, static_cast<float>(13 * c.first)) << c.what;
    EXPECT_EQ(range.second->x, static_cast<float>(13 * c.last)) << c.what;
  }
}

TEST(EuclideanLoopSearch, OnlyTheFirstAcceptableNeighbourIsRegistered) {
  // Data set 0 (key frames 0 .. 19) has empty frames; data set 1 (20 .. 31)
  // sees the room in every frame; the current key frame 45 is in data set 2.
  const LoopCloud room = loop_test::roomCloud(0.15f);
  KeyMap m("lc_search_icp", {20, 12, 14}, 5, [&room](int, int data) {
    MergeCloud c;
    if (data != 1) return c;
    for (const auto& p : room.points) {
      pcl::PointXYZL q;
      q.x = p.x, q.y = p.y, q.z = p.z;
      c.push_back(q);
    }
    return c;
  });
  mapmerge::LcConfig config = mapmerge::make_handheld_lc_config();
  config.descriptor_config.skip_near_num = 10;
  const LoopClosure lc(&m.map, config);
  // The current key cloud, in the map frame, is the room 0.5 m off in x.
  const LoopCloud key_cloud = loop_test::transformed(room, Eigen::Affine3d(Eigen::Translation3d(0.5, 0, 0)));
  const Eigen::Vector3d x4(4, 0, 0);
  const KeyPass empty_near{10, Eigen::Vector3d(1, 0, 0), x4};
  const KeyPass room_farther{30, Eigen::Vector3d(0, 2, 0), x4};
  const struct {
    const char* what;
    std::vector<KeyPass> passes;
    int expected;
  } cases[] = {
      {"the nearest has an empty submap", {empty_near, room_farther}, -1},
      {"the room alone", {room_farther}, 30},
  };
  for (const auto& c : cases) {
    const PoseQueue key_poses = layout(m, 45, x4, c.passes, config.near_key_frame_num);
    LoopCloud submap;
    const auto result =
        lc.search_loop_by_euclidean_distance(45, key_cloud, m.framePoses(45), key_poses, 10.0, submap);
    EXPECT_EQ(result.first, c.expected) << c.what;
    if (c.expected < 0) {
      EXPECT_TRUE(result.second.isIdentity()) << c.what;
      EXPECT_TRUE(submap.empty()) << c.what;
    } else {
      EXPECT_LT((result.second.block<3, 1>(0, 3) - Eigen::Vector3d(-0.5, 0, 0)).norm(), 0.02) << c.what;
      EXPECT_FALSE(submap.empty()) << c.what;
    }
  }
}

TEST(IcpWithNormals, RecoversAShiftedRoomAndRefusesEmptyClouds) {
  const LoopCloud room = loop_test::roomCloud(0.1f);
  const LoopCloud moved = loop_test::transformed(room, Eigen::Affine3d(Eigen::Translation3d(0.5, 0, 0)));
  const std::size_t size = moved.size();

  const auto aligned = mapmerge::icp_with_normals_align(moved, room, 0.2);
  ASSERT_TRUE(aligned.first);
  EXPECT_LT((aligned.second.block<3, 1>(0, 3) - Eigen::Vector3d(-0.5, 0, 0)).norm(), 0.02);
  EXPECT_LT(Eigen::AngleAxisd(Eigen::Matrix3d(aligned.second.block<3, 3>(0, 0))).angle(), 0.005);
  EXPECT_EQ(moved.size(), size);

  for (const auto& empty_side : {std::make_pair(LoopCloud(), room), std::make_pair(moved, LoopCloud())}) {
    const auto refused = mapmerge::icp_with_normals_align(empty_side.first, empty_side.second, 0.2);
    EXPECT_FALSE(refused.first);
    EXPECT_TRUE(refused.second.isIdentity());
  }
}

}  // namespace
