// Trajectory LAS operations and the RTK alignment transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "../src/Trans_wrapper_internal.h"
#include "TransTestSupport.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"

using namespace qltest;
using ql::qldata_codec::merge_tra_las_files;
using ql::qldata_codec::trans_tra_las_content;
using ql::qldata_codec::trans_tra_las_points;

namespace {

// Three NaN values in place of an offset mean that none is requested. What is used instead
// differs: the file form keeps the source's offsets, the content form takes the first point's x
// and y.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

Eigen::Affine3d translation(double x, double y, double z) {
  Eigen::Affine3d a = Eigen::Affine3d::Identity();
  a.translation() = Eigen::Vector3d(x, y, z);
  return a;
}

// An ASSERT inside a helper leaves the helper alone; the calling test carries on after the failure
// has been recorded.
void writeLas(const fs::path& p, const Trajectory_las_qldata_pack& pack) {
  pack.write_to_file(ql::common::pathToWide(p));
  ASSERT_TRUE(fs::exists(p));
}

// An alignment result file: identity rotation unless given, translation t,
// SLAM shift s.
std::string alignmentText(const std::string& t, const std::string& s,
                          const std::string& rows = "1 0 0|0 1 0|0 0 1") {
  // The bars cut rows into the three rotation rows. The index is not checked, so the text must
  // have exactly two bars, and t exactly two spaces.
  std::string r[3];
  std::size_t k = 0;
  for (char c : rows) {
    if (c == '|')
      ++k;
    else
      r[k] += c;
  }
  std::string tv[3];
  k = 0;
  for (char c : t) {
    if (c == ' ')
      ++k;
    else
      tv[k] += c;
  }
  // Puts one translation value at the end of each rotation row: "1 0 0" and "500000" give the line
  // "1 0 0 500000". The shift s is appended as it stands, so a test can plant a bad token there.
  return r[0] + " " + tv[0] + "\r\n" + r[1] + " " + tv[1] + "\r\n" + r[2] + " " + tv[2] + "\r\n0 0 0 1\r\n" + s +
         "\r\n";
}

}  // namespace

TEST(TransLas, PointsMovedToRequestedOffsetAreStoredAsTruncatedIntegers) {
  ScratchDir dir;
  // The coordinates are multiples of the scale 0.25, which a double holds exactly, so the expected
  // integers do not depend on rounding.
  auto src = lasPack(0, 0, 0, 0.25, {lasPoint(7.5, 10.5, 20.25, 3, 99)});
  writeLas(dir / "src.las", src);
  trans_tra_las_points(dir.w("dst.las"), dir.w("src.las"), translation(500000, 4000000, 0),
                       Eigen::Vector3d(500000, 4000000, 0));
  const RawLas raw = readRawLas(dir / "dst.las");
  EXPECT_EQ(raw.version_major, 1);
  EXPECT_EQ(raw.version_minor, 2);
  EXPECT_EQ(raw.format, 3);
  // Point format 3 takes 34 bytes: 20 for the basic record, 8 for the GPS time and 6 for the
  // colours.
  EXPECT_EQ(raw.record_length, 34);
  EXPECT_EQ(raw.count, 1u);
  EXPECT_EQ((std::vector<double>{raw.offset[0], raw.offset[1], raw.offset[2]}),
            (std::vector<double>{500000, 4000000, 0}));
  EXPECT_EQ((std::vector<double>{raw.scale[0], raw.scale[1], raw.scale[2]}), (std::vector<double>{0.25, 0.25, 0.25}));
  ASSERT_EQ(raw.points.size(), 1u);
  const RawLasPoint& p = raw.points[0];
  // (500010.5 - 500000) / 0.25 = 42, 20.25 / 0.25 = 81, 3 / 0.25 = 12.
  EXPECT_EQ((std::vector<int>{p.X, p.Y, p.Z}), (std::vector<int>{42, 81, 12}));
  EXPECT_EQ(p.gps_time, 7.5);
  // The transform touches coordinates alone; time, intensity and colours must pass through it
  // unchanged.
  EXPECT_EQ(p.intensity, 99);
  EXPECT_EQ((std::vector<int>{p.red, p.green, p.blue}), (std::vector<int>{10, 20, 30}));

  // No offset requested: the source's offsets and scales.
  auto off = lasPack(100, 200, 5, 0.001, {lasPoint(1, 1, 2, 3)});
  writeLas(dir / "off.las", off);
  // The first point lies at (101, 202, 8) in the source, offsets included, and moves to (102, 203,
  // 9).
  trans_tra_las_points(dir.w("same.las"), dir.w("off.las"), translation(1, 1, 1), Eigen::Vector3d(kNaN, kNaN, kNaN));
  const RawLas same = readRawLas(dir / "same.las");
  EXPECT_EQ((std::vector<double>{same.offset[0], same.offset[1], same.offset[2], same.scale[0], same.scale[2]}),
            (std::vector<double>{100, 200, 5, 0.001, 0.001}));
  ASSERT_EQ(same.points.size(), 1u);
  // Cutting off the fraction can lose one step of 0.001, so the tolerance is a step and a half.
  EXPECT_NEAR(same.points[0].X * 0.001 + 100, 102, 1.5e-3);
  // The header's bounds are stored as doubles and not as scaled integers, so they can be checked
  // much more tightly: 3 + 5 + 1 = 9.
  EXPECT_NEAR(same.min[2], 9, 1e-9);
  EXPECT_NEAR(same.max[0], 102, 1e-9);
}

