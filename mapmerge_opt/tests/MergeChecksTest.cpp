// The work-mode and breakpoint checks on the data sets' slam status documents.
#include "MergeRunTestSupport.h"

#include "qldata_codec/Basetime_qldata_pack.h"
#include "ql_test/SpdlogCapture.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using merge_test::breakpointStatus;
using merge_test::Stages;
using merge_test::statusPack;

// A pipeline object whose records hold the given containers.
struct StatusRun {
  // The containers are owned here while each_data keeps plain pointers to them, so packs must live
  // as long as merge is used. Growing the vector moves the unique_ptr handles and not the
  // containers, which keeps the pointers stored earlier valid.
  std::vector<std::unique_ptr<Qldata_pack>> packs;
  mapmerge_opt merge;
  explicit StatusRun(const std::vector<std::string>& statuses) {
    for (const auto& s : statuses) {
      packs.push_back(statusPack(s));
      merge.each_data.emplace_back();
      merge.each_data.back().pack = packs.back().get();
    }
    // data_num is a separate count that has to agree with each_data; it is set after the loop,
    // when both hold one entry per status.
    merge.data_num = static_cast<int>(statuses.size());
  }
};

// A uniform set of modes gives 1 and a mixed one -2. The flag follows the first data set even on
// -2: onboard then hand leaves true, while Onboard then onboard leaves false because the
// comparison is case-sensitive.
TEST(MergeVehicleCheck, AllOrNoneOnboard) {
  struct Case {
    const char* name;
    std::vector<std::string> statuses;
    int result;
    bool vehicle_flag;  // stored also when the modes are mixed: the first data set's
  };
  const std::vector<Case> cases = {
      {"all onboard", {"work_mode: onboard", "work_mode: onboard"}, 1, true},
      {"hand-held modes", {"work_mode: hand", "work_mode: backpack"}, 1, false},
      {"no work_mode alone is hand-held", {"product_type: m2"}, 1, false},
      {"null work_mode is hand-held", {"work_mode: ~", "work_mode: hand"}, 1, false},
      {"onboard then hand", {"work_mode: onboard", "work_mode: hand"}, -2, true},
      {"capitalised is not onboard", {"work_mode: Onboard", "work_mode: onboard"}, -2, false},
      {"missing work_mode is not onboard", {"product_type: m2", "work_mode: onboard"}, -2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusRun run(c.statuses);
    ql_test::SpdlogCapture log;
    EXPECT_EQ(Stages::check_vehicle(run.merge), c.result);
    EXPECT_EQ(run.merge.vehicle_flag, c.vehicle_flag);
    EXPECT_EQ(log.countLine("process_check_vehicle start"), 1);
    EXPECT_EQ(log.countLine("vehicle_flags[0]: false"), 1);
    // Comparing two booleans checks both directions: the summary line has to appear when the modes
    // agree and has to be missing when they are mixed.
    EXPECT_EQ(log.text().find("vehicle_flag: ") != std::string::npos, c.result == 1);
  }
}

// Documents the checks cannot read fail them with -1 and a line saying why,
// at the first data set concerned; nothing is thrown.
TEST(MergeChecks, UnreadableStatusFailsTheCheck) {
  struct Case {
    const char* name;
    bool breakpoint_check;
    std::string second_status;  // the first data set is fine
    const char* line;
  };
  const std::vector<Case> cases = {
      {"work_mode given as a map", false, "work_mode: {a: 1}", "each_data[1]: work_mode of the slam status not readable"},
      {"work_mode given as a list", false, "work_mode: [hand]", "each_data[1]: work_mode of the slam status"},
      {"status that is no map", false, "just text", "each_data[1]: work_mode of the slam status not readable"},
      {"breakpoint given as a plain value", true, "breakpoint: 5",
       "each_data[1]: breakpoint of the slam status not readable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusRun run({breakpointStatus("a", "x", -1), c.second_status});
    // A check that ends in -1 must not store a flag, so a known value is put in first and looked
    // for again after the call.
    run.merge.vehicle_flag = true;
    ql_test::SpdlogCapture log;
    // The start value 0 differs from the expected -1, so a call that throws also fails the
    // comparison below instead of passing on a leftover value.
    int result = 0;
    EXPECT_NO_THROW(result = c.breakpoint_check ? Stages::check_breakpoint(run.merge)
                                                : Stages::check_vehicle(run.merge));
    EXPECT_EQ(result, -1);
    // This is a substring search, which is why the list case can give a shorter text than the
    // others and still match.
    EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    if (!c.breakpoint_check) EXPECT_TRUE(run.merge.vehicle_flag) << "left unchanged";
  }
}

TEST(MergeChecks, MissingOrForeignStatusSubPack) {
  struct Case {
    const char* name;
    const char* line;
    // The two messages tell how far the lookup got. With no part or no container there is nothing
    // to find and the base_pack line is logged; a part of another class is found but cannot be
    // used as a status, which gives the other line.
    int fault;  // 0: no status part, 1: another kind under the status type, 2: no container
  };
  const std::vector<Case> cases = {
      {"no status part", "load slam_status_yaml_base_pack failed", 0},
      {"another kind of part", "load slam_status_yaml_pack failed", 1},
      {"no container at all", "load slam_status_yaml_base_pack failed", 2},
  };
  for (const auto& c : cases) {
    // Both checks have to report the same fault with the same result and the same line, so each
    // fault runs once through either of them.
    for (const bool breakpoint_check : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (breakpoint_check ? ", breakpoint check" : ", vehicle check"));
      StatusRun run({"work_mode: hand", "work_mode: hand"});
      Qldata_pack& second = *run.packs[1];
      // The status part is taken out in all three cases. For fault 1 this has to come before the
      // assignment, which then puts a different class under the same type key.
      second.remove_sub_data_by_type(QLDATA_SLAM_STATUS_YAML);
      if (c.fault == 1) second.sub_packs[QLDATA_SLAM_STATUS_YAML] = new Basetime_qldata_pack();
      // Only the pointer in the record is cleared; run.packs still owns the container and frees
      // it.
      if (c.fault == 2) run.merge.each_data[1].pack = nullptr;
      ql_test::SpdlogCapture log;
      EXPECT_EQ(breakpoint_check ? Stages::check_breakpoint(run.merge) : Stages::check_vehicle(run.merge), -1);
      EXPECT_EQ(log.countLine(c.line), 1) << log.text();
    }
  }
}

// A data set is a root when it has no usable match time or when its ref_id equals no cur_id in the
// run. Exactly one root gives 1; none or several give -10. In the out-of-order chain c refers to b
// and b to a, so a at position 1 is the single root. Where a and b refer to each other, both have
// a parent, no root is left and the result is -10.
TEST(MergeBreakpointCheck, OneRootMakesAChain) {
  struct Case {
    const char* name;
    std::vector<std::string> statuses;
    int result;
    // Positions in each_data in ascending order, as the loop below collects them.
    std::vector<int> roots;
  };
  const std::vector<Case> cases = {
      {"chain of three",
       {breakpointStatus("a", "", -1), breakpointStatus("b", "a", 12.5), breakpointStatus("c", "b", 30.0)},
       1,
       {0}},
      {"chain given out of order",
       {breakpointStatus("c", "b", 30.0), breakpointStatus("a", "", -1), breakpointStatus("b", "a", 12.5)},
       1,
       {1}},
      {"two without match time", {breakpointStatus("a", "", -1), breakpointStatus("b", "", -1)}, -10, {0, 1}},
      {"ref_id naming no cur_id is a root",
       {breakpointStatus("a", "", -1), breakpointStatus("b", "elsewhere", 3.0)},
       -10,
       {0, 1}},
      {"ref_id naming its own cur_id is no root",
       {breakpointStatus("a", "", -1), breakpointStatus("b", "b", 3.0)},
       1,
       {0}},
      {"ids compare case-sensitively", {breakpointStatus("a", "", -1), breakpointStatus("b", "A", 3.0)}, -10, {0, 1}},
      {"match time zero counts", {breakpointStatus("a", "", -1), breakpointStatus("b", "a", 0.0)}, 1, {0}},
      {"unreadable match time is none",
       {breakpointStatus("a", "", -1), "breakpoint: {cur_id: b, ref_id: a, match_succeed_time: soon}"},
       -10,
       {0, 1}},
      {"no root at all", {breakpointStatus("a", "b", 1.0), breakpointStatus("b", "a", 2.0)}, -10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusRun run(c.statuses);
    ql_test::SpdlogCapture log;
    EXPECT_EQ(Stages::check_breakpoint(run.merge), c.result);
    // The check also chooses the transform method: BREAKPOINT goes with result 1, and a failed
    // chain falls back to OTHERS.
    EXPECT_EQ(run.merge.input_transform_method, c.result == 1 ? BREAKPOINT : OTHERS);
    EXPECT_EQ(log.countLine(c.result == 1 ? "input_transform_method = INPUT_TRANSFORM_TYPES::BREAKPOINT"
                                          : "input_transform_method = INPUT_TRANSFORM_TYPES::OTHERS"),
              1);
    // Depth 0 marks a root once the check has run, so the roots can be read back from the records
    // on failure as well as on success.
    std::vector<int> roots;
    for (std::size_t i = 0; i < run.merge.each_data.size(); ++i) {
      if (run.merge.each_data[i].breakpoint.depth == 0) roots.push_back(static_cast<int>(i));
    }
    EXPECT_EQ(roots, c.roots);
    for (std::size_t i = 0; i < run.merge.each_data.size(); ++i) {
      // Roots are named in the log when the chain is refused. Two sets without match time log data
      // 0 and data 1, while the single root of a good chain is not logged.
      const bool logged = log.countLine("depth == 0, data: " + std::to_string(i)) == 1;
      EXPECT_EQ(logged, c.result != 1 && run.merge.each_data[i].breakpoint.depth == 0) << "data set " << i;
    }
  }
}

// The check replaces the whole breakpoint record: what an earlier run left
// in it (motors, clouds, poses, indices) is gone.
TEST(MergeBreakpointCheck, ResetsEveryRecordToCheckValues) {
  // The second set refers to a, so the chain is valid and the check returns 1, although its own
  // cur_id is a list. An unreadable id therefore does not fail the check as an unreadable
  // breakpoint node does.
  StatusRun run({breakpointStatus("a", "", -1), "breakpoint: {cur_id: [1, 2], ref_id: a, match_succeed_time: 7.25}"});
  BreakpointData& old = run.merge.each_data[1].breakpoint;
  old.motors.push_back({1.0, 30.0});
  old.ref_breakpoint_cloud = std::make_shared<MergeCloud>(merge_test::makeCloud(3));
  old.cur_breakpoint_cloud = old.ref_breakpoint_cloud;
  // Each of the four matrices gets one entry that differs from identity: a 5 in the translation
  // column for three of them, and a 0 on the diagonal for the last.
  old.transform(0, 3) = 5.0;
  old.relative_pose(1, 3) = 5.0;
  old.ref_breakpoint_pose(2, 3) = 5.0;
  old.cur_breakpoint_pose(0, 0) = 0.0;
  old.working_mode = "hand";
  old.shift_ref_index = 4;
  old.mode = M2;
  ql_test::SpdlogCapture log;
  ASSERT_EQ(Stages::check_breakpoint(run.merge), 1);

  const BreakpointData& b = run.merge.each_data[1].breakpoint;
  EXPECT_EQ(b.cur_id, "null") << "an id that is no plain value";
  EXPECT_EQ(b.ref_id, "a");
  EXPECT_EQ(b.match_succeed_time, 7.25);
  EXPECT_EQ(b.index, 1);
  EXPECT_EQ(run.merge.each_data[0].breakpoint.index, 0);
  EXPECT_EQ(run.merge.each_data[0].breakpoint.match_succeed_time, -1.0);
  EXPECT_EQ(run.merge.each_data[0].breakpoint.ref_id, "");
  // Nine integer fields are compared in one go. The depth is -1 here because this set is not a
  // root, and index is left out because it takes the data set's position.
  EXPECT_EQ((std::vector<int>{b.ref_breakpoint_pose_index, b.cur_breakpoint_pose_index, b.depth, b.ref_index,
                              b.updated_index, b.updated_ref_index, b.shift_index, b.shift_ref_index, b.mode}),
            std::vector<int>(9, -1));
  EXPECT_TRUE(b.motors.empty());
  EXPECT_EQ(b.ref_breakpoint_cloud, nullptr);
  EXPECT_EQ(b.cur_breakpoint_cloud, nullptr);
  EXPECT_TRUE(b.working_mode.empty());
  // A tolerance of 0.0 demands an exact identity, so even a tiny remainder of an old pose would
  // show.
  for (const Eigen::Matrix4d* pose : {&b.ref_breakpoint_pose, &b.cur_breakpoint_pose, &b.transform, &b.relative_pose})
    EXPECT_TRUE(pose->isIdentity(0.0));
}

}  // namespace
