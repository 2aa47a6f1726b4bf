// Container merge, height conversion and GPS-time filters.
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include "TransTestSupport.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"

using namespace qltest;

namespace {

// The cast yields null when the part found is not a T. The pointer leads into the pack's own part
// even though the pack is const, so tests use it to edit a part in place and to see later changes,
// and the pack must outlive it.
template <class T>
T* merge_part(const Qldata_pack& p, QLDATA_SUB_FILE_TYPE type) {
  return dynamic_cast<T*>(p.get_sub_data_ptr_by_type(type));
}

std::vector<double> basetimeTimes(const Qldata_pack& p) {
  std::vector<double> t;
  for (const auto& r : merge_part<Basetime_qldata_pack>(p, QLDATA_BASETIME)->dq_basetime_data) t.push_back(r.timestamp);
  return t;
}

// Builds a pack whose three tables share the given times. For t = 50 the basetime row sits at
// (100, 1, 2), the trajectory-info row at x 150 and the LAS point at stored (1, 2, 3). The
// different x factors show which table a value came from, and whether a shifted time was wrongly
// carried into a position.
Qldata_pack recording(const std::vector<double>& times, double las_offset_x, bool with_status,
                      const char* status_text = "device: X1\npost_proc:\n  other: 5\n") {
  Qldata_pack pack;
  Basetime_qldata_pack base;
  base.base_time = 1000;
  Trajectory_info_qldata_pack info;
  info.base_time = 1000;
  std::vector<Point_qldata_cell> points;
  for (double t : times) {
    base.dq_basetime_data.push_back({t, t * 2, 1, 2, 0, 0, 0});
    Trajectory_info_file_cell c;
    c.timestamp = t;
    c.x = t * 3;
    info.dq_trajectory_info_data.push_back(c);
    points.push_back(lasPoint(t, 1, 2, 3));
  }
  // The parts are locals of this function, so the pack has to hold copies of them by the time it
  // is returned.
  pack.readd_sub_data_by_copy(&base);
  pack.readd_sub_data_by_copy(&info);
  Trajectory_las_qldata_pack las = lasPack(las_offset_x, 2000, 0, 0.001, points);
  pack.readd_sub_data_by_copy(&las);
  if (with_status) {
    Slam_status_yaml_qldata_pack status;
    status.node = YAML::Load(status_text);
    pack.readd_sub_data_by_copy(&status);
  }
  return pack;
}

// Holds for A with times 0, 50, 100 at LAS offset x 1000 and B with times 0, 0.1, 0.2 at offset 0.
// B's times move up by A's last time, so B's first row becomes a second 100: the duplicate stays.
// Both the pack form and the file form are checked against it.
void expectMerged(const Qldata_pack& m) {
  EXPECT_EQ(basetimeTimes(m), (std::vector<double>{0, 50, 100, 100, 100.1, 100.2}));
  const auto& rows = merge_part<Basetime_qldata_pack>(m, QLDATA_BASETIME)->dq_basetime_data;
  // B's last row had time 0.2 and x 0.2 * 2 = 0.4. Only its time is shifted; an x recomputed from
  // 100.2 would be 200.4.
  EXPECT_NEAR(rows[5].x, 0.4, 1e-12);  // B's position
  EXPECT_EQ(merge_part<Basetime_qldata_pack>(m, QLDATA_BASETIME)->base_time, 1000u);
  const auto& info = merge_part<Trajectory_info_qldata_pack>(m, QLDATA_TRAJECTORY_INFO)->dq_trajectory_info_data;
  ASSERT_EQ(info.size(), 6u);
  EXPECT_NEAR(info[4].timestamp, 100.1, 1e-9);
  const auto* las = merge_part<Trajectory_las_qldata_pack>(m, QLDATA_TRAJECTORY_LAS);
  ASSERT_EQ(las->dq_point_cell.size(), 6u);
  EXPECT_NEAR(las->dq_point_cell[5].gps_time, 100.2, 1e-9);
  // B's stored coordinates are kept and now sit at A's offsets.
  EXPECT_EQ(las->offset_x, 1000);
  // The point was at x 1 under B's offset 0; the same stored 1 under A's offset 1000 now reads as
  // 1001.
  EXPECT_NEAR(las->dq_point_cell[5].x + las->offset_x, 1001, 1e-9);
  const YAML::Node status = merge_part<Slam_status_yaml_qldata_pack>(m, QLDATA_SLAM_STATUS_YAML)->node;
  // The mark is added beside the entries A already had under post_proc, so they have to survive
  // with it.
  EXPECT_TRUE(status["post_proc"]["merged_cloud"].as<bool>());
  EXPECT_EQ(status["post_proc"]["other"].as<int>(), 5);
  EXPECT_EQ(status["device"].as<std::string>(), "X1");
}

// Reads the heights back through the wrapper's own reader. A missing file gives an empty vector,
// on which at(0) throws instead of reading out of range.
std::vector<double> zOf(const std::wstring& basetime) {
  Qldata_sub_trans_wrapper w;
  std::uint64_t bt = 0;
  std::deque<Basetime_file_cell> rows;
  w.get_basetime_file_content(bt, rows, basetime);
  std::vector<double> z;
  for (const auto& r : rows) z.push_back(r.z);
  return z;
}

// The result is empty both for a missing file and for one that holds just the base time, so an
// empty result alone does not prove that the file was written.
std::vector<double> timesOf(const std::wstring& basetime) {
  Qldata_sub_trans_wrapper w;
  std::uint64_t bt = 0;
  std::deque<Basetime_file_cell> rows;
  w.get_basetime_file_content(bt, rows, basetime);
  std::vector<double> t;
  for (const auto& r : rows) t.push_back(r.timestamp);
  return t;
}

}  // namespace

