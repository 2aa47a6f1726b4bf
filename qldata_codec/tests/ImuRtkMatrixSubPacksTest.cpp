// IMU, RTK and alignment-matrix sub-packs: part files, data-stream blocks and
// the alignment transform (checked against scipy's Rotation).
#include <gtest/gtest.h>

#include <QFile>
#include <functional>
#include <memory>
#include <random>

#include "TestSupport.h"
#include "qldata_codec/Imu_raw_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Rtk_Imu_raw_qldata_pack.h"
#include "qldata_codec/Rtk_qldata_pack.h"
#include "qldata_codec/Rtk_raw_qldata_pack.h"
#include "qldata_codec/Tra_match_mat_qldata_pack.h"

using qltest::readFile;
using qltest::ScratchDir;
using qltest::writeFile;
namespace fs = std::filesystem;

namespace {

using qltest::qpath;

// The data-stream block of a sub-pack as bytes.
std::string blockBytes(Base_qldata_sub_pack& sub, const ScratchDir& dir) {
  // The file is truncated on each call and stays behind afterwards, holding the latest block; the
  // Python test reads it from there.
  const auto p = dir / "block.bin";
  {
    // The inner scope closes the file, which flushes Qt's buffer, before readFile opens it.
    // Without it the block could come back short.
    QFile f(qpath(p));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    sub.toFile_MeOnly(f);
  }
  return readFile(p);
}

Imu_raw_qldata_pack sampleImu() {
  Imu_raw_qldata_pack p;
  for (int r = 0; r < 3; ++r) {
    Imu_raw_file_cell c;
    c.timestamp = 100.125 + r;
    // The rows get (1,0,0,0), (2,0,0,0) and (3,0,0,0). The last two are not unit length, so code
    // that normalised them on the way would change the block.
    c.quat = Eigen::Vector4d(1, 0, 0, 0) * (r + 1);
    c.vec_a = Eigen::Vector3d(0.001, -0.002, 9.81);
    c.vec_b = Eigen::Vector3d(-1.5, 2.5, r);
    p.dq_imu_raw_data.push_back(c);
  }
  return p;
}

Rtk_Imu_raw_qldata_pack sampleRtkImu() {
  Rtk_Imu_raw_qldata_pack p;
  Rtk_imu_file_cell c;
  c.timestamp = 1;
  // Values run from 2 to 11 after the timestamp 1, so each number equals its column in the text
  // form and a misplaced one can be seen at once.
  for (int i = 0; i < 10; ++i) c.values[i] = i + 2;
  p.dq_rtk_imu_data.push_back(c);
  return p;
}

Rtk_qldata_pack sampleRtk() {
  Rtk_qldata_pack p;
  // Both flags are set so that the optional rtcm cell and the three tail values take part in the
  // stream and copy checks.
  p.has_rtcm_cell = true;
  p.has_tail_values = true;
  Rtk_file_cell c;
  c.timestamp = 1700000000.5;
  c.x = 1;
  c.y = 2;
  c.z = 3;
  c.latitude = 0.5;
  c.longitude = 1.25e-7;
  c.height = 40;
  c.status = 4;
  c.extra_int = 12;
  c.extra_real = 0.25;
  c.height_offset = -3.5;
  c.rtcm = Rtk_rtcm_cell("2.5,17");
  c.tail = {7, 8, 9};
  p.dq_rtk_data.push_back(c);
  return p;
}

Rtk_raw_qldata_pack sampleRtkRaw() {
  Rtk_raw_qldata_pack p;
  // Leading and trailing spaces and multi-byte characters must come through the stream and the
  // copy unchanged.
  p.dq_rtk_raw_data = {"$GPGGA,123519,4807.038,N*47", "  spaces  ", "数据 ünïcode"};
  return p;
}

Tra_match_mat_qldata_pack sampleMatrix() {
  Tra_match_mat_qldata_pack p;
  // The comma initialiser fills row by row, so the translation is (500000, 4000000, 100). The
  // bottom row 0.5 0 0 2 is deliberately not that of an affine matrix, to show that storage keeps
  // it as it is.
  p.rt_matrix << 0, -1, 0, 500000, 1, 0, 0, 4000000, 0, 0, 1, 100, 0.5, 0, 0, 2;
  p.slam_shift = Eigen::Vector3d(10, 20, -1);
  return p;
}

}  // namespace

