// Part-file readers and writers of the transformation wrapper.
#include <gtest/gtest.h>

#include "TransTestSupport.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"

using namespace qltest;

namespace {

// Flattens a row so that a single EXPECT_EQ compares all seven values, exactly and without a
// tolerance.
std::vector<double> values(const Basetime_file_cell& c) {
  return {c.timestamp, c.x, c.y, c.z, c.roll, c.pitch, c.yaw};
}

}  // namespace

TEST(TransWrapperText, CodecExtractedBasetimeReadsBaseTimeAndFirstRow) {
  ScratchDir dir;
  Qldata_pack pack;
  Basetime_qldata_pack base = sampleBasetime(123);
  pack.readd_sub_data_by_copy(&base);
  const std::wstring container = writeContainer(dir, "a.qldata", pack);
  Qldata_codec codec;
  ASSERT_TRUE(codec.get_single_file_from_qldata(1, dir.w("basetime.txt"), container));
  // The extraction form: the base time, a lone CR, the first row on the same line.
  ASSERT_EQ(readFile(dir / "basetime.txt").substr(0, 5), "123\r0");

  Qldata_sub_trans_wrapper w;
  std::uint64_t bt = 0;
  std::deque<Basetime_file_cell> rows;
  w.get_basetime_file_content(bt, rows, dir.w("basetime.txt"));
  EXPECT_EQ(bt, 123u);
  // Stops the test before the indexed access below if a row was lost.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(values(rows[0]), values(base.dq_basetime_data[0]));
  EXPECT_EQ(values(rows[1]), values(base.dq_basetime_data[1]));
}

TEST(TransWrapperText, BasetimeWriterRoundTripsAndWritesEmptyTables) {
  ScratchDir dir;
  Qldata_sub_trans_wrapper w;
  // No value has more than six decimals, so the fixed six-decimal text gives back the same
  // doubles.
  const std::deque<Basetime_file_cell> rows{{0.5, 1, 2, 3, 0.1, 0.2, 0.3}, {1.25, -4, 5.5, 6, 0, 0, -0.5}};
  w.write_basetime_file(dir.w("b.txt"), 987654321, rows);
  EXPECT_EQ(readFile(dir / "b.txt"),
            "987654321\r\n0.500000 1.000000 2.000000 3.000000 0.100000 0.200000 0.300000\r\n"
            "1.250000 -4.000000 5.500000 6.000000 0.000000 0.000000 -0.500000\r\n");
  std::uint64_t bt = 0;
  std::deque<Basetime_file_cell> back;
  w.get_basetime_file_content(bt, back, dir.w("b.txt"));
  EXPECT_EQ(bt, 987654321u);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(values(back[1]), values(rows[1]));

  // An empty table still produces a file with its base time, unlike the control-point and pos
  // writers, which create none.
  w.write_basetime_file(dir.w("empty.txt"), 5, {});
  EXPECT_EQ(readFile(dir / "empty.txt"), "5\r\n");
  // A missing file leaves base time and rows alone.
  w.get_basetime_file_content(bt, back, dir.w("missing.txt"));
  EXPECT_EQ(bt, 987654321u);
  EXPECT_EQ(back.size(), 2u);
}

TEST(TransWrapperText, TrajectoryInfoHoldsWFirstInTheFile) {
  ScratchDir dir;
  // The columns are time, x, y, z, then the quaternion as w, x, y, z, then three integers. So 0.5
  // is w, although the accessors are compared in the order x, y, z, w. The quaternion is not of
  // unit length and comes back unchanged: reading does not normalise it. The blank line at the end
  // adds no row.
  writeFile(dir / "t.txt", "77\r\n1.5 10 20 30 0.5 0.1 0.2 0.3 1 2 3\r\n\r\n");
  Qldata_sub_trans_wrapper w;
  std::uint64_t bt = 0;
  std::deque<Trajectory_info_file_cell> rows;
  w.get_trajectory_info_content(bt, rows, dir.w("t.txt"));
  EXPECT_EQ(bt, 77u);
  ASSERT_EQ(rows.size(), 1u);
  const auto& r = rows[0];
  EXPECT_EQ((std::vector<double>{r.timestamp, r.x, r.y, r.z, r.quat.x(), r.quat.y(), r.quat.z(), r.quat.w()}),
            (std::vector<double>{1.5, 10, 20, 30, 0.1, 0.2, 0.3, 0.5}));
  EXPECT_EQ((std::vector<int>{r.aux_int1, r.aux_int2, r.aux_int3}), (std::vector<int>{1, 2, 3}));
  w.write_trajectory_info_file(dir.w("o.txt"), bt, rows);
  EXPECT_EQ(readFile(dir / "o.txt"),
            "77\r\n1.500000 10.000000 20.000000 30.000000 0.500000 0.100000 0.200000 0.300000 1 2 3\r\n");
}

