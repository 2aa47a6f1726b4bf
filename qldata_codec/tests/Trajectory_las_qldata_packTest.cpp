/*
 * Exercises the trajectory LAS sub-pack along three routes: a LAS file, a data-stream block and a
 * whole container. Source files are assembled byte by byte in memory and several written files are
 * checked at raw offsets, so a mistake shared by the library's reader and writer still shows.
 * Cells hold coordinates relative to the pack's offsets, while the bounds are absolute and are
 * refreshed by flush_min_max once the cells are filled. Load and write problems are observed as
 * printed text, which is why many tests capture standard output or standard error around those
 * calls.
 */
#include "qldata_codec/Trajectory_las_qldata_pack.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QFile>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <signal.h>
#include <sys/resource.h>

#include "../src/Trans_wrapper_internal.h"
#include "TestSupport.h"
#include "common/ByteOrder.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_pack.h"

using qltest::ScratchDir;

namespace {

// Little-endian field access at the byte offsets of the LAS format; the test's
// own reading of the format, independent of the LAS layer.
template <typename T>
T field(const std::string& s, std::size_t at) {
  // There is no bounds check here: the caller must know that at + sizeof(T) fits into s, which is
  // why several tests assert the file size before reading fields.
  return ql::common::load_le<T>(s.data() + at);
}
template <typename T>
void setField(std::string& s, std::size_t at, T v) {
  // Growing comes before &s[at] is taken, because a resize may move the buffer; the gap is filled
  // with zeros.
  if (s.size() < at + sizeof v) s.resize(at + sizeof v, '\0');
  ql::common::store_le(&s[at], v);
}

// X, Y and Z are the raw stored integers, not coordinates: 15000 at scale 0.0001 and offset 500000
// stands for 500001.5.
struct LasPointBytes {
  std::int32_t X, Y, Z;
  std::uint16_t intensity;
  double gps;
  std::uint16_t rgb[3];
};

// A format-3 LAS file of the given version with optional VLR bytes and a
// record length of 34 + extra bytes.
std::string lasFile(const std::vector<LasPointBytes>& pts, int minor = 2, std::uint32_t legacy = ~0u,
                    std::uint64_t extended = 0, std::size_t vlrBytes = 0, std::uint16_t extra = 0,
                    std::uint8_t format = 3) {
  // The fixed header takes 375 bytes in LAS 1.4 and 227 bytes in 1.2; everything appended later is
  // placed relative to this.
  const std::uint16_t headerSize = minor >= 4 ? 375 : 227;
  std::string s(headerSize, '\0');
  std::memcpy(&s[0], "LASF", 4);
  s[24] = 1;
  s[25] = static_cast<char>(minor);
  setField<std::uint16_t>(s, 94, headerSize);
  setField<std::uint32_t>(s, 100, vlrBytes ? 1 : 0);
  s[104] = static_cast<char>(format);
  // Extra bytes only lengthen the stride from one record to the next; the known fields keep their
  // offsets within the first 34 bytes.
  const std::uint16_t length = 34 + extra;
  setField<std::uint16_t>(s, 105, length);
  // The default ~0u means "use the real number of points". Any other value, 0 included, goes in as
  // given, so a 1.4 file can leave this count at 0 and carry the number in the 64-bit field at
  // 247.
  setField<std::uint32_t>(s, 107, legacy == ~0u ? static_cast<std::uint32_t>(pts.size()) : legacy);
  for (int i = 0; i < 3; ++i) setField<double>(s, 131 + 8 * i, 0.0001);
  setField<double>(s, 155, 500000.0);
  setField<double>(s, 163, 4000000.0);
  setField<double>(s, 171, 0.0);
  if (minor >= 4) setField<std::uint64_t>(s, 247, extended);
  if (vlrBytes) {
    // A record header of 54 bytes with the user id at 2 and the payload length at 20; a reader
    // needs that length to step over the payload.
    std::string vlr(54, '\0');
    std::memcpy(&vlr[2], "LASF_Projection", 15);
    setField<std::uint16_t>(vlr, 20, static_cast<std::uint16_t>(vlrBytes));
    s += vlr + std::string(vlrBytes, 'v');
  }
  // Set only after the variable length record is appended, because the points start at the current
  // end of the buffer: 227 + 54 + 120 = 401 with a 120-byte payload.
  setField<std::uint32_t>(s, 96, static_cast<std::uint32_t>(s.size()));
  for (const LasPointBytes& p : pts) {
    // The filler stays in every byte that is not set below, extra bytes included, so a reader with
    // a wrong stride or offset gets conspicuous values instead of plausible zeros.
    std::string r(length, '\x55');
    setField<std::int32_t>(r, 0, p.X);
    setField<std::int32_t>(r, 4, p.Y);
    setField<std::int32_t>(r, 8, p.Z);
    setField<std::uint16_t>(r, 12, p.intensity);
    setField<double>(r, 20, p.gps);
    for (int i = 0; i < 3; ++i) setField<std::uint16_t>(r, 28 + 2 * i, p.rgb[i]);
    s += r;
  }
  return s;
}

// Coordinates are relative to the offsets of the pack that will hold the cell. Intensity comes
// last here, after the near infrared.
Point_qldata_cell cell(double t, double x, double y, double z, double r, double g, double b, double nir,
                       double intensity) {
  Point_qldata_cell c;
  c.gps_time = t;
  c.x = x;
  c.y = y;
  c.z = z;
  c.red = r;
  c.green = g;
  c.blue = b;
  c.nir = nir;
  c.intensity = intensity;
  return c;
}

Trajectory_las_qldata_pack samplePack() {
  Trajectory_las_qldata_pack pack;
  pack.offset_x = 500000;
  pack.offset_y = 4000000;
  pack.offset_z = 10;
  pack.scale_x = pack.scale_y = 0.0001;
  pack.scale_z = 0.001;
  // With the offsets above, the first cell lies at (500001.5, 4000002.25, 13.0).
  pack.dq_point_cell = {cell(1000.25, 1.5, 2.25, 3.0, 100, 200, 300, 7, 11),
                        cell(1000.5, -0.75, 12.5, -4.0, 65535, 0, 1, 7, 12),
                        cell(1001.0, 20.0, -3.5, 0.5, 5, 6, 7, 7, 13)};
  // Assigning the cells directly does not touch the bounds, so they have to be recomputed before
  // the pack is used.
  pack.flush_min_max();
  return pack;
}

}  // namespace