// A LAS 1.4 source that fills only the extended point count.
TEST(TransLas, ExtendedPointCountIsRead) {
  ScratchDir dir;
  std::vector<Point_qldata_cell> points;
  for (int i = 0; i < 12; ++i) points.push_back(lasPoint(i, i, 0, 0));
  writeLas(dir / "v12.las", lasPack(0, 0, 0, 0.01, points));
  const std::string v12 = readFile(dir / "v12.las");
  // A LAS 1.2 header has 227 bytes and a 1.4 header 375. The 148 zero bytes go between header and
  // points, which follow the header directly here.
  std::string v14 = v12.substr(0, 227) + std::string(375 - 227, '\0') + v12.substr(227);
  // Overwrites raw bytes in host order. LAS is little-endian, so the patched header is right on a
  // little-endian machine.
  auto put = [&](std::size_t at, const void* v, std::size_t n) { std::memcpy(&v14[at], v, n); };
  const std::uint8_t minor = 4;
  const std::uint16_t header_size = 375;
  // The points now start at byte 375. The old 32-bit count is zeroed, so a reader that relies on
  // it would find no points.
  const std::uint32_t to_points = 375, legacy = 0;
  const std::uint64_t extended = 12;
  // Header positions: 25 minor version, 94 header size, 96 start of the points, 107 the old count
  // and 247 the 64-bit count that came with 1.4.
  put(25, &minor, 1);
  put(94, &header_size, 2);
  put(96, &to_points, 4);
  put(107, &legacy, 4);
  put(247, &extended, 8);
  writeFile(dir / "v14.las", v14);
  trans_tra_las_points(dir.w("dst.las"), dir.w("v14.las"), translation(0, 0, 1), Eigen::Vector3d(kNaN, kNaN, kNaN));
  const RawLas raw = readRawLas(dir / "dst.las");
  EXPECT_EQ(raw.count, 12u);
  ASSERT_EQ(raw.points.size(), 12u);
  EXPECT_EQ(raw.points[11].gps_time, 11);
  // The lift of 1 divided by the scale 0.01 gives 100. Together with the time 11 it shows that the
  // last of the 12 points was read and moved.
  EXPECT_EQ(raw.points[11].Z, 100);
}

TEST(TransLas, UnreadableSourceWritesNoDestination) {
  ScratchDir dir;
  testing::internal::CaptureStdout();
  trans_tra_las_points(dir.w("dst.las"), dir.w("missing.las"), Eigen::Affine3d::Identity(),
                       Eigen::Vector3d(kNaN, kNaN, kNaN));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("open las error"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "dst.las"));

  // A file whose header claims more points than it holds: the copy stops at
  // the first missing point and no shortened destination appears.
  writeLas(dir / "src.las", lasPack(0, 0, 0, 0.01, {lasPoint(1, 1, 1, 1), lasPoint(2, 2, 2, 2)}));
  std::string bytes = readFile(dir / "src.las");
  // Ten bytes less leave the second 34-byte record incomplete, while the header still announces
  // two points.
  writeFile(dir / "cut.las", bytes.substr(0, bytes.size() - 10));
  trans_tra_las_points(dir.w("dst.las"), dir.w("cut.las"), Eigen::Affine3d::Identity(),
                       Eigen::Vector3d(kNaN, kNaN, kNaN));
  EXPECT_FALSE(fs::exists(dir / "dst.las"));
}