TEST(TransWrapperText, ControlPointsReadNamedAndUnnamedLines) {
  ScratchDir dir;
  // Four lines give two rows: commas with a name, and blanks without one. The line with two fields
  // and the blank line are skipped.
  writeFile(dir / "cp.txt", "T12,100.5,200.25,3\r\n100.5 200.25 3\r\n1,2\r\n\r\n");
  Qldata_sub_trans_wrapper w;
  // The reader replaces what the caller passes in, so this row must be gone afterwards.
  std::deque<Control_point_file_cell> rows{{"old", 0, 0, 0}};
  w.get_alg_out_control_point_content(rows, dir.w("cp.txt"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "T12");
  EXPECT_EQ(rows[1].name, "");
  for (const auto& r : rows) EXPECT_EQ((std::vector<double>{r.x, r.y, r.z}), (std::vector<double>{100.5, 200.25, 3}));
  // A missing file empties the rows here, while the basetime reader leaves them as they were.
  w.get_alg_out_control_point_content(rows, dir.w("missing.txt"));
  EXPECT_TRUE(rows.empty());
}

// Six significant digits would store 4123456.789 as 4.12346e+06, 3.2 m off:
// the writer keeps fixed six decimals, which its readers parse back.
TEST(TransWrapperText, ControlPointWriterKeepsBigCoordinates) {
  ScratchDir dir;
  Qldata_sub_trans_wrapper w;
  // The unnamed point is written with a leading comma. That keeps the field count at four, and
  // both coordinates and empty name survive the way back.
  const std::deque<Control_point_file_cell> rows{{"K1", 4123456.789, 512345.678, 35.25}, {"", 1, 2, 3}};
  w.write_alg_out_control_point_coord(rows, dir.w("cp.txt"));
  EXPECT_EQ(readFile(dir / "cp.txt"), "K1,4123456.789000,512345.678000,35.250000\r\n,1.000000,2.000000,3.000000\r\n");
  std::deque<Control_point_file_cell> back;
  w.get_alg_out_control_point_content(back, dir.w("cp.txt"));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, "K1");
  EXPECT_EQ(back[0].x, 4123456.789);
  EXPECT_EQ(back[1].name, "");
  // The pack's own loader is a second reader of this format and has to get the same full
  // coordinate.
  Alg_out_mark_points_qldata_pack pack;
  pack.load_data(dir.w("cp.txt"));
  ASSERT_EQ(pack.dq_control_point_data.size(), 2u);
  EXPECT_EQ(pack.dq_control_point_data[0].x, 4123456.789);

  w.write_alg_out_control_point_coord({}, dir.w("none.txt"));
  EXPECT_FALSE(fs::exists(dir / "none.txt"));
}

TEST(TransWrapperText, PosFileHasHeaderAndStoredTimes) {
  ScratchDir dir;
  Qldata_sub_trans_wrapper w;
  Basetime_qldata_pack base = sampleBasetime(1700000000);
  // The base time appears nowhere in the output: the rows keep their stored times, 0.1 and 0.2,
  // and are not moved by 1700000000.
  w.get_trajectory_with_pos_file(dir.w("p.pos"), base);
  EXPECT_EQ(readFile(dir / "p.pos"),
            "timestamp x y z roll_rad pitch_rad yaw_rad\r\n"
            "0.100000 1.000000 2.000000 3.000000 0.010000 0.020000 0.030000\r\n"
            "0.200000 -1.500000 2.500000 3.500000 0.040000 0.050000 -0.060000\r\n");
  Basetime_qldata_pack empty;
  w.get_trajectory_with_pos_file(dir.w("e.pos"), empty);
  EXPECT_FALSE(fs::exists(dir / "e.pos"));

  // File form: from a container through an empty temporary folder, which is
  // removed afterwards.
  Qldata_pack pack;
  pack.readd_sub_data_by_copy(&base);
  const std::wstring container = writeContainer(dir, "c.qldata", pack);
  fs::create_directories(dir / "tmp");
  // The folder has to exist and be empty, and it is passed with a trailing slash. Afterwards the
  // folder itself is gone, not just its content, so a caller must not hand in one that is needed
  // later.
  w.get_trajectory_with_pos_file(dir.w("f.pos"), container, dir.w("tmp") + L"/");
  // Both forms must give the same bytes, so the detour through the container loses nothing that
  // the file shows.
  EXPECT_EQ(readFile(dir / "f.pos"), readFile(dir / "p.pos"));
  EXPECT_FALSE(fs::exists(dir / "tmp"));

  // A temporary folder with an entry: nothing happens.
  fs::create_directories(dir / "busy");
  writeFile(dir / "busy" / "x", "x");
  w.get_trajectory_with_pos_file(dir.w("g.pos"), container, dir.w("busy") + L"/");
  EXPECT_FALSE(fs::exists(dir / "g.pos"));
  // The check comes before any work: not even the call's own subfolder is created in the busy
  // folder.
  EXPECT_FALSE(fs::exists(dir / "busy" / "get_trajectory_with_pos_file_temp_path"));
}