TEST(ImuSubPacks, RawImuTextForm) {
  ScratchDir dir;
  // Of these lines only three give rows: blank ones and those with nothing but white space are
  // skipped, CRs before a number are passed over, and words after the eleventh value are ignored.
  writeFile(dir / "imu.txt",
            "1 1 0 0 0 0.1 0.2 0.3 4 5 6\r\n"
            "\r\r2 0.5 0.5 0.5 0.5 -0.1 -0.2 -0.3 -4 -5 -6 trailing words\r\n"
            "\r\n   \r\n"
            "3.25 0 1 0 0 1e-3 0 0 0 0 9.81\n");
  Imu_raw_qldata_pack p;
  // Four rows are put in beforehand to show that loading replaces the content; appending would
  // give seven rows instead of three.
  p.dq_imu_raw_data.resize(4);
  p.load_data(dir.w("imu.txt"));
  ASSERT_EQ(p.dq_imu_raw_data.size(), 3u);
  EXPECT_EQ(p.dq_imu_raw_data[1].timestamp, 2.0);
  EXPECT_EQ(p.dq_imu_raw_data[1].vec_b, Eigen::Vector3d(-4, -5, -6));
  EXPECT_EQ(p.dq_imu_raw_data[2].quat, Eigen::Vector4d(0, 1, 0, 0));
  p.write_to_file(dir.w("out.txt"));
  // Whatever line ends were read, each row is written with CR LF and six decimals, so 1e-3 comes
  // out as 0.001000.
  EXPECT_EQ(readFile(dir / "out.txt"),
            "1.000000 1.000000 0.000000 0.000000 0.000000 0.100000 0.200000 0.300000 4.000000 5.000000 6.000000\r\n"
            "2.000000 0.500000 0.500000 0.500000 0.500000 -0.100000 -0.200000 -0.300000 -4.000000 -5.000000 "
            "-6.000000\r\n"
            "3.250000 0.000000 1.000000 0.000000 0.000000 0.001000 0.000000 0.000000 0.000000 0.000000 9.810000\r\n");

  // The RTK receiver's IMU file: a leading CR is white space to the reader.
  writeFile(dir / "rtk_imu.txt", "\r1 2 3 4 5 6 7 8 9 10 11\r\n\r\n");
  Rtk_Imu_raw_qldata_pack q;
  q.load_data(dir.w("rtk_imu.txt"));
  ASSERT_EQ(q.dq_rtk_imu_data.size(), 1u);
  EXPECT_EQ(q.dq_rtk_imu_data[0].values[9], 11.0);
  q.write_to_file(dir.w("rtk_imu_out.txt"));
  EXPECT_EQ(readFile(dir / "rtk_imu_out.txt"),
            "1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000 8.000000 9.000000 10.000000 11.000000\r\n");

  // No rows: no file; a file already there stays.
  Imu_raw_qldata_pack empty;
  writeFile(dir / "keep.txt", "keep");
  empty.write_to_file(dir.w("keep.txt"));
  Rtk_Imu_raw_qldata_pack().write_to_file(dir.w("keep.txt"));
  EXPECT_EQ(readFile(dir / "keep.txt"), "keep");
}

TEST(ImuSubPacks, RtkImuStreamOrderReadByPythonStruct) {
  ScratchDir dir;
  auto p = sampleRtkImu();
  // Called for the file it leaves behind; the returned bytes are not needed here.
  blockBytes(p, dir);
  const std::string out = qltest::run(
      "/usr/bin/python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
      "print(' '.join(str(v) for v in struct.unpack('>qi11d', d)))\" " +
      qltest::quote(dir / "block.bin"));
  // The block is big-endian without padding: the type number 8 in 64 bits, the row count 1 in 32
  // bits, then eleven doubles. The last value, 11, comes right after the timestamp and ahead of 2
  // to 10, so the stream order differs from the text order. unpack also demands the exact length
  // of 100 bytes.
  EXPECT_EQ(out, "8 1 1.0 11.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0\n");
}