TEST(TransLas, MergeAppendsShiftedPointsAndNeedsBothFiles) {
  ScratchDir dir;
  writeLas(dir / "a.las", lasPack(1000, 2000, 0, 0.001, {lasPoint(1, 0, 0, 0), lasPoint(2, 1, 1, 1)}));
  writeLas(dir / "b.las", lasPack(1000, 2000, 0, 0.001, {lasPoint(5, 1, 2, 3)}));
  writeLas(dir / "empty.las", lasPack(1000, 2000, 0, 0.001, {}));
  // The last argument is added to the GPS times of the second file: 5 becomes 105, while 1 and 2
  // from the first file stay.
  merge_tra_las_files(dir.w("m.las"), dir.w("a.las"), dir.w("b.las"), 100);
  const RawLas m = readRawLas(dir / "m.las");
  ASSERT_EQ(m.points.size(), 3u);
  EXPECT_EQ(m.count, 3u);
  EXPECT_EQ((std::vector<double>{m.points[0].gps_time, m.points[1].gps_time, m.points[2].gps_time}),
            (std::vector<double>{1, 2, 105}));
  // Both sources share offset and scale, so the appended point keeps its raw values: 1, 2 and 3
  // divided by 0.001.
  EXPECT_EQ((std::vector<int>{m.points[2].X, m.points[2].Y, m.points[2].Z}), (std::vector<int>{1000, 2000, 3000}));
  EXPECT_EQ(m.offset[0], 1000);

  // Nothing is written when one side is empty or cannot be opened, so a caller must not expect a
  // copy of the other side.
  merge_tra_las_files(dir.w("m1.las"), dir.w("empty.las"), dir.w("b.las"), 100);
  merge_tra_las_files(dir.w("m2.las"), dir.w("a.las"), dir.w("empty.las"), 100);
  merge_tra_las_files(dir.w("m3.las"), dir.w("a.las"), dir.w("missing.las"), 100);
  EXPECT_FALSE(fs::exists(dir / "m1.las"));
  EXPECT_FALSE(fs::exists(dir / "m2.las"));
  EXPECT_FALSE(fs::exists(dir / "m3.las"));
}

TEST(TransLas, ContentTransformChoosesTheOffset) {
  auto src = lasPack(100, 200, 10, 0.001, {lasPoint(1, 1, 2, 3), lasPoint(2, 4, 6, 8)});
  const Eigen::Affine3d T = translation(1000, 2000, 30);

  auto free = src;
  // With no offset requested, x and y of the first moved point become the offset: 1 + 100 + 1000 =
  // 1101 and 2 + 200 + 2000 = 2202. The z offset is 0, so the cells hold the full height, 3 + 10 +
  // 30 = 43.
  trans_tra_las_content(free, src, T, Eigen::Vector3d(kNaN, kNaN, kNaN));
  EXPECT_EQ((std::vector<double>{free.offset_x, free.offset_y, free.offset_z}), (std::vector<double>{1101, 2202, 0}));
  EXPECT_EQ((std::vector<double>{free.dq_point_cell[0].x, free.dq_point_cell[0].y, free.dq_point_cell[0].z}),
            (std::vector<double>{0, 0, 43}));
  EXPECT_EQ((std::vector<double>{free.dq_point_cell[1].x, free.dq_point_cell[1].y, free.dq_point_cell[1].z}),
            (std::vector<double>{3, 4, 48}));
  // The bounds are in world coordinates: the highest point is 8 + 10 + 30 = 48.
  EXPECT_EQ(free.max_z, 48);
  EXPECT_EQ(free.dq_point_cell[1].gps_time, 2);

  auto given = src;
  // A given offset is used as it is. The first x cell then holds 101, while min_x remains the
  // world value 1101, whichever offset was chosen.
  trans_tra_las_content(given, src, T, Eigen::Vector3d(1000, 2000, 0));
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& s = src.dq_point_cell[i];
    EXPECT_EQ(given.dq_point_cell[i].x, s.x + 100 + 1000 - 1000);
    EXPECT_EQ(given.dq_point_cell[i].z, s.z + 10 + 30);
  }
  EXPECT_EQ(given.min_x, 1101);
}

