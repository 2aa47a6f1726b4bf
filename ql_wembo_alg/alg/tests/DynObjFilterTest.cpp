// Settings, derived cells, point buffers and point queue of the
// dynamic-object filter.
#include "wembo_refine/DynObjFilter.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DynObjFilterTestSupport.h"
#include "InputTestSupport.h"

using dyn_test::loadedFilter;
using input_test::LogCapture;
using input_test::ScratchDir;

namespace {

// Checks the filter from construction through loading to use, and then its queue alone. Most tests
// write a small YAML profile into a scratch directory, run load_params on it and read the
// settings, derived cells, buffers and queue from the filter's public fields. Initial values and
// missing-key values differ for several settings, so those fields show whether a load assigned
// anything. This helper states what unprepared means: a queue without capacity and no point
// buffers. It serves both the new filter and the loads that fail or give no usable buffer count.
void expectUnprepared(const DynObjFilter& f) {
  EXPECT_FALSE(f.point_queue.prepared());
  EXPECT_EQ(f.point_queue.capacity(), 0);
  EXPECT_TRUE(f.point_buffers.empty());
  EXPECT_EQ(f.buffer_count, 0);
}

}  // namespace

TEST(DynObjFilter, NewFilterHoldsInitialValuesAndIsIdleAndUnprepared) {
  DynObjFilter f;
  // Keys whose initial value differs from the value of a missing key.
  EXPECT_EQ(f.points_num_perframe, 200000);
  EXPECT_FLOAT_EQ(f.self_x_f, 2.5f);
  EXPECT_FLOAT_EQ(f.self_y_r, -1.6f);
  EXPECT_FLOAT_EQ(f.fov_down, -23.0f);
  EXPECT_FLOAT_EQ(f.depth_cons_depth_max_thr1, 1.0f);
  EXPECT_FLOAT_EQ(f.d_depth_max_thr3, 50.0f);
  EXPECT_FLOAT_EQ(f.interp_start_depth1, 30.0f);
  EXPECT_FLOAT_EQ(f.hor_resolution_max, 0.02f);
  EXPECT_FALSE(f.debug_publish);
  EXPECT_FLOAT_EQ(f.rm_range, 0.5f);
  EXPECT_EQ(f.frame_id, "camera_init");
  // A new filter counts as idle although nothing is prepared yet; the two states are separate.
  EXPECT_TRUE(f.idle.load());
  EXPECT_TRUE(f.depth_maps.empty());
  EXPECT_FALSE(f.time_log.is_open());
  expectUnprepared(f);
}

// The profile of a run without a dyn_obj section, read anyway: every key takes
// its missing value and the buffers take their full size.
TEST(DynObjFilter, ProfileWithoutSectionGivesMissingValuesAndTwelveBuffers) {
  ScratchDir dir("动态 ü");
  const std::string path = dir.write("profile.yaml", "common:\n  con_frame: false\n");
  DynObjFilter f;
  // load_params prints its main parameters to stdout, so the capture has to start before the call.
  testing::internal::CaptureStdout();
  f.load_params(path);
  const std::string out = testing::internal::GetCapturedStdout();
  // The text is compared exactly, including the uneven blanks after the colons.
  EXPECT_EQ(out,
            "----------------Main Parameters-------------------\nmax_depth_map_num:5\n"
            "max_pixel_points: 50\nrm_range:0.5\n");

  EXPECT_EQ(f.points_num_perframe, 150000);
  EXPECT_FLOAT_EQ(f.self_x_f, 0.15f);
  EXPECT_FLOAT_EQ(f.self_y_r, 0.5f);
  EXPECT_FLOAT_EQ(f.fov_down, 0.15f);
  EXPECT_FLOAT_EQ(f.map_cons_ver_dis1, 0.1f);
  EXPECT_FLOAT_EQ(f.d_depth_max_thr3, 0.15f);
  EXPECT_FLOAT_EQ(f.interp_start_depth1, 20.0f);
  EXPECT_FLOAT_EQ(f.interp_thr2, 0.15f);
  EXPECT_FLOAT_EQ(f.hor_resolution_max, 0.0025f);
  EXPECT_TRUE(f.debug_publish);
  EXPECT_EQ(f.frame_id, "camera_init");
  EXPECT_TRUE(f.time_file.empty());

  EXPECT_TRUE(f.point_queue.prepared());
  // The capacity comes from buffer_size, not from the points per frame.
  EXPECT_EQ(f.point_queue.capacity(), 300000);
  EXPECT_TRUE(f.point_queue.empty());
  // The default of 5 maps gives (5 x 0.2 + 0.1) / 0.1 = 11, plus 1. Both checks are fatal because
  // record [11][149999] is indexed below.
  ASSERT_EQ(f.buffer_count, 12);
  ASSERT_EQ(f.point_buffers.size(), 12u);
  for (const auto& buffer : f.point_buffers) ASSERT_EQ(buffer.size(), 150000u);
  EXPECT_EQ(f.current_buffer, 0);
  // The last record of the last buffer shows that the initial values reach the end of the storage.
  const DynPoint& r = f.point_buffers[11][149999];
  EXPECT_EQ(r.time, -1.0);
  // The extra parentheses keep the commas of the array expression from splitting the macro's
  // arguments.
  EXPECT_EQ(r.case2_match, (std::array<int, 3>{-1, -1, -1}));
  EXPECT_EQ(r.case3_match, (std::array<int, 3>{-1, -1, -1}));
  // isOnes asks for 1 in every coefficient, so an identity matrix would fail here.
  EXPECT_TRUE(r.rotation.isOnes());
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.marker);
  ASSERT_NE(f.static_cloud, nullptr);
  EXPECT_TRUE(f.static_cloud->empty());
}