TEST(TransMerge, PackFormAppendsBBehindALastTime) {
  // Only A carries a status here, so the device and post_proc entries in the merged pack can come
  // from nowhere else.
  const Qldata_pack a = recording({0, 50, 100}, 1000, true), b = recording({0, 0.1, 0.2}, 0, false);
  Qldata_sub_trans_wrapper w;
  Qldata_pack m;
  w.cloud_merge_wrapper(m, a, b);
  expectMerged(m);
  // Copies of a YAML::Node share their content, so a mark set on a plain copy of the node would
  // show up in the source pack too. A has to stay unmarked.
  EXPECT_FALSE(merge_part<Slam_status_yaml_qldata_pack>(a, QLDATA_SLAM_STATUS_YAML)->node["post_proc"]["merged_cloud"]);

  // The last row counts, not the largest time; a negative one stops after the copy.
  Qldata_pack unordered;
  w.cloud_merge_wrapper(unordered, recording({0, 200, 7}, 1000, true), b);
  // A ends with time 7, so B's 0.2 lands at 7 + 0.2 = 7.2; shifting by the largest time would give
  // 200.2.
  EXPECT_NEAR(basetimeTimes(unordered).back(), 7.2, 1e-12);
  Qldata_pack negative;
  w.cloud_merge_wrapper(negative, recording({0, -1}, 1000, true), b);
  EXPECT_EQ(basetimeTimes(negative), (std::vector<double>{0, -1}));
  // A's parts have been copied by then, status included, but without B's rows the status must not
  // claim a merge.
  EXPECT_FALSE(merge_part<Slam_status_yaml_qldata_pack>(negative, QLDATA_SLAM_STATUS_YAML)->node["post_proc"]["merged_cloud"]);

  // A without status: the result's status holds only the mark.
  Qldata_pack bare;
  // The pack form creates the missing status part, whereas the file form further down gives no
  // result for such an A.
  w.cloud_merge_wrapper(bare, recording({0, 1}, 1000, false), b);
  YAML::Emitter e;
  e << merge_part<Slam_status_yaml_qldata_pack>(bare, QLDATA_SLAM_STATUS_YAML)->node;
  EXPECT_EQ(std::string(e.c_str()), "post_proc:\n  merged_cloud: true");

  // A's trajectory-info table empty: it stays empty.
  Qldata_pack a2 = recording({0, 1}, 1000, true);
  // Only this table is emptied; the basetime rows remain and still supply a last time. B's
  // trajectory-info rows are nevertheless not appended to an empty table.
  merge_part<Trajectory_info_qldata_pack>(a2, QLDATA_TRAJECTORY_INFO)->dq_trajectory_info_data.clear();
  Qldata_pack m2;
  w.cloud_merge_wrapper(m2, a2, b);
  EXPECT_TRUE(merge_part<Trajectory_info_qldata_pack>(m2, QLDATA_TRAJECTORY_INFO)->dq_trajectory_info_data.empty());
}