TEST(RtkSubPacks, RtkTextForm) {
  ScratchDir dir;
  struct Case {
    const char* line;
    bool has_rtcm, has_tail;
    double rtcm_value;
    int rtcm_id;
    std::array<double, 3> tail;
    const char* written;
  };
  // The cases differ after the eleventh column. With nothing there, both flags stay false. A lone
  // 7 without a comma still sets has_rtcm, but value and id stay -1. In "x,-3.9 1" the x reads as
  // 0, the id is cut to -3, and the one tail value sets has_tail while the other two stay -1.
  // Latitude and longitude are written in short form, other reals with six decimals, and a space
  // precedes each line end.
  const Case cases[] = {
      {"1 2 3 4 0.5 0.1 40 4 12 0.25 -3.5", false, false, -1.0, -1, {-1, -1, -1}, "1.000000 2.000000 3.000000 4.000000 0.5 0.1 40.000000 4 12 0.250000 -3.500000 \r\n"},
      {"1 2 3 4 1.25e-7 0.1 40 4 12 0.25 -3.5 2.5,17 7 8 9\r", true, true, 2.5, 17, {7, 8, 9},
       "1.000000 2.000000 3.000000 4.000000 1.25e-07 0.1 40.000000 4 12 0.250000 -3.500000 2.500000,17 7.000000 "
       "8.000000 9.000000 \r\n"},
      {"1 2 3 4 0.5 0.1 40 4 12 0.25 -3.5 7", true, false, -1.0, -1, {-1, -1, -1}, "1.000000 2.000000 3.000000 4.000000 0.5 0.1 40.000000 4 12 0.250000 -3.500000 -1.000000,-1 \r\n"},
      {"1 2 3 4 0.5 0.1 40 4 12 0.25 -3.5 x,-3.9 1", true, true, 0.0, -3, {1, -1, -1},
       "1.000000 2.000000 3.000000 4.000000 0.5 0.1 40.000000 4 12 0.250000 -3.500000 0.000000,-3 1.000000 "
       "-1.000000 -1.000000 \r\n"},
  };
  for (const auto& c : cases) {
    // The blank line and the one made of words must add no row, so exactly one remains.
    writeFile(dir / "rtk.txt", std::string(c.line) + "\n\nno numbers here\n");
    Rtk_qldata_pack p;
    p.load_data(dir.w("rtk.txt"));
    ASSERT_EQ(p.dq_rtk_data.size(), 1u) << c.line;
    const auto& row = p.dq_rtk_data[0];
    EXPECT_EQ(p.has_rtcm_cell, c.has_rtcm) << c.line;
    EXPECT_EQ(p.has_tail_values, c.has_tail) << c.line;
    EXPECT_EQ(row.rtcm.value, c.rtcm_value) << c.line;
    EXPECT_EQ(row.rtcm.id, c.rtcm_id) << c.line;
    EXPECT_EQ(row.tail, c.tail) << c.line;
    EXPECT_EQ(row.status, 4);
    EXPECT_EQ(row.height_offset, -3.5);
    p.write_to_file(dir.w("out.txt"));
    EXPECT_EQ(readFile(dir / "out.txt"), c.written) << c.line;
  }
  // A huge id has no 32-bit form: it is held to the range.
  EXPECT_EQ(Rtk_rtcm_cell("1,1e30").id, 2147483647);
  // Spaces and a plus sign before a number are accepted, and 4.5e1 gives 45. The id is cut towards
  // zero, so -2.9 becomes -2, not -3.
  EXPECT_EQ(Rtk_rtcm_cell(" +4.5e1,  -2.9").value, 45.0);
  EXPECT_EQ(Rtk_rtcm_cell(" +4.5e1,  -2.9").id, -2);
}

TEST(RtkSubPacks, RawLinesLoseTheirLineEnds) {
  ScratchDir dir;
  // All CRs at a line's end go, not just one, and lines left empty are dropped. A line of spaces
  // stays, as do the tab and the CR inside the last line.
  writeFile(dir / "raw.txt", "$GPGGA,1\r\r\n\r\n\n   \r\n\tinner  text\rx\r\n");
  Rtk_raw_qldata_pack p;
  p.load_data(dir.w("raw.txt"));
  EXPECT_EQ(p.dq_rtk_raw_data, (std::deque<std::string>{"$GPGGA,1", "   ", "\tinner  text\rx"}));
  p.write_to_file(dir.w("out.txt"));
  EXPECT_EQ(readFile(dir / "out.txt"), "$GPGGA,1\r\n   \r\n\tinner  text\rx\r\n");
}