TEST(Trajectory_las_qldata_pack, NewPackHasTypeNameAndEmptyBounds) {
  Trajectory_las_qldata_pack pack;
  EXPECT_EQ(pack.type, QLDATA_TRAJECTORY_LAS);
  EXPECT_EQ(pack.default_file_name, L"tra.las");
  EXPECT_TRUE(pack.dq_point_cell.empty());
  const double big = std::numeric_limits<double>::max();
  // Empty bounds are inverted, the minimum at the largest double and the maximum at its negative,
  // so that the first real coordinate replaces both.
  EXPECT_EQ(pack.min_x, big);
  EXPECT_EQ(pack.max_z, -big);
}

TEST(Trajectory_las_qldata_pack, FlushMinMaxSkipsNanAndKeepsEmptyBounds) {
  Trajectory_las_qldata_pack pack = samplePack();
  // The sample already has real bounds, so this shows that a flush without points resets them
  // instead of leaving the old ones.
  pack.dq_point_cell.clear();
  pack.flush_min_max();
  const double big = std::numeric_limits<double>::max();
  for (double v : {pack.min_x, pack.min_y, pack.min_z}) EXPECT_EQ(v, big);
  for (double v : {pack.max_x, pack.max_y, pack.max_z}) EXPECT_EQ(v, -big);

  const double nan = std::nan("");
  // NaN is skipped per axis, not per point: the first cell has no x, yet its y = 1 still gives
  // min_y = 4000001. For z the values 2 and 4 remain, which the offset 10 turns into 12 and 14.
  pack.dq_point_cell = {cell(0, nan, 1, 2, 0, 0, 0, 0, 0), cell(0, 3, nan, 4, 0, 0, 0, 0, 0),
                        cell(0, 5, 6, nan, 0, 0, 0, 0, 0)};
  pack.flush_min_max();
  EXPECT_EQ(pack.min_x, 500003.0);
  EXPECT_EQ(pack.max_x, 500005.0);
  EXPECT_EQ(pack.min_y, 4000001.0);
  EXPECT_EQ(pack.max_y, 4000006.0);
  EXPECT_EQ(pack.min_z, 12.0);
  EXPECT_EQ(pack.max_z, 14.0);
}