TEST(DynObjFilter, ValuesThatDoNotConvertTakeTheMissingValue) {
  struct Case {
    std::string text;  // dyn_obj section lines, or a whole section
    // Exact float comparison works in these predicates because each one compares with the same
    // float literal the setting should hold.
    std::function<bool(const DynObjFilter&)> holds;
    const char* expect;
  };
  // Numbers, flags and lists that do not convert fall back to the missing value; 2.5 for an int
  // gives 50 and is not cut to 2. Text differs: a null is still a scalar there and arrives as the
  // word "null", so only a list brings back "camera_init".
  const std::vector<Case> cases = {
      {"rm_range: abc", [](auto& f) { return f.rm_range == 0.5f; }, "letters: missing"},
      {"rm_range: ~", [](auto& f) { return f.rm_range == 0.5f; }, "null number: missing"},
      {"rm_range: [1, 2]", [](auto& f) { return f.rm_range == 0.5f; }, "list: missing"},
      {"rm_range: 0.25", [](auto& f) { return f.rm_range == 0.25f; }, "number read"},
      {"max_pixel_points: 2.5", [](auto& f) { return f.max_pixel_points == 50; }, "fraction for int"},
      {"max_pixel_points: 7", [](auto& f) { return f.max_pixel_points == 7; }, "int read"},
      {"stop_object_detect: maybe", [](auto& f) { return !f.stop_object_detect; }, "not a bool"},
      {"stop_object_detect: true", [](auto& f) { return f.stop_object_detect; }, "bool read"},
      {"frame_id: ~", [](auto& f) { return f.frame_id == "null"; }, "null text reads null"},
      {"frame_id:", [](auto& f) { return f.frame_id == "null"; }, "empty value is null"},
      {"frame_id: [a]", [](auto& f) { return f.frame_id == "camera_init"; }, "list text: missing"},
      {"frame_id: 12", [](auto& f) { return f.frame_id == "12"; }, "scalar text read"},
      {"dyn_enble: true", [](auto& f) { return f.self_x_f == 0.15f; }, "absent key: missing"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // A new filter for each case keeps an earlier value from hiding a failed read. loadedFilter
    // also adds small sizes and resolutions of 0.02, so the table leaves those keys alone.
    auto f = loadedFilter(dir, {c.text});
    EXPECT_TRUE(c.holds(*f)) << c.expect << ": " << c.text;
  }

  // A dyn_obj section that is no mapping counts as absent.
  ScratchDir dir;
  DynObjFilter f;
  // Written directly, since loadedFilter always produces a mapping under dyn_obj.
  f.load_params(dir.write("profile.yaml", "dyn_obj: 3\n"));
  // This is the telling check: 150000 is the missing value and 200000 the initial one, while
  // rm_range is 0.5 either way.
  EXPECT_EQ(f.points_num_perframe, 150000);
  EXPECT_FLOAT_EQ(f.rm_range, 0.5f);
}

TEST(DynObjFilter, ProfileThatIsNotReadLeavesTheFilterUnprepared) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
    // Separates a profile that could not be read, which leaves the settings untouched, from one
    // that was read but gives no buffer count.
    bool initial;      // settings still at their initial values
  };
  const Case cases[] = {
      {"missing file", nullptr, true},
      {"not YAML", "dyn_obj: [unclosed\n", true},
      // No sensible buffer count: the settings are read, nothing is prepared.
      {"zero frame_dur", "dyn_obj:\n  frame_dur: 0\n", false},
      {"negative frame_dur", "dyn_obj:\n  frame_dur: -0.1\n", false},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string path = c.text ? dir.write("p.yaml", c.text) : dir.file("none.yaml");
    DynObjFilter f;
    LogCapture log;
    testing::internal::CaptureStdout();
    f.load_params(path);
    // The text is dropped, but the call is needed to end this capture before the next pass starts
    // another.
    testing::internal::GetCapturedStdout();
    SCOPED_TRACE(c.name);
    expectUnprepared(f);
    EXPECT_EQ(f.points_num_perframe, c.initial ? 200000 : 150000);
    // Each kind of failure is reported by exactly one log line.
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
  }
}

