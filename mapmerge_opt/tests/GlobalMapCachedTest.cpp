// The global map store: its index rules, the key-based lookups and its use
// from several threads at once.
#include "MergeCloudTestSupport.h"

#include "map/GlobalMapCached.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

namespace {

using merge_test::makeCloud;
using merge_test::ScratchDir;

// The x translation alone tells these poses apart, so one exact matrix comparison shows which
// frame a lookup returned.
Pose4d poseAt(double x) {
  Pose4d p = Pose4d::Identity();
  p(0, 3) = x;
  return p;
}

// Frames 0..5 in data sets 0,0,1,1,3,3 (none in 2); keys on frames 1, 2, 4, 5.
void fill(GlobalMapCached& map) {
  const int data[] = {0, 0, 1, 1, 3, 3};
  // Each stored value is built from the frame number, so a lookup that reads the wrong slot gives
  // a visibly wrong value. Origin poses are negated to tell them from poses: frame 4 has x = 4 in
  // one list and -4 in the other.
  for (int i = 0; i < 6; ++i) {
    map.add_pose(poseAt(i));
    map.add_origin_pose(poseAt(-i));
    map.add_time(0.1 * i);
    map.add_base_time(100.0 + data[i]);
    map.add_data_index(data[i]);
    map.add_cloud(makeCloud(4, static_cast<float>(i)));
  }
  // Key positions 0 to 3 name frames 1, 2, 4 and 5. No position equals its frame, so mixing up the
  // two numbers cannot go unnoticed.
  for (int f : {1, 2, 4, 5}) map.add_key_index(f);
}

TEST(GlobalMapCached, KeyLookupsFollowTheKeyIndex) {
  // The folder is declared before the map, so it is destroyed after it.
  ScratchDir dir("map_keys");
  GlobalMapCached map(5000, dir.folder());
  fill(map);
  EXPECT_EQ(map.get_key_pose_at(2), poseAt(4));
  EXPECT_EQ(map.get_key_origin_pose_at(2), poseAt(-4));
  EXPECT_DOUBLE_EQ(map.get_key_time_at(1), 0.2);
  // Two steps: key 3 names frame 5, and frame 5 belongs to data set 3, hence 100 + 3.
  EXPECT_DOUBLE_EQ(map.get_key_base_time_at(3), 103.0);
  EXPECT_EQ(map.get_key_data_index_at(1), 1);
  merge_test::expectSamePoints(map.get_key_cloud_at(3), makeCloud(4, 5.f));
  const PoseQueue keyPoses = map.get_key_poses();
  ASSERT_EQ(keyPoses.size(), 4u);
  EXPECT_EQ(keyPoses[3], poseAt(5));

  // First and last key per data set, with the defaults where a set has none.
  struct Case {
    int data;
    std::uint64_t first, last;
  };
  // Data set 3 owns frames 4 and 5, which are keys 2 and 3. Sets 2 and 9 have no key, so the
  // defaults span all keys: 0 and the last position, 3.
  for (const Case c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{3, 2, 3}, Case{2, 0, 3}, Case{9, 0, 3}}) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(map.get_first_key_of_data(c.data), c.first);
    EXPECT_EQ(map.get_last_key_of_data(c.data), c.last);
  }
}

TEST(GlobalMapCached, PoseRangesAndOriginReset) {
  ScratchDir dir("map_poses");
  GlobalMapCached map(5000, dir.folder());
  fill(map);
  map.add_origin_pose(poseAt(50));  // more origin poses than poses
  // Overwrites frames 2 and 3 only. The range below takes a start and a count, so (1, 3) covers
  // frames 1 to 3 and mixes old and new poses.
  map.set_poses_from(2, PoseQueue{poseAt(20), poseAt(30)});
  const PoseQueue range = map.get_poses_range(1, 3);
  ASSERT_EQ(range.size(), 3u);
  EXPECT_EQ(range[0], poseAt(1));
  EXPECT_EQ(range[1], poseAt(20));
  EXPECT_EQ(range[2], poseAt(30));
  // A start equal to the pose count is valid when nothing is asked for; a start of 7 throws even
  // then, as the next test checks.
  EXPECT_TRUE(map.get_poses_range(6, 0).empty());

  // The origin poses become a copy of the current poses. Frame 3 changes from -3 to 30, and the
  // surplus seventh entry disappears, so index 6 throws afterwards.
  map.reset_origin_poses();
  EXPECT_EQ(map.get_origin_pose_at(3), poseAt(30));
  EXPECT_EQ(map.get_origin_pose_at(5), poseAt(5));
  EXPECT_THROW(map.get_origin_pose_at(6), std::out_of_range);
}