// The written file checked byte by byte against the LAS 1.2 header layout,
// then read back through the LAS layer.
TEST(Trajectory_las_qldata_pack, WrittenFileHasLas12LayoutAndReadsBack) {
  ScratchDir dir;
  const Trajectory_las_qldata_pack pack = samplePack();
  pack.write_to_file(dir.w("tra.las"));
  const std::string s = qltest::readFile(dir / "tra.las");
  // 227 + 102 = 329 bytes. This has to be an assertion that stops the test, since the reads below
  // index into s unchecked.
  ASSERT_EQ(s.size(), 227u + 3 * 34);
  // After a successful write only the final name may exist, not its ".writing" companion.
  EXPECT_FALSE(std::filesystem::exists(dir / "tra.las.writing"));

  EXPECT_EQ(s.substr(0, 4), "LASF");
  EXPECT_EQ(field<std::uint8_t>(s, 24), 1);
  EXPECT_EQ(field<std::uint8_t>(s, 25), 2);
  EXPECT_EQ(field<std::uint16_t>(s, 94), 227);   // header size
  EXPECT_EQ(field<std::uint32_t>(s, 96), 227u);  // offset to point data
  EXPECT_EQ(field<std::uint32_t>(s, 100), 0u);   // variable length records
  EXPECT_EQ(field<std::uint8_t>(s, 104), 3);     // point data format
  EXPECT_EQ(field<std::uint16_t>(s, 105), 34);   // record length
  EXPECT_EQ(field<std::uint32_t>(s, 107), 3u);   // point count
  EXPECT_EQ(field<double>(s, 131), 0.0001);
  EXPECT_EQ(field<double>(s, 139), 0.0001);
  EXPECT_EQ(field<double>(s, 147), 0.001);
  EXPECT_EQ(field<double>(s, 155), 500000.0);
  EXPECT_EQ(field<double>(s, 163), 4000000.0);
  EXPECT_EQ(field<double>(s, 171), 10.0);
  // max x, min x, max y, min y, max z, min z: the stored points' extremes.
  const double bounds[6] = {500020.0, 499999.25, 4000012.5, 3999996.5, 13.0, 6.0};
  // The bounds are absolute: max x is 500000 + 20, min y is 4000000 - 3.5 and max z is 10 + 3.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(field<double>(s, 179 + 8 * i), bounds[i], 1e-9) << i;

  struct Want {
    std::int32_t X, Y, Z;
    std::uint16_t intensity;
    double gps;
    std::uint16_t r, g, b;
  };
  // Each stored integer is the relative coordinate divided by its axis scale: 1.5 / 0.0001 = 15000
  // for x, but -4.0 / 0.001 = -4000 for z.
  const Want want[] = {{15000, 22500, 3000, 11, 1000.25, 100, 200, 300},
                       {-7500, 125000, -4000, 12, 1000.5, 65535, 0, 1},
                       {200000, -35000, 500, 13, 1001.0, 5, 6, 7}};
  for (int k = 0; k < 3; ++k) {
    const std::size_t at = 227 + 34 * k;
    EXPECT_EQ(field<std::int32_t>(s, at), want[k].X);
    EXPECT_EQ(field<std::int32_t>(s, at + 4), want[k].Y);
    EXPECT_EQ(field<std::int32_t>(s, at + 8), want[k].Z);
    EXPECT_EQ(field<std::uint16_t>(s, at + 12), want[k].intensity);
    EXPECT_EQ(field<double>(s, at + 20), want[k].gps);
    EXPECT_EQ(field<std::uint16_t>(s, at + 28), want[k].r);
    EXPECT_EQ(field<std::uint16_t>(s, at + 30), want[k].g);
    EXPECT_EQ(field<std::uint16_t>(s, at + 32), want[k].b);
  }

  Trajectory_las_qldata_pack back;
  back.load_data(dir.w("tra.las"));
  ASSERT_EQ(back.dq_point_cell.size(), 3u);
  EXPECT_EQ(back.offset_x, 500000.0);
  EXPECT_EQ(back.offset_z, 10.0);
  EXPECT_EQ(back.scale_z, 0.001);
  EXPECT_NEAR(back.min_x, 499999.25, 1e-9);
  EXPECT_NEAR(back.max_y, 4000012.5, 1e-9);
  for (int k = 0; k < 3; ++k) {
    const Point_qldata_cell& a = pack.dq_point_cell[k];
    const Point_qldata_cell& b = back.dq_point_cell[k];
    EXPECT_EQ(b.gps_time, a.gps_time);
    // Coordinates may differ by up to one grid step, because they pass through integers. GPS time,
    // colours and intensity are compared exactly, which works since the sample's colours and
    // intensities are whole numbers within 16 bits.
    EXPECT_NEAR(b.x, a.x, pack.scale_x);
    EXPECT_NEAR(b.y, a.y, pack.scale_y);
    EXPECT_NEAR(b.z, a.z, pack.scale_z);
    EXPECT_EQ(b.red, a.red);
    EXPECT_EQ(b.green, a.green);
    EXPECT_EQ(b.blue, a.blue);
    EXPECT_EQ(b.intensity, a.intensity);
    EXPECT_EQ(b.nir, 0.0);  // format 3 has no near infrared
  }
}