TEST(TransRtk, AlignmentFileReaders) {
  ScratchDir dir;
  writeFile(dir / "a.txt", alignmentText("500000 4000000 100", "10 20 0"));
  Qldata_sub_trans_wrapper w;
  Eigen::Affine3d T = Eigen::Affine3d::Identity();
  w.get_rtk_trans_result_affine3(T, dir.w("a.txt"));
  // The transform takes the SLAM shift off before it applies the matrix, so the shift itself lands
  // on the translation.
  EXPECT_EQ(T * Eigen::Vector3d(10, 20, 0), Eigen::Vector3d(500000, 4000000, 100));
  Eigen::Vector3d g(0, 0, 0), s(0, 0, 0);
  w.get_rtk_trans_global_shift_and_slam_shift(g, s, dir.w("a.txt"));
  EXPECT_EQ(g, Eigen::Vector3d(500000, 4000000, 100));
  EXPECT_EQ(s, Eigen::Vector3d(10, 20, 0));

  writeFile(dir / "r.txt", alignmentText("1 2 3", "0 0 0", "0 -1 0|1 0 0|0 0 1"));
  // Starts from zeros, so a reader that left R untouched would fail the comparison.
  Eigen::Matrix3d R = Eigen::Matrix3d::Zero(), expected;
  expected << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  w.get_rtk_trans_result_matrix_r(R, dir.w("r.txt"));
  EXPECT_EQ(R, expected);

  // Four lines: the global shift is read, the SLAM shift stays.
  writeFile(dir / "four.txt", "1 0 0 7\r\n0 1 0 8\r\n0 0 1 9\r\n0 0 0 1\r\n");
  g.setZero();
  // Values that do not occur in the file show whether the shift was written. The two outputs are
  // independent: four lines are enough for the global shift.
  s = Eigen::Vector3d(-1, -1, -1);
  w.get_rtk_trans_global_shift_and_slam_shift(g, s, dir.w("four.txt"));
  EXPECT_EQ(g, Eigen::Vector3d(7, 8, 9));
  EXPECT_EQ(s, Eigen::Vector3d(-1, -1, -1));

  // Eighteen numbers: T stays as it was.
  writeFile(dir / "short.txt", "1 0 0 7\r\n0 1 0 8\r\n0 0 1 9\r\n0 0 0 1\r\n1 2\r\n");
  // One number short of the 19 that are needed, so the reader must not leave a half-filled
  // transform behind.
  Eigen::Affine3d kept = translation(1, 2, 3), before = kept;
  w.get_rtk_trans_result_affine3(kept, dir.w("short.txt"));
  // With a precision of 0, isApprox accepts nothing but identical matrices.
  EXPECT_TRUE(kept.isApprox(before, 0));

  // A letter first: the conversion error is the member's contract.
  writeFile(dir / "letter.txt", "x" + alignmentText("1 2 3", "0 0 0"));
  // This reader passes the conversion error on to its caller. The file forms built on such
  // alignments, tested at the end, have to stop it themselves.
  try {
    w.get_rtk_trans_result_affine3(kept, dir.w("letter.txt"));
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid stod argument");
  }
  // The transform is unchanged after the exception too, so the caller can go on using its old
  // value.
  EXPECT_TRUE(kept.isApprox(before, 0));
}

TEST(TransRtk, MatrixToAffineIgnoresTheLastRow) {
  Qldata_sub_trans_wrapper w;
  Eigen::Matrix4d m;
  // The bottom row 1 2 3 4 would upset a homogeneous product if it were copied. a.matrix() below
  // includes that row, so a leak would show.
  m << 0, -1, 0, 5, 1, 0, 0, 6, 0, 0, 1, 7, 1, 2, 3, 4;
  Eigen::Affine3d a, b;
  w.trans_matrx_to_affined3d(a, m);
  m.row(3) << 0, 0, 0, 1;
  w.trans_matrx_to_affined3d(b, m);
  EXPECT_EQ(a.matrix(), b.matrix());
  // (1, 0, 0) turns to (0, 1, 0) and moves by (5, 6, 7).
  EXPECT_EQ(a * Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(5, 7, 7));
}

