// Basetime and trajectory-info sub-packs: their part files and their blocks
// of the data-stream form.
#include <gtest/gtest.h>

#include <QFile>

#include "PackTestSupport.h"
#include "TestSupport.h"

using qltest::readFile;
using qltest::ScratchDir;
using qltest::writeFile;

namespace {

// Lies above the signed 64-bit maximum and between two representable doubles, so parsing or
// printing the base time as signed, or passing it through a double, would show.
constexpr std::uint64_t kBig = 9223372036854775813ull;  // 2^63 + 5

}  // namespace

TEST(BasetimeSubPack, ReadsBothTextForms) {
  ScratchDir dir;
  struct Case {
    const char* text;
    std::uint64_t base_time;  // before: 999
    std::size_t rows;
  };
  const Case cases[] = {
      // The codec's extraction form: a lone CR before the first row.
      {"123\r1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000\r\n8 9 10 11 12 13 14\r\n", 123, 2},
      // The sub-pack's own form; the empty rest of the base-time line is no row.
      {"123\r\n1 2 3 4 5 6 7\r\n\r\n", 123, 1},
      {"9223372036854775813\n1 2 3 4 5 6 7\n", kBig, 1},
      {"", 999, 0},
      {"x12 1 2 3 4 5 6 7\n", 0, 0},
  };
  for (const auto& c : cases) {
    writeFile(dir / "b.txt", c.text);
    Basetime_qldata_pack p;
    // The preset tells "left alone" from "parsed as 0": the empty text keeps 999, while "x12"
    // gives 0.
    p.base_time = 999;
    // Five stale rows show that loading replaces the list instead of appending to it; even the
    // empty file must bring the count down to 0.
    p.dq_basetime_data.resize(5);
    p.load_data(dir.w("b.txt"));
    EXPECT_EQ(p.base_time, c.base_time) << c.text;
    ASSERT_EQ(p.dq_basetime_data.size(), c.rows) << c.text;
    if (c.rows) {
      EXPECT_EQ(p.dq_basetime_data[0].timestamp, 1.0);
      EXPECT_EQ(p.dq_basetime_data[0].yaw, 7.0);
    }
  }
  Basetime_qldata_pack missing;
  missing.base_time = 5;
  missing.load_data(dir.w("no_such.txt"));
  EXPECT_EQ(missing.base_time, 5u);
  EXPECT_TRUE(missing.dq_basetime_data.empty());
}

TEST(BasetimeSubPack, WritesAndReloadsItsFile) {
  ScratchDir dir;
  auto p = qltest::sampleBasetime(kBig);
  p.write_to_file(dir.w("b.txt"));
  EXPECT_EQ(readFile(dir / "b.txt"),
            "9223372036854775813\r\n"
            "0.100000 1.000000 2.000000 3.000000 0.010000 0.020000 0.030000\r\n"
            "0.200000 -1.500000 2.500000 3.500000 0.040000 0.050000 -0.060000\r\n");
  Basetime_qldata_pack back;
  back.load_data(dir.w("b.txt"));
  qltest::expectSameBasetime(back, p);

  // No rows: no file, and a file already there keeps its content.
  Basetime_qldata_pack empty;
  writeFile(dir / "keep.txt", "keep");
  // The sentinel text shows that the writer returns without truncating an existing file when it
  // has no rows.
  empty.write_to_file(dir.w("keep.txt"));
  empty.write_to_file(dir.w("none.txt"));
  EXPECT_EQ(readFile(dir / "keep.txt"), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir / "none.txt"));
}

TEST(TrajectoryInfoSubPack, TextFileForm) {
  ScratchDir dir;
  writeFile(dir / "t.txt", "77 trailing words\r\n1.5 10 20 30 0.5 0.1 0.2 0.3 1 2 3\r\nnot a row\r\n");
  Trajectory_info_qldata_pack p;
  p.load_data(dir.w("t.txt"));
  EXPECT_EQ(p.base_time, 77u);
  ASSERT_EQ(p.dq_trajectory_info_data.size(), 1u);
  const auto& c = p.dq_trajectory_info_data[0];
  // A text row gives the quaternion's w first, so 0.5 0.1 0.2 0.3 means w = 0.5, x = 0.1, y = 0.2,
  // z = 0.3; the list here is in x y z w order.
  EXPECT_EQ((std::vector<double>{c.timestamp, c.x, c.y, c.z, c.quat.x(), c.quat.y(), c.quat.z(), c.quat.w()}),
            (std::vector<double>{1.5, 10, 20, 30, 0.1, 0.2, 0.3, 0.5}));
  EXPECT_EQ((std::vector<int>{c.aux_int1, c.aux_int2, c.aux_int3}), (std::vector<int>{1, 2, 3}));
  p.write_to_file(dir.w("out.txt"));
  EXPECT_EQ(readFile(dir / "out.txt"),
            "77\r\n1.500000 10.000000 20.000000 30.000000 0.500000 0.100000 0.200000 0.300000 1 2 3\r\n");

  struct FirstLine {
    const char* text;
    std::uint64_t base_time;  // before: 999
  };
  // A blank first line keeps the preset 999, while letters turn the base time into 0.
  for (const auto& f : {FirstLine{"   \r\n1 2 3 4 1 0 0 0 0 0 0\r\n", 999}, FirstLine{"abc\r\n", 0},
                        FirstLine{"9223372036854775813\r\n", kBig}}) {
    writeFile(dir / "t.txt", f.text);
    Trajectory_info_qldata_pack q;
    q.base_time = 999;
    q.load_data(dir.w("t.txt"));
    EXPECT_EQ(q.base_time, f.base_time) << f.text;
  }
  auto big = qltest::sampleTrajectoryInfo(kBig);
  big.write_to_file(dir.w("big.txt"));
  Trajectory_info_qldata_pack back;
  back.load_data(dir.w("big.txt"));
  EXPECT_EQ(back.base_time, kBig);
  ASSERT_EQ(back.dq_trajectory_info_data.size(), 2u);
  EXPECT_EQ(back.dq_trajectory_info_data[1].aux_int3, 2147483647);
}