TEST(Trajectory_las_qldata_pack, WriteTruncatesTowardZero) {
  ScratchDir dir;
  // Values off the grid are truncated, at small and at big offsets alike.
  for (const double offset : {0.0, 4000000.0}) {
    Trajectory_las_qldata_pack pack;
    // Both rounds expect the same integers, because the cells are already relative to the offset
    // and its size must not influence the truncation.
    pack.offset_x = pack.offset_y = offset;
    // 0.00019999 / 0.0001 is 1.9999 and is stored as 1. Its negative becomes -1, where rounding
    // down would give -2. Colour and intensity lose their fractions the same way, 2.99 becoming 2
    // and 7.7 becoming 7.
    pack.dq_point_cell = {cell(1, 0.00019999, -0.00019999, 0.5, 1.9, 2.99, 0, 0, 7.7)};
    pack.flush_min_max();
    pack.write_to_file(dir.w("t.las"));
    const std::string s = qltest::readFile(dir / "t.las");
    ASSERT_EQ(s.size(), 227u + 34);
    EXPECT_EQ(field<std::int32_t>(s, 227), 1) << offset;
    EXPECT_EQ(field<std::int32_t>(s, 231), -1) << offset;
    EXPECT_EQ(field<std::int32_t>(s, 235), 5000) << offset;
    EXPECT_EQ(field<std::uint16_t>(s, 239), 7);       // intensity
    EXPECT_EQ(field<std::uint16_t>(s, 227 + 28), 1);  // red
    EXPECT_EQ(field<std::uint16_t>(s, 227 + 30), 2);  // green
  }
}

TEST(Trajectory_las_qldata_pack, WriteSnapsNoiseAndSaturatesAtTheIntegerRange) {
  ScratchDir dir;
  // At scale 1 a value is its own unit count: within 1e-6 of an integer it is
  // that integer, further off it is truncated (halves too), and beyond the
  // 32-bit range it saturates, also when it is within noise of the range's end.
  const struct {
    double value;
    // The minimum is spelled -2147483647 - 1 in the table, since 2147483648 does not fit into an
    // int before the sign is applied. Traced: 7.0000004 is 4e-7 from 7 and snaps to it, 6.99999 is
    // 1e-5 away and is cut to 6, and -2147483647.5 is still in range, so it is cut rather than
    // saturated. NaN is stored as 0.
    std::int32_t stored;
  } cases[] = {{2.5, 2},
               {-2.5, -2},
               {-2.9999999, -3},
               {7.0000004, 7},
               {6.99999, 6},
               {-6.99999, -6},
               {2147483647.9999995, 2147483647},
               {2147483647.5, 2147483647},
               {3e9, 2147483647},
               {-2147483647.9999995, -2147483647 - 1},
               {-2147483648.0000005, -2147483647 - 1},
               {-2147483647.5, -2147483647},
               {std::nan(""), 0}};
  Trajectory_las_qldata_pack pack;
  pack.scale_x = 1;
  // One cell per case in table order, so case k is found in the record at 227 + 34 * k.
  for (const auto& c : cases) pack.dq_point_cell.push_back(cell(1, c.value, 0, 0, 0, 0, 0, 0, 0));
  pack.flush_min_max();
  pack.write_to_file(dir.w("t.las"));
  const std::string s = qltest::readFile(dir / "t.las");
  ASSERT_EQ(s.size(), 227u + 34 * std::size(cases));
  for (std::size_t k = 0; k < std::size(cases); ++k)
    EXPECT_EQ(field<std::int32_t>(s, 227 + 34 * k), cases[k].stored) << cases[k].value;
}

namespace {

// Integers on the grid that come back from a read as x = X * scale + offset
// minus the offset, one unit short of X in floating point for about half of
// them (18700 at 0.0001 reads as 1.8699999...).
std::vector<LasPointBytes> gridPoints() {
  std::vector<LasPointBytes> pts;
  // The strides spread the values widely in both signs while staying within 32 bits: the largest
  // product is 1999 * 104729 = 209353271.
  for (std::int32_t i = 0; i < 2000; ++i)
    pts.push_back({18700 + i * 7919 - 5000000, 123 - i * 104729, i * 31 - 30000, 0, 1000.0 + i, {}});
  return pts;
}

// Collects X, Y, Z of each complete record. Start and stride come from the file's own header, so
// sources and written files with different layouts can be compared; the string must hold at least
// a full header.
std::vector<std::int32_t> storedIntegers(const std::string& las) {
  std::vector<std::int32_t> out;
  const std::uint32_t at = field<std::uint32_t>(las, 96);
  const std::uint16_t length = field<std::uint16_t>(las, 105);
  for (std::size_t p = at; p + length <= las.size(); p += length)
    for (int k = 0; k < 3; ++k) out.push_back(field<std::int32_t>(las, p + 4 * k));
  return out;
}

// Flattens to the same X, Y, Z order per point that storedIntegers produces, so the two vectors
// compare directly.
std::vector<std::int32_t> integersOf(const std::vector<LasPointBytes>& pts) {
  std::vector<std::int32_t> out;
  for (const auto& p : pts) out.insert(out.end(), {p.X, p.Y, p.Z});
  return out;
}

}  // namespace