TEST(DynObjFilter, BufferCountFollowsMapsAndIsClampedToSeventeenMaps) {
  struct Case {
    const char* maps;
    int expected_maps;
    int expected_buffers;
    bool clamp_logged;
  };
  const Case cases[] = {
      {"0", 0, 2, false},     // (0 x 0.2 + 0.1) / 0.1 = 1, plus 1
      {"3", 3, 8, false},     // 7 + 1
      {"17", 17, 36, false},  // 35 + 1
      {"40", 17, 36, true},   // the interpolation cache serves 17 live maps
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    LogCapture log;
    testing::internal::CaptureStdout();
    // Two points per buffer keep the 36-buffer rows small; the count does not depend on this size.
    auto f = loadedFilter(dir, {std::string("max_depth_map_num: ") + c.maps, "points_num_perframe: 2"});
    const std::string out = testing::internal::GetCapturedStdout();
    SCOPED_TRACE(c.maps);
    // The clamp changes the setting itself, so later readers see 17 and not 40.
    EXPECT_EQ(f->max_depth_map_num, c.expected_maps);
    EXPECT_EQ(f->buffer_count, c.expected_buffers);
    EXPECT_EQ(f->point_buffers.size(), static_cast<std::size_t>(c.expected_buffers));
    // The newline in the search text makes the whole number match, so an expected 3 would not be
    // found in 36.
    EXPECT_NE(out.find("max_depth_map_num:" + std::to_string(c.expected_maps) + "\n"), std::string::npos);
    EXPECT_EQ(log.count("max_depth_map_num 40 is above 17"), c.clamp_logged ? 1 : 0) << log.text();
  }
}

TEST(DynObjFilter, NegativeSizesGiveEmptyQueueAndBuffers) {
  ScratchDir dir;
  // Negative sizes act as zero. The queue still counts as prepared, and the 12 buffers exist but
  // hold no records.
  auto f = loadedFilter(dir, {"buffer_size: -3", "points_num_perframe: -1"});
  EXPECT_TRUE(f->point_queue.prepared());
  EXPECT_EQ(f->point_queue.capacity(), 0);
  ASSERT_EQ(f->buffer_count, 12);
  EXPECT_TRUE(f->point_buffers[0].empty());
  // Even a frame of one point does not fit a buffer of zero records, so it is refused.
  EXPECT_FALSE(f->set_frame(dyn_test::frameCloud({dyn_test::framePoint(5, 0, 0)}),
                            Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 0.0));
}

