// The final order of the data sets (global-shift re-indexing), the record
// moves the sorts rely on, and the hand-back of the final order to the caller.
#include "MergeRunTestSupport.h"

#include "ql_test/SpdlogCapture.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

using merge_test::Stages;

// std::vector moves its elements on growth only when their move constructor cannot throw;
// otherwise it copies them. A new member whose move may throw therefore stops the build here
// instead of slowing the merge down.
static_assert(std::is_nothrow_move_constructible_v<EachData> && std::is_nothrow_move_assignable_v<EachData>,
              "a growing record vector and the sorts must move records, not copy them");

// Input of one data set. Its index is not listed because the loop sets it from the position in the
// table. A reference of -1 means the data set continues none, and other references count in
// updated_index, not in table positions.
struct Record {
  bool shifted;
  int updated_index;
  int updated_ref_index;
};

TEST(MergeReindex, ShiftedDataSetsGoFirstInStableOrder) {
  struct Case {
    const char* name;
    bool has_first_global_shift;
    int method;  // INPUT_TRANSFORM_TYPES
    std::vector<Record> records;
    std::vector<int> order;  // record number at each final position
    // Per final position; independent-maps runs leave them at 77.
    std::vector<int> shift_index;
    std::vector<int> shift_ref_index;
  };
  // In the chain of three, record 1 is shifted and moves to the front, giving order 1, 0, 2.
  // Record 1 refers to updated index 0, which is record 0 and now sits at 1, so its new reference
  // is 1. Record 0 keeps -1, and record 2 refers to record 1, now at 0. Without a shift in the
  // run, the updated values are taken over as they are, even where they differ from the position.
  const std::vector<Case> cases = {
      {"no shift in the run", false, BREAKPOINT, {{false, 1, -1}, {false, 0, 1}}, {0, 1}, {1, 0}, {-1, 1}},
      {"all shifted", true, BREAKPOINT, {{true, 0, -1}, {true, 1, 0}}, {0, 1}, {0, 1}, {-1, 0}},
      {"B continues A", true, BREAKPOINT, {{false, 0, -1}, {true, 1, 0}}, {1, 0}, {0, 1}, {1, -1}},
      {"chain of three, middle shifted",
       true,
       BREAKPOINT,
       {{false, 0, -1}, {true, 1, 0}, {false, 2, 1}},
       {1, 0, 2},
       {0, 1, 2},
       {1, -1, 0}},
      {"independent maps", true, OTHERS, {{false, 0, 0}, {true, 0, 0}}, {1, 0}, {77, 77}, {77, 77}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mapmerge_opt merge;
    merge.has_first_global_shift = c.has_first_global_shift;
    merge.input_transform_method = c.method;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      EachData d;
      // The index marks where the record started, so the final order can be read back after the
      // sort.
      d.index = static_cast<int>(i);
      d.global_shift_flag = c.records[i].shifted;
      d.breakpoint.updated_index = c.records[i].updated_index;
      d.breakpoint.updated_ref_index = c.records[i].updated_ref_index;
      // 77 is neither -1 nor a position in these short lists, so a field that reindex left alone
      // can be told from one it wrote.
      d.breakpoint.shift_index = d.breakpoint.shift_ref_index = 77;
      merge.each_data.push_back(d);
    }
    ql_test::SpdlogCapture log;
    ASSERT_EQ(Stages::reindex(merge), 1);
    std::vector<int> order, shift_index, shift_ref_index;
    for (const EachData& d : merge.each_data) {
      order.push_back(d.index);
      shift_index.push_back(d.breakpoint.shift_index);
      shift_ref_index.push_back(d.breakpoint.shift_ref_index);
    }
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(shift_index, c.shift_index);
    EXPECT_EQ(shift_ref_index, c.shift_ref_index);
    // The identity order is spelled out for two and for three records, the sizes in the table. The
    // log line is expected once if records changed places and not at all otherwise, as in the case
    // where both are shifted.
    const bool reordered = order != std::vector<int>{0, 1} && order != std::vector<int>{0, 1, 2};
    EXPECT_EQ(log.countLine("global shift reindex. each_data[0].index = " + std::to_string(order[0])),
              reordered ? 1 : 0);
  }
}

// Enough records that an unstable sort would mix up equal ones.
TEST(MergeReindex, KeepsTheOrderAmongEqualFlags) {
  mapmerge_opt merge;
  merge.has_first_global_shift = true;
  merge.input_transform_method = OTHERS;
  std::vector<int> expected_shifted, expected_plain;
  // Common std::sort implementations finish short ranges by insertion sort, which happens to keep
  // equal elements in order. Sixty records are long enough to leave that case.
  for (int i = 0; i < 60; ++i) {
    EachData d;
    d.index = i;
    // Flags 1, 4, 7 up to 58, so 20 shifted records lie scattered among 40 plain ones. The
    // expected order is 1, 4, .. 58 followed by 0, 2, 3, 5, .. 59.
    d.global_shift_flag = i % 3 == 1;
    (d.global_shift_flag ? expected_shifted : expected_plain).push_back(i);
    merge.each_data.push_back(d);
  }
  ql_test::SpdlogCapture log;
  ASSERT_EQ(Stages::reindex(merge), 1);
  std::vector<int> order;
  for (const EachData& d : merge.each_data) order.push_back(d.index);
  expected_shifted.insert(expected_shifted.end(), expected_plain.begin(), expected_plain.end());
  EXPECT_EQ(order, expected_shifted);
  EXPECT_EQ(log.countLine("has_non_global_shift_data: true"), 1);
}