// Indices past the stored data throw std::out_of_range and change nothing,
// the range and cloud operations included.
TEST(GlobalMapCached, IndicesPastTheDataThrowAndChangeNothing) {
  ScratchDir dir("map_range");
  GlobalMapCached map(5000, dir.folder());
  fill(map);
  map.add_key_index(6);   // key 4 names a frame that has no entry
  map.add_key_index(-1);  // key 5 names a negative frame
  // Calls with key 4 or 5 pass the key check and must fail on the frame that the key names. The
  // range (4, 3) starts inside the data but would need frame 6.
  const std::function<void()> calls[] = {
      [&] { map.get_pose_at(6); },
      [&] { map.set_pose_at(6, poseAt(1)); },
      [&] { map.get_poses_range(4, 3); },
      [&] { map.get_poses_range(7, 0); },
      [&] { map.set_poses_from(5, PoseQueue{poseAt(7), poseAt(8)}); },
      [&] { map.get_key_pose_at(6); },  // key count
      [&] { map.get_key_pose_at(4); },
      [&] { map.get_key_pose_at(5); },
      [&] { map.get_key_poses(); },
      [&] { map.get_key_index_at(6); },
      [&] { map.set_key_index_at(6, 0); },
      [&] { map.get_time_at(6); },
      [&] { map.set_time_at(6, 1.0); },
      [&] { map.get_key_time_at(4); },
      [&] { map.get_cloud_at(6); },
      [&] { map.set_cloud_at(6, makeCloud(1)); },
      [&] { map.clear_cloud_at(6); },
      [&] { map.get_key_cloud_at(4); },
      [&] { map.get_key_cloud_at(5); },
      [&] { map.get_data_index_at(6); },
      [&] { map.get_key_data_index_at(4); },
      [&] { map.get_base_time_at(6); },
      [&] { map.get_key_base_time_at(5); },
      [&] { map.get_origin_pose_at(6); },
      [&] { map.get_key_origin_pose_at(4); },
  };
  for (std::size_t c = 0; c < std::size(calls); ++c) {
    // The lambdas carry no name, so the trace gives the position in the list, counted from 0.
    SCOPED_TRACE("call " + std::to_string(c));
    EXPECT_THROW(calls[c](), std::out_of_range);
  }
  EXPECT_EQ(map.get_pose_num(), 6u);
  EXPECT_EQ(map.get_key_num(), 6u);
  // Catches partial writes: set_poses_from(5, ...) has room for its first pose but not its second,
  // so frame 5 must still hold its old pose.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(map.get_pose_at(i), poseAt(i));
  EXPECT_EQ(map.get_times().size(), 6u);
}

// Eight threads mixing pose, key, time and cloud calls, a fixed number each;
// run under the thread sanitizer as well.
TEST(GlobalMapCached, ConcurrentMixedCalls) {
  ScratchDir dir("map_threads");
  GlobalMapCached map(3, dir.folder());
  fill(map);
  constexpr int kThreads = 8, kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The map is shared by reference, but t is copied because the loop changes it while the
    // threads run.
    threads.emplace_back([&map, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Frames stay below 6 and key positions below 4, which exist before the threads start. An
        // exception leaving a thread would end the whole test program.
        const std::uint64_t frame = static_cast<std::uint64_t>((t + r) % 6);
        // In any one round number the eight threads take eight different branches.
        switch ((t + r) % 8) {
          case 0: map.set_pose_at(frame, poseAt(t)); break;
          case 1: map.get_key_pose_at(frame % 4); break;
          case 2: map.get_key_poses(); break;
          case 3: map.set_time_at(frame, r); break;
          case 4: map.get_key_time_at(frame % 4); break;
          case 5: map.get_cloud_at(frame); break;
          case 6: map.set_cloud_at(frame, makeCloud(3 + t, static_cast<float>(r))); break;
          default:
            map.get_first_key_of_data(t % 4);
            map.reset_origin_poses();
            break;
        }
        // True for r = 0, 50, 100 and 150, so each thread appends four poses and four keys. The
        // new keys name frames 0 to 5, which keeps get_key_poses valid at any moment.
        if (r % 50 == 0) {
          map.add_pose(poseAt(r));
          map.add_key_index(t % 6);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Eight threads with four additions each give 32 more entries: 38 poses and 36 keys. A lost
  // addition would lower the count.
  EXPECT_EQ(map.get_pose_num(), 6u + kThreads * (kRounds / 50));
  EXPECT_EQ(map.get_key_num(), 4u + kThreads * (kRounds / 50));
  // Which write came last is open, but fill asks for 4 points and the threads for 3 + t, so 3 is
  // the lower limit.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(map.get_cloud_at(i).points.size() >= 3, true);
}

}  // namespace