TEST(TransMerge, FileFormWritesTheMergedContainer) {
  ScratchDir dir;
  // B has a status of its own this time, yet the entries checked in the result are A's.
  Qldata_pack a = recording({0, 50, 100}, 1000, true), b = recording({0, 0.1, 0.2}, 0, true, "x: 1\n");
  const std::wstring pa = writeContainer(dir, "a.qldata", a), pb = writeContainer(dir, "b.qldata", b);
  Qldata_sub_trans_wrapper w;
  // The work folder is created before the call and has to be empty when the merge starts.
  fs::create_directories(dir / "w");
  w.cloud_merge_wrapper(dir.w("m.qldata"), pa, pb, dir.w("w"));
  ASSERT_TRUE(fs::exists(dir / "m.qldata"));
  expectMerged(readContainer(dir, dir.w("m.qldata")));

  // A busy work folder: nothing is created or written.
  w.cloud_merge_wrapper(dir.w("m2.qldata"), pa, pb, dir.w("w"));
  EXPECT_FALSE(fs::exists(dir / "m2.qldata"));

  // A without status part, or with a negative last time: no result.
  Qldata_pack bare = recording({0, 100}, 1000, false), neg = recording({0, -1}, 1000, true);
  const std::wstring pbare = writeContainer(dir, "bare.qldata", bare), pneg = writeContainer(dir, "neg.qldata", neg);
  // A folder of its own keeps the busy-folder check from stopping the call first, which would make
  // the absent result say nothing about the status.
  fs::create_directories(dir / "w2");
  w.cloud_merge_wrapper(dir.w("m3.qldata"), pbare, pb, dir.w("w2"));
  EXPECT_FALSE(fs::exists(dir / "m3.qldata"));
  // The merge had already written this file when it gave up, and it leaves its temporary folder
  // behind.
  EXPECT_TRUE(fs::exists(dir / "w2" / "temp_path_merge" / "tra.las"));
  fs::create_directories(dir / "w3");
  w.cloud_merge_wrapper(dir.w("m4.qldata"), pneg, pb, dir.w("w3"));
  EXPECT_FALSE(fs::exists(dir / "m4.qldata"));
}