// Half windows are ceil of a single-precision quotient, field-of-view cells
// floor of a double-precision one. The second profile picks thresholds where
// a double-precision quotient would round up one cell more (0.07 / 0.01 is
// 7 in single precision, 7.000000052 in double).
TEST(DynObjFilter, DerivedCellsMatchHandTable) {
  // Both profiles go to the same file name, which works because the first filter has finished
  // loading before the second profile is written.
  ScratchDir dir;
  // Resolutions at their missing-key value 0.0025, every other key missing.
  auto missing = loadedFilter(dir, {"hor_resolution_max: 0.0025", "ver_resolution_max: 0.0025"});
  // The 0.09 threshold shows the other side of single precision: 0.09 / 0.01 lands just above 9,
  // so its half window is 10 cells.
  auto set = loadedFilter(dir, {"hor_resolution_max: 0.01", "ver_resolution_max: 0.005",
                                "interp_hor_thr: 0.07", "interp_ver_thr: 0.035", "occ_hor_thr2: 0.05",
                                "occ_ver_thr2: 0.025", "map_cons_hor_thr3: 0.09", "fov_up: 2.0",
                                "fov_down: -23.0", "fov_cut: -20.0", "fov_left: 90", "fov_right: -90"});
  struct Row {
    const char* name;
    // A pointer to member lets one row read the same field from both filters.
    int DynObjFilter::*field;
    int with_missing;  // resolutions 0.0025, thresholds 0.02 / 0.01, fov 0.15 / +-180
    int with_set;
  };
  // Half windows, for example: 0.02 / 0.0025 = 8 and 0.01 / 0.0025 = 4 with missing keys, 0.02 /
  // 0.01 = 2 in the second profile.
  const Row rows[] = {
      {"interp_hor_num", &DynObjFilter::interp_hor_num, 4, 7},
      {"interp_ver_num", &DynObjFilter::interp_ver_num, 4, 7},
      {"map_cons_hor_num2", &DynObjFilter::map_cons_hor_num2, 8, 2},
      {"map_cons_ver_num2", &DynObjFilter::map_cons_ver_num2, 4, 2},
      {"occ_hor_num2", &DynObjFilter::occ_hor_num2, 8, 5},
      {"occ_ver_num2", &DynObjFilter::occ_ver_num2, 4, 5},
      {"depth_cons_hor_num2", &DynObjFilter::depth_cons_hor_num2, 8, 2},
      {"depth_cons_ver_num2", &DynObjFilter::depth_cons_ver_num2, 4, 2},
      {"map_cons_hor_num3", &DynObjFilter::map_cons_hor_num3, 8, 10},
      {"map_cons_ver_num3", &DynObjFilter::map_cons_ver_num3, 4, 2},
      {"occ_hor_num3", &DynObjFilter::occ_hor_num3, 8, 2},
      {"occ_ver_num3", &DynObjFilter::occ_ver_num3, 4, 2},
      {"depth_cons_hor_num3", &DynObjFilter::depth_cons_hor_num3, 8, 2},
      {"depth_cons_ver_num3", &DynObjFilter::depth_cons_ver_num3, 4, 2},
      // (0.15 / 180 x 3.14159 + 1.570795) / 0.0025 = 629.37; (2 / 180 x
      // 3.14159 + 1.570795) / 0.005 = 321.14; -23 deg: 233.87; -20 deg: 244.34
      {"pixel_fov_up", &DynObjFilter::pixel_fov_up, 629, 321},
      {"pixel_fov_down", &DynObjFilter::pixel_fov_down, 629, 233},
      {"pixel_fov_cut", &DynObjFilter::pixel_fov_cut, 629, 244},
      // 2 x 3.14159 / 0.0025 = 2513.27; (1.570795 + 3.14159) / 0.01 = 471.24;
      // (-1.570795 + 3.14159) / 0.01 = 157.08
      {"pixel_fov_left", &DynObjFilter::pixel_fov_left, 2513, 471},
      {"pixel_fov_right", &DynObjFilter::pixel_fov_right, 0, 157},
  };
  for (const auto& r : rows) {
    EXPECT_EQ((*missing).*r.field, r.with_missing) << r.name;
    EXPECT_EQ((*set).*r.field, r.with_set) << r.name;
  }
}

// ---- Point queue ---------------------------------------------------------

TEST(DynObjFilterQueue, PushesThatDoNotFitDropTheOldestWithOneLine) {
  // Sized once and never grown, so the addresses collected in refs stay valid.
  std::vector<DynPoint> records(16);
  std::vector<DynPoint*> refs;
  for (auto& r : records) refs.push_back(&r);
  struct Case {
    const char* name;
    int capacity;
    int first, popped, second;  // push first refs, pop, then push the next second refs
    std::vector<int> expected;  // record numbers, oldest first
    bool full_line;
  };
  // For example, capacity 4 holding 0, 1, 2 and receiving 3, 4, 5 must drop two, which leaves 2 to
  // 5. With capacity 3, a push of 2 to 6 is wider than the ring and only 4, 5, 6 remain.
  const Case cases[] = {
      {"fits exactly", 4, 2, 0, 2, {0, 1, 2, 3}, false},
      {"full queue drops its oldest", 4, 4, 0, 1, {1, 2, 3, 4}, true},
      {"drops until the push fits", 4, 3, 0, 3, {2, 3, 4, 5}, true},
      {"wider than the ring keeps the newest", 3, 2, 0, 5, {4, 5, 6}, true},
      {"wraps the ring in order", 5, 4, 3, 4, {3, 4, 5, 6, 7}, false},
      {"zero capacity keeps nothing", 0, 0, 0, 2, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DynObjFilter::BoundedQueue q;
    q.prepare(c.capacity);
    // The first push fits in every row, so only the second one can print the line.
    q.push(refs.data(), c.first);
    for (int i = 0; i < c.popped; ++i) q.pop();
    testing::internal::CaptureStdout();
    // Starts where the first push ended, so record numbers follow the order of arrival.
    q.push(refs.data() + c.first, c.second);
    const std::string out = testing::internal::GetCapturedStdout();
    // One line per push, however many elements it drops, and also when the capacity is zero.
    EXPECT_EQ(out, c.full_line ? "Queue FULL. Head Element Popped! \n" : "");
    ASSERT_EQ(q.size(), static_cast<int>(c.expected.size()));
    for (int expected : c.expected) {
      // Compares addresses: the queue hands back the caller's own records.
      ASSERT_EQ(q.front(), &records[expected]);
      q.pop();
    }
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.front(), nullptr);
    q.pop();  // popping an empty queue changes nothing
    // The size must stay at 0 and not turn negative.
    EXPECT_EQ(q.size(), 0);
  }
}