TEST(MatrixSubPack, PartFileAndTransform) {
  ScratchDir dir;
  Tra_match_mat_qldata_pack p;
  p.rt_matrix.setIdentity();
  p.rt_matrix.topRightCorner<3, 1>() = Eigen::Vector3d(500000, 4000000, 100);
  p.slam_shift = Eigen::Vector3d(10, 20, 0);
  p.write_to_file(dir.w("m.txt"));
  EXPECT_EQ(readFile(dir / "m.txt"),
            "1.000000 0.000000 0.000000 500000.000000\r\n"
            "0.000000 1.000000 0.000000 4000000.000000\r\n"
            "0.000000 0.000000 1.000000 100.000000\r\n"
            "0.000000 0.000000 0.000000 1.000000\r\n"
            "10.000000 20.000000 0.000000\r\n");
  // The transform takes the shift off before it rotates and translates. A point equal to the shift
  // becomes zero and lands exactly on the translation; leaving the shift out would give 500010 for
  // x.
  EXPECT_EQ(p.return_af_3d() * Eigen::Vector3d(10, 20, 0), Eigen::Vector3d(500000, 4000000, 100));

  // 90 degrees about z, shift (1, 0, 0).
  Tra_match_mat_qldata_pack q;
  q.rt_matrix << 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1;
  q.slam_shift = Eigen::Vector3d(1, 0, 0);
  // (1,1,0) less the shift is (0,1,0), which the rotation turns into (-1,0,0). Rotating first and
  // subtracting afterwards would give (-2,1,0).
  EXPECT_EQ(q.return_af_3d() * Eigen::Vector3d(1, 1, 0), Eigen::Vector3d(-1, 0, 0));

  // Four matrix lines only (with trailing spaces): zero shift, plain matrix.
  writeFile(dir / "four.txt", "0 -1 0 5 \n1 0 0 6 \n0 0 1 7 \n0 0 0 1 \n");
  Tra_match_mat_qldata_pack four;
  // A shift set beforehand shows that a file without a fifth line resets it to zero and does not
  // leave the old one.
  four.slam_shift = Eigen::Vector3d(9, 9, 9);
  four.load_data(dir.w("four.txt"));
  EXPECT_EQ(four.slam_shift, Eigen::Vector3d::Zero());
  EXPECT_EQ(four.return_af_3d().matrix(), four.rt_matrix);

  // A bottom row other than 0 0 0 1 survives the file but takes no part.
  auto odd = sampleMatrix();
  odd.write_to_file(dir.w("odd.txt"));
  Tra_match_mat_qldata_pack back;
  back.load_data(dir.w("odd.txt"));
  EXPECT_EQ(back.rt_matrix, odd.rt_matrix);
  EXPECT_EQ(back.slam_shift, odd.slam_shift);
  EXPECT_EQ(back.return_af_3d().matrix().row(3), Eigen::RowVector4d(0, 0, 0, 1));

  // Text among the first nineteen values: that entry and all later are 0.
  writeFile(dir / "bad.txt", "1 2 3 4 5 x 7 8 9 10 11 12 13 14 15 16 17 18 19");
  // The pack still holds the matrix and shift loaded above, with 2 at (3,3) and a shift of
  // (10,20,-1). The zeros expected below prove that the failed entries are overwritten. The x is
  // the sixth value, thus entry (1,1), while 5 before it at (1,0) is kept.
  back.load_data(dir.w("bad.txt"));
  EXPECT_EQ(back.rt_matrix(1, 0), 5.0);
  EXPECT_EQ(back.rt_matrix(1, 1), 0.0);
  EXPECT_EQ(back.rt_matrix(3, 3), 0.0);
  EXPECT_EQ(back.slam_shift, Eigen::Vector3d::Zero());

  // An all-zero matrix is no alignment, whatever the shift.
  Tra_match_mat_qldata_pack zero;
  // Only the shift is set, as a new pack starts with an all-zero matrix. Writing then leaves no
  // file.
  zero.slam_shift = Eigen::Vector3d(1, 2, 3);
  zero.write_to_file(dir.w("zero.txt"));
  EXPECT_FALSE(fs::exists(dir / "zero.txt"));
}

TEST(MatrixSubPack, TransformAgreesWithScipy) {
  // scipy builds random rotations and maps p to R (p - s) + t.
  const std::string out = qltest::run(
      "/usr/bin/python3 -c \""
      "import numpy as np\n"
      "from scipy.spatial.transform import Rotation\n"
      "rng = np.random.default_rng(7)\n"
      "for i in range(25):\n"
      "    r = Rotation.random(random_state=rng)\n"
      "    t = rng.uniform(-100, 100, 3); s = rng.uniform(-10, 10, 3); p = rng.uniform(-50, 50, 3)\n"
      "    q = r.apply(p - s) + t\n"
      "    print(' '.join(repr(float(v)) for v in list(r.as_matrix().ravel()) + list(t) + list(s) + list(p) + "
      "list(q)))\n"
      "\"");
  std::istringstream lines(out);
  int cases = 0;
  for (std::string line; std::getline(lines, line); ++cases) {
    std::istringstream in(line);
    in.imbue(std::locale::classic());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<double> v((std::istream_iterator<double>(in)), std::istream_iterator<double>());
    ASSERT_EQ(v.size(), 21u);
    Tra_match_mat_qldata_pack m;
    m.rt_matrix.setIdentity();
    // Row and column come from the flat index, so v[5] goes to (1,2), matching the row order in
    // which ravel lists the rotation.
    for (int i = 0; i < 9; ++i) m.rt_matrix(i / 3, i % 3) = v[i];
    m.rt_matrix.topRightCorner<3, 1>() = Eigen::Vector3d(v[9], v[10], v[11]);
    m.slam_shift = Eigen::Vector3d(v[12], v[13], v[14]);
    const Eigen::Vector3d got = m.return_af_3d() * Eigen::Vector3d(v[15], v[16], v[17]);
    // The two sides may round differently, so the match is held to a tolerance, unlike the
    // whole-number cases above.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], v[18 + i], 1e-12) << "case " << cases;
  }
  // If Python or scipy fails to run, there are no lines and the loop checks nothing; this count
  // turns that into a failure.
  EXPECT_EQ(cases, 25);
}