TEST(Trajectory_las_qldata_pack, RepackedContainerKeepsTheLasBytes) {
  ScratchDir dir;
  const auto pts = gridPoints();
  qltest::writeFile(dir / "src.las", lasFile(pts));  // scale 0.0001, offsets (500000, 4000000, 0)
  Qldata_pack pack;
  Basetime_qldata_pack basetime;
  basetime.base_time = 1;
  basetime.dq_basetime_data.push_back(Basetime_file_cell{});
  pack.readd_sub_data_by_copy(&basetime);
  Trajectory_las_qldata_pack las;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  las.load_data(dir.w("src.las"));
  pack.readd_sub_data_by_copy(&las);
  std::filesystem::create_directories(dir / "work");
  ASSERT_TRUE(pack.encode_to_qldata(dir.w("c0.qldata"), dir.w("work")));
  std::vector<std::string> written;
  // Round n loads container n - 1, encodes it as container n and extracts the LAS from that. Each
  // round feeds on the previous result, so a loss of one unit per pass would add up instead of
  // staying hidden in a tolerance.
  for (int round = 1; round <= 5; ++round) {
    const std::string n = std::to_string(round);
    // Each round unpacks into a folder of its own, so nothing left by an earlier load can stand in
    // for this one.
    std::filesystem::create_directories(dir / ("load" + n));
    Qldata_pack loaded(dir.w("c" + std::to_string(round - 1) + ".qldata"), dir.w("load" + n));
    ASSERT_TRUE(loaded.encode_to_qldata(dir.w("c" + n + ".qldata"), dir.w("work")));
    Qldata_codec codec;
    ASSERT_TRUE(codec.get_single_file_from_qldata(QLDATA_TRAJECTORY_LAS, dir.w("las" + n + ".las"), dir.w("c" + n + ".qldata")));
    written.push_back(qltest::readFile(dir / ("las" + n + ".las")));
  }
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  // The first extraction is compared with the source by integers only, since its header need not
  // equal the hand-built one. Later rounds must match the first in every byte.
  EXPECT_EQ(storedIntegers(written[0]), integersOf(pts));
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files; written[i]
  // belongs to round i + 1.
  for (std::size_t i = 1; i < written.size(); ++i) EXPECT_TRUE(written[i] == written[0]) << "repack " << i + 1;
}

TEST(Trajectory_las_qldata_pack, RewriteAtMillimetreScaleMovesNoValue) {
  ScratchDir dir;
  const auto pts = gridPoints();
  std::string src = lasFile(pts);
  // Replaces the three scales at 131, 139 and 147 and leaves the integers alone, so the same grid
  // now stands for coordinates ten times as far from the offset.
  for (int i = 0; i < 3; ++i) setField<double>(src, 131 + 8 * i, 0.001);
  qltest::writeFile(dir / "src.las", src);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The sub-pack's writer.
  Trajectory_las_qldata_pack las;
  las.load_data(dir.w("src.las"));
  las.write_to_file(dir.w("pack.las"));
  // The wrapper's writer, and its copy through an identity transformation.
  ql::qldata_codec::Tra_las_content content;
  // Must succeed before the next step, because the content read here is what gets written to
  // content.las.
  ASSERT_TRUE(ql::qldata_codec::get_tra_las_content(content, dir.w("src.las")));
  ql::qldata_codec::write_tra_las_file(content, dir.w("content.las"));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ql::qldata_codec::trans_tra_las_points(dir.w("moved.las"), dir.w("src.las"), Eigen::Affine3d::Identity(),
                                         Eigen::Vector3d(nan, nan, nan));
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  // The three outputs are held against the source integers rather than coordinates, so a slip of a
  // single unit, 0.001 here, fails the test.
  for (const char* out : {"pack.las", "content.las", "moved.las"})
    EXPECT_EQ(storedIntegers(qltest::readFile(dir / out)), integersOf(pts)) << out;
}

TEST(Trajectory_las_qldata_pack, EmptyQueueWritesHeaderOnly) {
  ScratchDir dir;
  Trajectory_las_qldata_pack pack;
  pack.write_to_file(dir.w("e.las"));
  const std::string s = qltest::readFile(dir / "e.las");
  // A pack without points still yields a file: a full header with count 0 and no records.
  ASSERT_EQ(s.size(), 227u);
  EXPECT_EQ(field<std::uint32_t>(s, 107), 0u);
  Trajectory_las_qldata_pack back;
  back.load_data(dir.w("e.las"));
  EXPECT_TRUE(back.dq_point_cell.empty());
}