TEST(TransRtk, FileFormsWriteOnlyWithRowsAndAWholeAlignment) {
  ScratchDir dir;
  Qldata_sub_trans_wrapper w;
  writeFile(dir / "a.txt", alignmentText("500000 4000000 100", "10 20 0"));
  writeFile(dir / "short.txt", "1 0 0 7\r\n0 1 0 8\r\n");
  // A basetime file with a base time but no rows, which is not enough for a destination.
  w.write_basetime_file(dir.w("empty.txt"), 1, {});
  w.write_basetime_file(dir.w("base.txt"), 9, {{1, 10, 20, 0, 0, 0, 0}});

  // d1 has no rows to move, d2 no alignment file and d3 just 8 of the 19 numbers; each of these
  // alone prevents the output.
  w.trans_basetime_file(dir.w("d1.txt"), dir.w("empty.txt"), dir.w("a.txt"));
  w.trans_basetime_file(dir.w("d2.txt"), dir.w("base.txt"), dir.w("missing.txt"));
  w.trans_basetime_file(dir.w("d3.txt"), dir.w("base.txt"), dir.w("short.txt"));
  EXPECT_FALSE(fs::exists(dir / "d1.txt"));
  EXPECT_FALSE(fs::exists(dir / "d2.txt"));
  EXPECT_FALSE(fs::exists(dir / "d3.txt"));
  w.trans_basetime_file(dir.w("d4.txt"), dir.w("base.txt"), dir.w("a.txt"));
  std::uint64_t bt = 0;
  std::deque<Basetime_file_cell> rows;
  w.get_basetime_file_content(bt, rows, dir.w("d4.txt"));
  // The base time is carried over; the transform changes positions and orientations but not the
  // time reference.
  EXPECT_EQ(bt, 9u);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ((std::vector<double>{rows[0].timestamp, rows[0].x, rows[0].y, rows[0].z}),
            (std::vector<double>{1, 500000, 4000000, 100}));

  // The LAS file form takes the alignment's translation as its offsets.
  writeLas(dir / "src.las", lasPack(0, 0, 0, 0.25, {lasPoint(7.5, 20.5, 40.25, 3)}));
  w.trans_tra_las(dir.w("dst.las"), dir.w("src.las"), dir.w("a.txt"));
  const RawLas raw = readRawLas(dir / "dst.las");
  EXPECT_EQ((std::vector<double>{raw.offset[0], raw.offset[1], raw.offset[2]}),
            (std::vector<double>{500000, 4000000, 100}));
  ASSERT_EQ(raw.points.size(), 1u);
  // (20.5, 40.25, 3) less the shift is (10.5, 20.25, 3). The translation cancels against the
  // offset, and dividing by 0.25 gives 42, 81 and 12.
  EXPECT_EQ((std::vector<int>{raw.points[0].X, raw.points[0].Y, raw.points[0].Z}), (std::vector<int>{42, 81, 12}));

  // Control points keep millimetres in big coordinates.
  w.write_alg_out_control_point_coord({{"K", 10.001, 20.002, 0.003}}, dir.w("cp.txt"));
  Eigen::Affine3d T;
  w.get_rtk_trans_result_affine3(T, dir.w("a.txt"));
  w.trans_alg_out_control_point_file(dir.w("cpd.txt"), T, dir.w("cp.txt"));
  // Six decimals and CRLF line ends are part of the text format. 10.001 - 10 + 500000 still shows
  // its millimetre.
  EXPECT_EQ(readFile(dir / "cpd.txt"), "K,500000.001000,4000000.002000,100.003000\r\n");
}