TEST(MergeRecords, MoveTakesEveryMember) {
  EachData d;
  d.qldata_path_name = L"a.qldata";
  d.cloud_path_name = L"a.las";
  d.data_path = L"folder";
  // A made-up address that is compared but not followed. It also means that destroying a record
  // must not free its pack.
  d.pack = reinterpret_cast<Qldata_pack*>(0x10);
  d.index = 7;
  d.lidar_base_time = 1.5;
  d.poses_time = {0.1, 0.2};
  d.lidar_poses.assign(2, Eigen::Matrix4d::Identity());
  d.cloud = std::make_shared<MergeCloud>(merge_test::makeCloud(4));
  d.global_shift_flag = true;
  d.breakpoint.cur_id = "b";
  d.breakpoint.motors.push_back({2.0, 30.0});
  // The same cloud is held a second time within the record, so both owners must survive the copy
  // and the move.
  d.breakpoint.ref_breakpoint_cloud = d.cloud;
  d.breakpoint.relative_pose(0, 3) = 4.0;
  // A raw pointer adds nothing to the use count and still identifies the cloud once d has been
  // moved from.
  const MergeCloud* cloud = d.cloud.get();

  const EachData copy = d;
  EXPECT_EQ(copy.cloud.get(), cloud) << "clouds are shared, not copied";
  // Four owners: cloud and ref_breakpoint_cloud in d, and the same two in copy.
  EXPECT_EQ(d.cloud.use_count(), 4);

  const EachData moved = std::move(d);
  EXPECT_EQ(moved.qldata_path_name, L"a.qldata");
  EXPECT_EQ(moved.cloud_path_name, L"a.las");
  EXPECT_EQ(moved.data_path, L"folder");
  EXPECT_EQ(moved.pack, copy.pack);
  EXPECT_EQ(moved.index, 7);
  EXPECT_EQ(moved.lidar_base_time, 1.5);
  EXPECT_EQ(moved.poses_time.size(), 2u);
  EXPECT_EQ(moved.lidar_poses.size(), 2u);
  EXPECT_EQ(moved.cloud.get(), cloud);
  // Reading d after the move is well defined for this member, since a moved-from shared_ptr is
  // null.
  EXPECT_EQ(d.cloud, nullptr) << "the cloud moved, its count unchanged";
  EXPECT_EQ(moved.cloud.use_count(), 4);
  EXPECT_TRUE(moved.global_shift_flag);
  EXPECT_EQ(moved.breakpoint.cur_id, "b");
  EXPECT_EQ(moved.breakpoint.motors.size(), 1u);
  EXPECT_EQ(moved.breakpoint.ref_breakpoint_cloud.get(), cloud);
  EXPECT_EQ(moved.breakpoint.relative_pose(0, 3), 4.0);
}

// After a successful run the caller's vectors follow the records' final
// order, so indices tell which data set sits where.
TEST(MergeRecords, WriteBackFollowsTheFinalOrder) {
  mapmerge_opt merge;
  // The records stand in the order 2, 0, 1, so the first one carries index 12, pack 0x300 and
  // folder2. The factor i + 1 keeps the made-up pointers distinct and non-null.
  for (int i : {2, 0, 1}) {
    EachData d;
    d.index = 10 + i;
    d.pack = reinterpret_cast<Qldata_pack*>(0x100 * (i + 1));
    d.host_object = reinterpret_cast<vkHObject*>(0x1000 * (i + 1));
    d.data_path = L"folder" + std::to_wstring(i);
    d.qldata_path_name = L"set" + std::to_wstring(i) + L".optimized.qldata";
    d.cloud_path_name = L"set" + std::to_wstring(i) + L".optimized.las";
    merge.each_data.push_back(d);
  }
  std::vector<Qldata_pack*> packs(3);
  std::vector<vkHObject*> objects(3);
  std::vector<std::wstring> data_paths(3), containers(3), clouds(3), data_paths_2(3);
  std::vector<int> indices(3), indices_2(3);
  // One overload serves memory runs and the other path runs. Data paths and indices occur in both,
  // so the two results are compared with each other below.
  Stages::write_back(merge, packs, objects, data_paths, indices);
  Stages::write_back(merge, containers, clouds, data_paths_2, indices_2);

  EXPECT_EQ(indices, (std::vector<int>{12, 10, 11}));
  EXPECT_EQ(indices_2, indices);
  EXPECT_EQ(packs[0], reinterpret_cast<Qldata_pack*>(0x300));
  EXPECT_EQ(objects[2], reinterpret_cast<vkHObject*>(0x2000));
  EXPECT_EQ(data_paths, (std::vector<std::wstring>{L"folder2", L"folder0", L"folder1"}));
  EXPECT_EQ(data_paths_2, data_paths);
  EXPECT_EQ(containers[1], L"set0.optimized.qldata");
  EXPECT_EQ(clouds[2], L"set1.optimized.las");
}

}  // namespace