// The mark needs a map at the top of the document and a map under post_proc. Each case breaks one
// of these or cannot be parsed at all; both forms must then refuse without throwing and leave the
// destination as it was.
TEST(TransMerge, StatusThatCannotTakeTheMarkMergesNothing) {
  ScratchDir dir;
  struct Case {
    const char* what;
    const char* text;
    bool is_yaml;
  };
  const Case cases[] = {
      {"scalar document", "just a scalar\n", true},
      {"list document", "- post_proc\n- 1\n", true},
      {"post_proc a scalar", "post_proc: 5\n", true},
      {"post_proc a list", "post_proc: [merged_cloud]\n", true},
      {"no YAML", "post_proc: [1, 2\nb: {\n", false},
  };
  Qldata_sub_trans_wrapper w;
  const Qldata_pack b = recording({0, 0.1}, 0, false);
  Qldata_pack bare_b = b;
  const std::wstring pb = writeContainer(dir, "b.qldata", bare_b);
  int i = 0;
  for (const Case& c : cases) {
    const std::string n = std::to_string(i++);
    testing::internal::CaptureStdout();
    // File form: A's status part as the device wrote it.
    Qldata_pack a = recording({0, 100}, 1000, false);
    // The container is first written without a status, then the raw text is added as a file. That
    // way text which is no YAML can also reach the merge.
    const std::wstring pa = writeContainer(dir, "a" + n + ".qldata", a);
    writeFile(dir / ("s" + n + ".yaml"), c.text);
    Qldata_codec codec;
    ASSERT_TRUE(codec.add_single_file_to_qldata(QLDATA_SLAM_STATUS_YAML, dir.w("s" + n + ".yaml"), pa));
    fs::create_directories(dir / ("w" + n));
    // yaml-cpp reports parse errors and bad node access by exceptions, so the wrapper has to catch
    // them or test the node's type beforehand.
    EXPECT_NO_THROW(w.cloud_merge_wrapper(dir.w("m" + n + ".qldata"), pa, pb, dir.w("w" + n))) << c.what;
    EXPECT_FALSE(fs::exists(dir / ("m" + n + ".qldata"))) << c.what;

    // The pack form needs a parsed node, and YAML::Load inside recording would throw on the broken
    // text, so that case runs through the file form only.
    if (c.is_yaml) {
      const Qldata_pack a_pack = recording({0, 100}, 1000, true, c.text);
      Qldata_pack result;
      // The result starts with a part of its own. After the refusal it must hold exactly that
      // part, which shows that it was neither cleared nor partly filled with A's data.
      Basetime_qldata_pack held = sampleBasetime(7);
      result.readd_sub_data_by_copy(&held);
      EXPECT_NO_THROW(w.cloud_merge_wrapper(result, a_pack, b)) << c.what;
      EXPECT_EQ(typesOf(result), (std::vector<std::uint64_t>{QLDATA_BASETIME})) << c.what;
      expectSameBasetime(*merge_part<Basetime_qldata_pack>(result, QLDATA_BASETIME), held);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    // The captured output covers both forms, so one printed message from either is enough here.
    EXPECT_NE(printed.find("status document cannot take the merge mark"), std::string::npos) << c.what;
  }
}

// The number of coefficients selects the polynomial: 1, 3, 6 or 10 terms. With 10 + 0.001x -
// 0.002y at (1000, 500) the drop is 10 + 1 - 1 = 10. Index 3 of six multiplies xy, 1e-6 * 100 *
// 200 = 0.02, and index 8 of ten multiplies x cubed, 1e-9 * 1e9 = 1. The lists of 2, 4 and 11
// leave the height unchanged, but the output is still written.
TEST(TransHeight, PolynomialsLowerHeightsByTheirValue) {
  struct Case {
    std::vector<double> c;
    double x, y, drop;
  };
  const Case cases[] = {{{35.2}, 3, 4, 35.2},
                        {{10, 0.001, -0.002}, 1000, 500, 10},
                        {{0, 0, 0, 1e-6, 0, 0}, 100, 200, 0.02},
                        {{0, 0, 0, 0, 0, 0, 0, 0, 1e-9, 0}, 1000, 0, 1},
                        {{1, 2}, 5, 5, 0},
                        {{1, 2, 3, 4}, 5, 5, 0},
                        {std::vector<double>(11, 1.0), 5, 5, 0}};
  ScratchDir dir;
  Qldata_sub_trans_wrapper w;
  int i = 0;
  for (const Case& c : cases) {
    w.write_basetime_file(dir.w("in.txt"), 7, {{0, c.x, c.y, 50, 0, 0, 0}});
    // Without this, the file left by the previous case would satisfy the existence check below.
    fs::remove(dir / "out.txt");
    w.convert_Z_basetime(dir.w("in.txt"), dir.w("out.txt"), c.c);
    ASSERT_TRUE(fs::exists(dir / "out.txt")) << "case " << i;
    EXPECT_NEAR(zOf(dir.w("out.txt")).at(0), 50 - c.drop, 1e-6) << "case " << i;
    ++i;
  }
  w.convert_Z_basetime(dir.w("missing.txt"), dir.w("none.txt"), {1});
  EXPECT_FALSE(fs::exists(dir / "none.txt"));
}

// The tilted plane: a point at world (500100, 4000200, 50) in a file with
// offsets (500000, 4000000, 0) is evaluated at (100, 200): 0.01*100 + 0.01*200 = 3.
TEST(TransHeight, LasPointsUseOffsetRelativeCoordinates) {
  ScratchDir dir;
  lasPack(500000, 4000000, 0, 0.001, {lasPoint(1, 100, 200, 50), lasPoint(2, 0, 0, 10)})
      .write_to_file(dir.w("in.las"));
  Qldata_sub_trans_wrapper w;
  // Evaluated at the world coordinates, the first point would drop by 5001 + 40002 = 45003 instead
  // of 3.
  w.convert_Z_tralas(dir.w("in.las"), dir.w("out.las"), {0, 0.01, 0.01});
  const RawLas raw = readRawLas(dir / "out.las");
  ASSERT_EQ(raw.points.size(), 2u);
  // Raw values are counts of the 0.001 scale: 50 - 3 = 47 is stored as 47000. The second point
  // lies at relative (0, 0), where the polynomial is 0, so it keeps 10000.
  EXPECT_EQ(raw.points[0].Z, 47000);
  EXPECT_EQ(raw.points[1].Z, 10000);
  EXPECT_EQ(raw.points[0].X, 100000);
  EXPECT_EQ(raw.points[0].gps_time, 1);
  EXPECT_EQ(raw.count, 2u);

  // The pack form: z bounds follow the converted points.
  Qldata_pack pack = recording({0, 1}, 500000, false);
  auto* las = merge_part<Trajectory_las_qldata_pack>(pack, QLDATA_TRAJECTORY_LAS);
  // Editing the cells directly does not touch the stored bounds, so the conversion itself has to
  // recompute max_z and min_z.
  las->dq_point_cell[0].x = 100;
  las->dq_point_cell[0].y = 200;
  las->dq_point_cell[0].z = 50;
  w.convert_Z_infodata_wrapper(pack, {0, 0.01, 0.01});
  EXPECT_NEAR(las->dq_point_cell[0].z, 47, 1e-12);
  EXPECT_NEAR(las->max_z, 47, 1e-12);
  // The second point is still (1, 2, 3), so it drops by 0.01 * 1 + 0.01 * 2 = 0.03 to 2.97 and
  // becomes the minimum.
  EXPECT_NEAR(las->min_z, 3 - 0.03, 1e-12);
  // The basetime row for t = 1 is at (2, 1, 2); its own x and y go into the polynomial.
  EXPECT_NEAR(merge_part<Basetime_qldata_pack>(pack, QLDATA_BASETIME)->dq_basetime_data[1].z, 2 - (0.02 + 0.01), 1e-12);

  // An empty basetime table: nothing changes, not even the LAS points.
  Qldata_pack still = recording({0, 1}, 0, false);
  merge_part<Basetime_qldata_pack>(still, QLDATA_BASETIME)->dq_basetime_data.clear();
  w.convert_Z_infodata_wrapper(still, {5});
  EXPECT_EQ(merge_part<Trajectory_las_qldata_pack>(still, QLDATA_TRAJECTORY_LAS)->dq_point_cell[0].z, 3);
}

TEST(TransFilter, KeepsTimesWithinTheTolerance) {
  ScratchDir dir;
  Qldata_sub_trans_wrapper w;
  auto rowsAt = [](const std::vector<double>& times) {
    std::deque<Basetime_file_cell> rows;
    for (double t : times) rows.push_back({t, 1, 2, 3, 0, 0, 0});
    return rows;
  };
  struct Case {
    std::vector<double> rows, listed, kept;
  };
  // A row stays when it is less than 0.01 from some listed time; a distance of exactly 0.01 is
  // out, as 0.01 against 0 shows. A row near two listed times is kept once, the listed times need
  // no order, and the output follows the order of the rows.
  const Case cases[] = {
      {{10.0, 10.005, 10.0099, 10.0101, 10.02}, {10.0}, {10.0, 10.005, 10.0099}},
      {{0.01}, {0}, {}},
      {{5.0}, {4.995, 5.005}, {5.0}},
      {{1, 2, 3}, {3, 1}, {1, 3}},
      {{1, 2, 3}, {1, 3}, {1, 3}},
      {{1, 2}, {}, {}},
  };
  int i = 0;
  for (const Case& c : cases) {
    w.write_basetime_file(dir.w("in.txt"), 9, rowsAt(c.rows));
    w.filter_basetime_by_gpstime(dir.w("in.txt"), dir.w("out.txt"), c.listed);
    EXPECT_EQ(timesOf(dir.w("out.txt")), c.kept) << "case " << i;
    ++i;
  }
  // Depends on the empty list being the last case: what remains is the base time line alone, so
  // each run replaces the file instead of adding to it.
  EXPECT_EQ(readFile(dir / "out.txt"), "9\r\n");

  Trajectory_info_qldata_pack info = sampleTrajectoryInfo(12);
  w.write_trajectory_info_file(dir.w("ti.txt"), 12, info.dq_trajectory_info_data);
  w.filter_trainfo_by_gpstime(dir.w("ti.txt"), dir.w("ti_none.txt"), {});
  EXPECT_EQ(readFile(dir / "ti_none.txt"), "12\r\n");

  // LAS: the header's count follows the points written.
  lasPack(0, 0, 0, 0.001, {lasPoint(10.0, 1, 1, 1), lasPoint(10.02, 2, 2, 2), lasPoint(10.0099, 3, 3, 3)})
      .write_to_file(dir.w("in.las"));
  w.filter_tralas_by_gpstime(dir.w("in.las"), dir.w("out.las"), {10.0});
  const RawLas raw = readRawLas(dir / "out.las");
  // 10.02 is 0.02 from the listed time and goes; 10.0 and 10.0099 stay in their original order.
  ASSERT_EQ(raw.points.size(), 2u);
  EXPECT_EQ(raw.count, 2u);
  EXPECT_EQ(raw.points[1].gps_time, 10.0099);
  EXPECT_EQ(raw.max[0], 3);
  w.filter_tralas_by_gpstime(dir.w("in.las"), dir.w("empty.las"), {});
  const RawLas empty = readRawLas(dir / "empty.las");
  EXPECT_EQ(empty.count, 0u);
  // The file ends where the point data would begin, so a complete header is written even without
  // points.
  EXPECT_EQ(readFile(dir / "empty.las").size(), empty.offset_to_points);
}

TEST(TransFilter, PackFormFiltersAllThreeTables) {
  Qldata_sub_trans_wrapper w;
  Qldata_pack pack = recording({1, 2, 3}, 0, false);
  // Moves the point at time 3, which the filter drops, far out. Bounds left over from before the
  // filtering would then still report 50.
  merge_part<Trajectory_las_qldata_pack>(pack, QLDATA_TRAJECTORY_LAS)->dq_point_cell[2].x = 50;
  w.filter_trajectory_by_gpstime_wrapper(pack, {1, 2});
  EXPECT_EQ(basetimeTimes(pack), (std::vector<double>{1, 2}));
  EXPECT_EQ(merge_part<Trajectory_info_qldata_pack>(pack, QLDATA_TRAJECTORY_INFO)->dq_trajectory_info_data.size(), 2u);
  const auto* las = merge_part<Trajectory_las_qldata_pack>(pack, QLDATA_TRAJECTORY_LAS);
  EXPECT_EQ(las->dq_point_cell.size(), 2u);
  EXPECT_EQ(las->max_x, 1);  // the point at x 50 is gone

  w.filter_trajectory_by_gpstime_wrapper(pack, {});
  EXPECT_TRUE(basetimeTimes(pack).empty());
  // The pointer was taken before this second call, so the filter changes the pack's part in place
  // and does not replace it.
  EXPECT_TRUE(las->dq_point_cell.empty());

  Qldata_pack still = recording({1, 2}, 0, false);
  merge_part<Basetime_qldata_pack>(still, QLDATA_BASETIME)->dq_basetime_data.clear();
  // An empty list normally removes every point, as just seen. With no basetime rows the call does
  // nothing, so both points remain.
  w.filter_trajectory_by_gpstime_wrapper(still, {});
  EXPECT_EQ(merge_part<Trajectory_las_qldata_pack>(still, QLDATA_TRAJECTORY_LAS)->dq_point_cell.size(), 2u);
}

TEST(TransFilter, ContainerFormsRewriteOnlyWhatTheSourceHolds) {
  ScratchDir dir;
  Qldata_sub_trans_wrapper w;
  Qldata_pack job = recording({1, 2, 3}, 0, true);
  const std::wstring src = writeContainer(dir, "job.qldata", job);
  w.filter_trajectory_by_gpstime(src, dir.w("f.qldata"), {2});
  ASSERT_TRUE(fs::exists(dir / "f.qldata"));
  const Qldata_pack f = readContainer(dir, dir.w("f.qldata"));
  EXPECT_EQ(basetimeTimes(f), (std::vector<double>{2}));
  EXPECT_EQ(merge_part<Trajectory_las_qldata_pack>(f, QLDATA_TRAJECTORY_LAS)->dq_point_cell.size(), 1u);
  EXPECT_EQ(merge_part<Trajectory_info_qldata_pack>(f, QLDATA_TRAJECTORY_INFO)->dq_trajectory_info_data.size(), 1u);
  // The status has no times to filter and is carried over into the new container.
  EXPECT_TRUE(merge_part<Slam_status_yaml_qldata_pack>(f, QLDATA_SLAM_STATUS_YAML));

  w.convert_Z_infodata(src, dir.w("z.qldata"), {0.5});
  ASSERT_TRUE(fs::exists(dir / "z.qldata"));
  const Qldata_pack z = readContainer(dir, dir.w("z.qldata"));
  // The stored z is 3 and the single coefficient lowers it by 0.5.
  EXPECT_NEAR(merge_part<Trajectory_las_qldata_pack>(z, QLDATA_TRAJECTORY_LAS)->dq_point_cell[0].z, 2.5, 1e-9);

  // No basetime, trajectory info or trajectory LAS part: no destination.
  writeFile(dir / "rtk.txt", "1 2 3 4 5 6 7 4 0 0 0\r\n");
  Qldata_codec codec;
  // The container does not exist yet, so this call creates it with the one part.
  ASSERT_TRUE(codec.add_single_file_to_qldata(3, dir.w("rtk.txt"), dir.w("rtk.qldata")));
  w.filter_trajectory_by_gpstime(dir.w("rtk.qldata"), dir.w("f2.qldata"), {2});
  w.convert_Z_infodata(dir.w("rtk.qldata"), dir.w("z2.qldata"), {1});
  EXPECT_FALSE(fs::exists(dir / "f2.qldata"));
  EXPECT_FALSE(fs::exists(dir / "z2.qldata"));
}