TEST(Trajectory_las_qldata_pack, LoadsFilesOfEveryShape) {
  // Expected after loading: 15000 * 0.0001 = 1.5, 22500 * 0.0001 = 2.25 and 30000 * 0.0001 = 3.0,
  // each relative to the file's offset.
  const std::vector<LasPointBytes> one = {{15000, 22500, 30000, 40, 77.5, {1, 2, 3}}};
  const std::vector<LasPointBytes> three = {
      {15000, 22500, 30000, 4, 1.0, {1, 2, 3}}, {0, 0, 0, 0, 2.0, {0, 0, 0}}, {-10, -20, -30, 0, 3.0, {}}};
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t points;
  };
  // The second file gives its count only in the 64-bit field. In the third the points start at 227
  // + 54 + 120 = 401 and lie 40 bytes apart, so a reader has to take start and stride from the
  // header.
  const Case cases[] = {
      {"LAS 1.2", lasFile(one), 1},
      {"LAS 1.4, legacy count 0, extended 3", lasFile(three, 4, 0, 3), 3},
      {"records with extra bytes after a VLR", lasFile(three, 2, ~0u, 0, 120, 6), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    qltest::writeFile(dir / "in.las", c.bytes);
    Trajectory_las_qldata_pack pack;
    testing::internal::CaptureStderr();
    pack.load_data(dir.w("in.las"));
    const std::string err = testing::internal::GetCapturedStderr();
    // The whole text is compared, so an additional error line after the point count would also
    // fail.
    EXPECT_EQ(err, "file '" + ql::common::pathToUtf8(dir / "in.las") + "' contains " + std::to_string(c.points) +
                       " points\n");
    ASSERT_EQ(pack.dq_point_cell.size(), c.points);
    // (500001.5, 4000002.25, 3.0) in a file with offsets (500000, 4000000, 0).
    const Point_qldata_cell& p = pack.dq_point_cell[0];
    EXPECT_DOUBLE_EQ(p.x, 1.5);
    EXPECT_DOUBLE_EQ(p.y, 2.25);
    EXPECT_DOUBLE_EQ(p.z, 3.0);
    EXPECT_EQ(p.red, 1);
    EXPECT_EQ(p.blue, 3);
    EXPECT_EQ(p.nir, 0);
    EXPECT_EQ(pack.offset_x, 500000.0);
    EXPECT_EQ(pack.scale_y, 0.0001);
    // A single point makes the minimum and maximum coincide on each axis. With three points the
    // last one sets the lower z bound: -30 * 0.0001 = -0.003.
    if (c.points == 1) {
      EXPECT_EQ(p.gps_time, 77.5);
      EXPECT_EQ(p.intensity, 40);
      EXPECT_DOUBLE_EQ(pack.min_x, 500001.5);
      EXPECT_DOUBLE_EQ(pack.max_x, 500001.5);
      EXPECT_DOUBLE_EQ(pack.min_y, 4000002.25);
      EXPECT_DOUBLE_EQ(pack.max_y, 4000002.25);
      EXPECT_DOUBLE_EQ(pack.min_z, 3.0);
      EXPECT_DOUBLE_EQ(pack.max_z, 3.0);
    } else {
      EXPECT_EQ(pack.dq_point_cell[2].gps_time, 3.0);
      EXPECT_DOUBLE_EQ(pack.dq_point_cell[2].z, -0.003);
      EXPECT_DOUBLE_EQ(pack.min_z, -0.003);
    }
  }
}

TEST(Trajectory_las_qldata_pack, LoadAppendsAndIgnoresMissingPaths) {
  ScratchDir dir;
  Trajectory_las_qldata_pack pack = samplePack();
  // A path that does not exist must leave the cells as well as the offsets and scales untouched.
  pack.load_data(dir.w("missing.las"));
  EXPECT_EQ(pack.dq_point_cell.size(), 3u);
  EXPECT_EQ(pack.offset_z, 10.0);
  EXPECT_EQ(pack.scale_z, 0.001);

  qltest::writeFile(dir / "one.las", lasFile({{15000, 22500, 30000, 0, 5.0, {}}}));
  testing::internal::CaptureStderr();
  pack.load_data(dir.w("one.las"));
  testing::internal::GetCapturedStderr();
  // The loaded point goes behind the three existing ones, while the offsets are taken over from
  // the file, so offset_z changes from 10 to 0.
  ASSERT_EQ(pack.dq_point_cell.size(), 4u);
  EXPECT_EQ(pack.dq_point_cell[3].gps_time, 5.0);
  EXPECT_EQ(pack.offset_z, 0.0);
}