TEST(TrajectorySubPacks, DataStreamBlocks) {
  ScratchDir dir;
  QFile file(QString::fromStdString(ql::common::pathToUtf8(dir / "stream.bin")));
  // One handle writes both blocks and then reads them, so file.pos() measures block sizes and
  // shows what each read consumed.
  ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
  auto bt = qltest::sampleBasetime(kBig);
  auto ti = qltest::sampleTrajectoryInfo(kBig);
  bt.toFile_MeOnly(file);
  const qint64 after_basetime = file.pos();
  // Type, base time and count, then 7 doubles per row.
  EXPECT_EQ(after_basetime, 8 + 8 + 4 + 2 * 56);
  // Starts right behind the basetime block, at 20 + 112 = 132; this block adds 20 + 2 * 76 = 172
  // bytes.
  ti.toFile_MeOnly(file);
  // Per row: 3 integers and 8 doubles.
  EXPECT_EQ(file.pos() - after_basetime, 8 + 8 + 4 + 2 * (3 * 4 + 8 * 8));

  file.seek(0);
  Basetime_qldata_pack bt_old;
  // With 52 as the second argument nothing is read and the position stays put, so whatever follows
  // in such a stream is not misaligned; 53 reads the block.
  bt_old.fromFile_MeOnly(file, 52);
  EXPECT_EQ(file.pos(), 0);
  EXPECT_TRUE(bt_old.dq_basetime_data.empty());

  Basetime_qldata_pack bt_back;
  Trajectory_info_qldata_pack ti_back;
  // The blocks must be read in the order they were written, each starting where the previous one
  // ended. Reaching the end of the file then shows that neither read took too little or too much.
  bt_back.fromFile_MeOnly(file, 53);
  ti_back.fromFile_MeOnly(file, 53);
  qltest::expectSameBasetime(bt_back, bt);
  qltest::expectSameTrajectoryInfo(ti_back, ti);
  EXPECT_TRUE(file.atEnd());

  // The first trajectory-info row in the stream's own order: aux_int3, time,
  // quaternion x y z w, position, aux_int1, aux_int2 (big-endian).
  const std::string bytes = readFile(dir / "stream.bin").substr(after_basetime + 20, 4);
  // The substring skips the 20 bytes of type, base time and count. The explicit length 4 is needed
  // because the literal begins with NUL bytes and would otherwise become an empty string.
  EXPECT_EQ(bytes, std::string("\0\0\0\x03", 4));
}

TEST(TrajectorySubPacks, StreamCountLargerThanRowsStopsAtTheEnd) {
  ScratchDir dir;
  Basetime_qldata_pack bt_in = qltest::sampleBasetime(), bt_out;
  Trajectory_info_qldata_pack ti_in = qltest::sampleTrajectoryInfo(), ti_out;
  for (int which = 0; which < 2; ++which) {
    const auto path = QString::fromStdString(ql::common::pathToUtf8(dir / "s.bin"));
    {
      // The inner scope closes the file, so its buffered bytes are on disk before readFile opens
      // the same path.
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      if (which == 0)
        bt_in.toFile_MeOnly(f);
      else
        ti_in.toFile_MeOnly(f);
    }
    // Claim a million rows where two are held.
    std::string bytes = readFile(dir / "s.bin");
    // The count sits at offset 16, behind the 8-byte type and the 8-byte base time. 00 0F 42 40 is
    // 1000000 in big-endian order.
    bytes.replace(16, 4, std::string("\x00\x0F\x42\x40", 4));
    writeFile(dir / "s.bin", bytes);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    if (which == 0) {
      bt_out.fromFile_MeOnly(f, 53);
      // Reading has to end with the data: two complete rows, and no default or half-read row added
      // for the rest of the claimed count.
      EXPECT_EQ(bt_out.dq_basetime_data.size(), 2u);
    } else {
      ti_out.fromFile_MeOnly(f, 53);
      EXPECT_EQ(ti_out.dq_trajectory_info_data.size(), 2u);
    }
  }
}

TEST(BaseSubPack, DoubleToStringAndCopies) {
  Base_qldata_sub_pack base;
  struct Case {
    double value;
    const char* text;
  };
  // The expected texts carry at most 15 significant digits without trailing zeros:
  // 123456789.123456789 keeps nine digits before the point and six after it, rounded to .123457.
  for (const auto& c : {Case{0.1, "0.1"}, Case{1e20, "1e+20"}, Case{1.0 / 3.0, "0.333333333333333"},
                        Case{123456789.123456789, "123456789.123457"}, Case{-2.5, "-2.5"}, Case{0.0, "0"}})
    EXPECT_EQ(base.double_to_string(c.value), c.text);

  auto p = qltest::sampleBasetime();
  Basetime_qldata_pack copy(p);
  qltest::expectSameBasetime(copy, p);
  auto& self = p;
  // Self-assignment must keep the rows; an operator that cleared its own list before copying would
  // lose them.
  p = self;
  qltest::expectSameBasetime(p, copy);
  auto t = qltest::sampleTrajectoryInfo();
  Trajectory_info_qldata_pack t2;
  t2 = t;
  t2 = t2;
  qltest::expectSameTrajectoryInfo(t2, t);
}