TEST(TransRtk, PackFormsCopyAndTransform) {
  Qldata_sub_trans_wrapper w;
  Tra_match_mat_qldata_pack m;
  m.rt_matrix.setIdentity();
  m.rt_matrix.topRightCorner<3, 1>() = Eigen::Vector3d(500000, 4000000, 100);
  m.slam_shift = Eigen::Vector3d(10, 20, 0);

  Basetime_qldata_pack empty, dst = sampleBasetime();
  empty.base_time = 44;
  // A source without rows is copied as it is: the rows dst held are gone and the base time 44 is
  // taken over.
  w.trans_basetime_pack(dst, empty, m);
  expectSameBasetime(dst, empty);

  Basetime_qldata_pack moved;
  const Basetime_qldata_pack src = sampleBasetime();
  w.trans_basetime_pack(moved, src, m);
  EXPECT_EQ(moved.dq_basetime_data[0].x, 1.0 - 10 + 500000);

  auto las = lasPack(10, 20, 0, 0.001, {lasPoint(1, 0, 0, 0), lasPoint(2, 1, 1, 1)});
  auto dl = las;
  w.trans_tra_las(dl, las, m);
  // The offsets move from the SLAM shift to the translation, so the cells relative to them stay
  // the same for this pure translation.
  EXPECT_EQ((std::vector<double>{dl.offset_x, dl.offset_y, dl.offset_z}), (std::vector<double>{500000, 4000000, 100}));
  EXPECT_EQ((std::vector<double>{dl.dq_point_cell[1].x, dl.dq_point_cell[1].y, dl.dq_point_cell[1].z}),
            (std::vector<double>{1, 1, 1}));
}

TEST(TransRtk, FileFormsRefuseAlignmentTokensThatAreNoNumbers) {
  ScratchDir dir;
  Qldata_sub_trans_wrapper w;
  struct Case {
    const char* what;
    std::string text;
  };
  // The bad token sits at the start, in the middle and at the very end, so the whole alignment has
  // to be parsed before any output is opened. 1e999 is a proper number but too large for a double,
  // and std::stod reports that with a different exception, out_of_range.
  const Case cases[] = {
      {"letter first", "x" + alignmentText("1 2 3", "0 0 0")},
      {"letter in the translation", alignmentText("1 y 3", "0 0 0")},
      {"letter in the SLAM shift", alignmentText("1 2 3", "0 0 z")},
      {"out of range", alignmentText("1e999 2 3", "0 0 0")},
  };
  // The sources are valid, which leaves the alignment as the one reason for a missing output.
  w.write_basetime_file(dir.w("base.txt"), 9, {{1, 10, 20, 0, 0, 0, 0}});
  w.write_trajectory_info_file(dir.w("info.txt"), 9, sampleTrajectoryInfo().dq_trajectory_info_data);
  writeLas(dir / "src.las", lasPack(0, 0, 0, 0.25, {lasPoint(7.5, 20.5, 40.25, 3)}));
  Qldata_pack job;
  const Basetime_qldata_pack base = sampleBasetime();
  job.readd_sub_data_by_copy(&base);
  const std::wstring container = writeContainer(dir, "job.qldata", job);
  int i = 0;
  for (const Case& c : cases) {
    // Numbered outputs keep a file written in one round from being taken for the result of
    // another.
    const std::string n = std::to_string(i++);
    writeFile(dir / "a.txt", c.text);
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(w.trans_basetime_file(dir.w("base" + n + ".txt"), dir.w("base.txt"), dir.w("a.txt"))) << c.what;
    EXPECT_NO_THROW(w.trans_trajectory_info_file(dir.w("info" + n + ".txt"), dir.w("info.txt"), dir.w("a.txt")))
        << c.what;
    EXPECT_NO_THROW(w.trans_tra_las(dir.w("las" + n + ".las"), dir.w("src.las"), dir.w("a.txt"))) << c.what;
    // The work folder is new and empty, because a used one would suppress the container for a
    // reason of its own.
    fs::create_directories(dir / ("w" + n));
    EXPECT_NO_THROW(
        w.rtk_pathalign_big_coord_wrapper(dir.w("big" + n + ".qldata"), container, dir.w("a.txt"), dir.w("w" + n) + L"/"))
        << c.what;
    const std::string printed = testing::internal::GetCapturedStdout();
    // The four calls share one capture, so this proves that a message was printed, not that each
    // call printed one.
    EXPECT_NE(printed.find("unusable: "), std::string::npos) << c.what;
    for (const std::string out : {"base" + n + ".txt", "info" + n + ".txt", "las" + n + ".las", "big" + n + ".qldata"})
      EXPECT_FALSE(fs::exists(dir / out)) << c.what << ": " << out;
  }
}