TEST(Trajectory_las_qldata_pack, UnreadableFilesPrintTheirFailure) {
  ScratchDir dir;
  // The high bit of the point format byte marks compressed data, so 3 | 0x80 is a compressed
  // format 3. The records need not be really compressed, because opening already fails.
  const std::string compressed = lasFile({{1, 2, 3, 0, 1.0, {}}}, 2, ~0u, 0, 0, 0, 3 | 0x80);
  std::string truncated = lasFile({{1, 2, 3, 0, 1.0, {}}, {4, 5, 6, 0, 2.0, {}}});
  // Cuts the second 34-byte record down to 24 bytes while the header still announces two points.
  truncated.resize(truncated.size() - 10);
  struct Case {
    const char* file;
    std::string bytes;
    std::string expected;  // after the path
    std::size_t points;
  };
  const Case cases[] = {
      {"c.laz", compressed, "'\ncompressed LAS is not supported\n", 0},
      {"t.las", truncated, "' contains 2 points\nDLL ERROR: reading point 2\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    qltest::writeFile(dir / c.file, c.bytes);
    Trajectory_las_qldata_pack pack;
    testing::internal::CaptureStderr();
    pack.load_data(dir.w(c.file));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string path = ql::common::pathToUtf8(dir / c.file);
    // A file that cannot be opened reports that before any count is printed. The truncated one
    // opens, prints its count of 2, fails at the second point and keeps the first.
    if (c.points == 0) {
      EXPECT_EQ(err, "DLL ERROR: opening laszip reader for '" + path + c.expected);
    } else {
      EXPECT_EQ(err, "file '" + path + c.expected);
    }
    EXPECT_EQ(pack.dq_point_cell.size(), c.points);
  }
}

TEST(Trajectory_las_qldata_pack, UnwritableDestinationLeavesNoFile) {
  ScratchDir dir;
  const Trajectory_las_qldata_pack pack = samplePack();
  testing::internal::CaptureStdout();
  // The parent folder does not exist, and the writer must report that rather than create it.
  pack.write_to_file(dir.w("no such folder/tra.las"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "create rtkfile error.\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "no such folder"));

  // A folder in the way: the finished file cannot take its place.
  std::filesystem::create_directories(dir / "busy.las");
  testing::internal::CaptureStdout();
  // The folder occupies the final name, so the failure comes when the finished temporary file is
  // put in place; that file then has to be removed as well.
  pack.write_to_file(dir.w("busy.las"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "create rtkfile error.\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "busy.las"));
  EXPECT_FALSE(std::filesystem::exists(dir / "busy.las.writing"));
}

// A disk that fills up mid-way (here: a file-size limit of 64 KiB) makes the
// write fail with a message, and no file is left that could pass for the part.
TEST(Trajectory_las_qldata_pack, FailedWriteLeavesNoFile) {
  ScratchDir dir;
  Trajectory_las_qldata_pack pack;
  // 100000 records of 34 bytes make about 3.4 MB, far beyond the limit, so the write fails after
  // part of the data has gone out.
  for (int k = 0; k < 100000; ++k) pack.dq_point_cell.push_back(cell(k, k, k, k, 0, 0, 0, 0, 0));
  pack.flush_min_max();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be restored without
  // privileges.
  small.rlim_cur = 64 * 1024;
  // Crossing the limit raises SIGXFSZ, which ends the process by default. With the signal ignored,
  // the write call returns an error that the writer can handle.
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStderr();
  pack.write_to_file(dir.w("tra.las"));
  const std::string err = testing::internal::GetCapturedStderr();
  // Limit and handler belong to the whole process, so both are restored before the checks; later
  // tests write files too.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test
  // that leaves the rest of the message open.
  EXPECT_EQ(err.rfind("DLL ERROR: ", 0), 0u) << err;
  EXPECT_FALSE(std::filesystem::exists(dir / "tra.las"));
  EXPECT_FALSE(std::filesystem::exists(dir / "tra.las.writing"));
}

TEST(Trajectory_las_qldata_pack, DataStreamRoundTrip) {
  ScratchDir dir;
  Trajectory_las_qldata_pack pack = samplePack();
  pack.min_x = -1;  // bounds are carried as held, not recomputed
  QFile file(QString::fromStdString(ql::common::pathToUtf8(dir / "stream.bin")));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  pack.toFile_MeOnly(file);
  // An 8-byte type, 12 doubles, a 4-byte count and 9 doubles per point: 8 + 96 + 4 + 216 = 324
  // bytes.
  EXPECT_EQ(file.size(), 8 + 12 * 8 + 4 + 3 * 9 * 8);
  file.seek(0);
  QDataStream raw(&file);
  qint64 type = 0;
  double offsetX = 0;
  raw >> type >> offsetX;
  // The literal 12 pins the number in the stream, so renumbering the constant would be noticed
  // here.
  EXPECT_EQ(type, 12);
  EXPECT_EQ(offsetX, 500000.0);
  // Jumps from behind the first offset over the remaining 11 doubles to the count.
  file.seek(8 + 12 * 8);
  qint32 count = 0;
  double gps = 0, intensity = 0;
  raw >> count >> gps >> intensity;
  EXPECT_EQ(count, 3);
  EXPECT_EQ(gps, 1000.25);
  EXPECT_EQ(intensity, 11.0);  // intensity follows the GPS time

  file.seek(0);
  Trajectory_las_qldata_pack old;
  // With 52 as the second argument the call must consume nothing, so the same file can be read
  // again below without another seek.
  old.fromFile_MeOnly(file, 52);
  EXPECT_EQ(file.pos(), 0);
  EXPECT_TRUE(old.dq_point_cell.empty());

  Trajectory_las_qldata_pack back;
  // A wrong type is set on purpose, to show that reading puts the right one back.
  back.type = QLDATA_BASETIME;
  back.fromFile_MeOnly(file, 53);
  EXPECT_EQ(file.pos(), file.size());
  EXPECT_EQ(back.type, QLDATA_TRAJECTORY_LAS);
  EXPECT_EQ(back.min_x, -1.0);
  EXPECT_EQ(back.max_z, pack.max_z);
  EXPECT_EQ(back.scale_z, 0.001);
  ASSERT_EQ(back.dq_point_cell.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    // This form carries plain doubles, so the cells must agree bit for bit, unlike the LAS file
    // with its integer grid.
    EXPECT_EQ(std::memcmp(&back.dq_point_cell[k], &pack.dq_point_cell[k], sizeof(Point_qldata_cell)), 0) << k;
  }
}

TEST(Trajectory_las_qldata_pack, DataStreamCountBeyondTheFileIsBounded) {
  ScratchDir dir;
  Trajectory_las_qldata_pack pack = samplePack();
  QFile file(QString::fromStdString(ql::common::pathToUtf8(dir / "stream.bin")));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  pack.toFile_MeOnly(file);
  // Claim two billion points: only the three the file holds are read.
  file.seek(8 + 12 * 8);
  // Overwrites only the count behind the first 104 bytes. At 72 bytes per point the claim would
  // need 144 GB, so the reader must not size its storage by the count alone.
  QDataStream(&file) << qint32(2000000000);
  file.seek(0);
  Trajectory_las_qldata_pack back;
  back.fromFile_MeOnly(file, 53);
  EXPECT_EQ(back.dq_point_cell.size(), 3u);
}

TEST(Trajectory_las_qldata_pack, CopiesCarryPointsAndNumbers) {
  const Trajectory_las_qldata_pack pack = samplePack();
  Trajectory_las_qldata_pack copy(pack);
  Trajectory_las_qldata_pack assigned;
  assigned = pack;
  // Self-assignment must not empty the point list; the loop below checks this object together with
  // the copy-constructed one.
  assigned = assigned;
  for (const Trajectory_las_qldata_pack* c : {&copy, &assigned}) {
    EXPECT_EQ(c->type, QLDATA_TRAJECTORY_LAS);
    EXPECT_EQ(c->default_file_name, L"tra.las");
    ASSERT_EQ(c->dq_point_cell.size(), 3u);
    EXPECT_EQ(c->dq_point_cell[1].x, -0.75);
    EXPECT_EQ(c->offset_y, 4000000.0);
    EXPECT_EQ(c->scale_z, 0.001);
    EXPECT_EQ(c->max_x, pack.max_x);
  }
}

// The container creates the class for type 12, copies it by type and carries
// its points through a container file.
TEST(Trajectory_las_qldata_pack, TravelsThroughTheContainer) {
  // New hands out a base-class pointer; the unique_ptr takes ownership and deletes the object
  // through that base class.
  std::unique_ptr<Base_qldata_sub_pack> made(Base_qldata_sub_pack::New(QLDATA_TRAJECTORY_LAS));
  ASSERT_NE(dynamic_cast<Trajectory_las_qldata_pack*>(made.get()), nullptr);
  EXPECT_EQ(made->default_file_name, L"tra.las");

  ScratchDir dir;
  std::filesystem::create_directories(dir / "work");
  std::filesystem::create_directories(dir / "reload");
  Qldata_pack pack;
  Basetime_qldata_pack basetime;
  basetime.base_time = 1;
  basetime.dq_basetime_data.push_back(Basetime_file_cell{});
  pack.readd_sub_data_by_copy(&basetime);
  const Trajectory_las_qldata_pack las = samplePack();
  pack.readd_sub_data_by_copy(&las);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  pack.encode_to_qldata(dir.w("out.qldata"), dir.w("work"));
  Qldata_pack back;
  // Loads into a fresh pack and a separate folder, so the points found below come from the
  // container file and not from the pack that wrote it.
  back.reload_data_from_qldata_file(dir.w("out.qldata"), dir.w("reload"));
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  auto* got = dynamic_cast<Trajectory_las_qldata_pack*>(back.get_sub_data_ptr_by_type(QLDATA_TRAJECTORY_LAS));
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->dq_point_cell.size(), 3u);
  // x passed through the LAS grid as 20.0 / 0.0001 = 200000 and is compared with a tolerance,
  // while the GPS time is stored as a double and must be exact.
  EXPECT_NEAR(got->dq_point_cell[2].x, 20.0, 1e-9);
  EXPECT_EQ(got->dq_point_cell[1].gps_time, 1000.5);
  EXPECT_EQ(got->offset_z, 10.0);
}