// For each type, version 52 must read nothing and version 53 the whole block. Packs are compared
// through the bytes they stream, so no type needs an equality operator, but a field that is not
// streamed would go unnoticed here.
TEST(ImuRtkMatrixSubPacks, DataStreamVersionRules) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Base_qldata_sub_pack>()> sample;
    QLDATA_SUB_FILE_TYPE type;
  };
  const Case cases[] = {
      {"imu raw", [] { return std::make_unique<Imu_raw_qldata_pack>(sampleImu()); }, QLDATA_IMU_RAW},
      {"rtk imu", [] { return std::make_unique<Rtk_Imu_raw_qldata_pack>(sampleRtkImu()); }, QLDATA_RTK_IMU_RAW},
      {"rtk", [] { return std::make_unique<Rtk_qldata_pack>(sampleRtk()); }, QLDATA_RTK},
      {"rtk raw", [] { return std::make_unique<Rtk_raw_qldata_pack>(sampleRtkRaw()); }, QLDATA_RTK_RAW},
      {"matrix", [] { return std::make_unique<Tra_match_mat_qldata_pack>(sampleMatrix()); }, QLDATA_TRA_MATCH_MAT},
  };
  for (const auto& c : cases) {
    auto original = c.sample();
    const std::string written = blockBytes(*original, dir);
    std::unique_ptr<Base_qldata_sub_pack> fresh(Base_qldata_sub_pack::New(c.type));
    ASSERT_NE(fresh, nullptr) << c.name;
    // The block of an untouched pack is the yardstick for the old-version read, which must leave
    // its pack in this state.
    const std::string empty_block = blockBytes(*fresh, dir);
    // The input has a file name of its own because blockBytes rewrites block.bin while this one is
    // still open for reading.
    writeFile(dir / "in.bin", written);

    QFile f(qpath(dir / "in.bin"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    std::unique_ptr<Base_qldata_sub_pack> old(Base_qldata_sub_pack::New(c.type));
    // The position must still be 0 afterwards: the data of older streams holds no such block, so
    // taking bytes would shift what follows. The version 53 read below uses the same open file
    // without a seek and relies on this.
    old->fromFile_MeOnly(f, 52);
    EXPECT_EQ(f.pos(), 0) << c.name;
    EXPECT_EQ(blockBytes(*old, dir), empty_block) << c.name;

    std::unique_ptr<Base_qldata_sub_pack> back(Base_qldata_sub_pack::New(c.type));
    back->fromFile_MeOnly(f, 53);
    EXPECT_EQ(f.pos(), static_cast<qint64>(written.size())) << c.name;
    EXPECT_EQ(blockBytes(*back, dir), written) << c.name;

    // The pack's copy by type is equal too.
    Qldata_pack pack;
    pack.readd_sub_data_by_copy(original.get());
    ASSERT_NE(pack.get_sub_data_ptr_by_type(c.type), nullptr) << c.name;
    // The pack must hold an object of its own, since the original stays with its unique_ptr and is
    // freed at the end of the pass.
    EXPECT_NE(pack.get_sub_data_ptr_by_type(c.type), original.get());
    EXPECT_EQ(blockBytes(*pack.get_sub_data_ptr_by_type(c.type), dir), written) << c.name;
    f.close();

    // The block cut short: rows stop at the stream's end.
    writeFile(dir / "cut.bin", written.substr(0, written.size() - 1));
    QFile g(qpath(dir / "cut.bin"));
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    std::unique_ptr<Base_qldata_sub_pack> cut(Base_qldata_sub_pack::New(c.type));
    cut->fromFile_MeOnly(g, 53);
    EXPECT_NE(blockBytes(*cut, dir), written) << c.name;
  }
}
