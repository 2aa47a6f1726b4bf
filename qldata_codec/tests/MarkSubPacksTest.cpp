// Loop-mark, mark-point and control-point sub-packs.
#include <gtest/gtest.h>

#include <QFile>
#include <cmath>

#include "TestSupport.h"
#include "qldata_codec/Alg_out_mark_points_qldata_pack.h"
#include "qldata_codec/Loop_markinfo_qldata_pack.h"
#include "qldata_codec/Mark_point_qldata_pack.h"

using qltest::readFile;
using qltest::ScratchDir;
using qltest::writeFile;

namespace {

using qltest::qpath;

}  // namespace

TEST(MarkSubPacks, LoopMarkFile) {
  ScratchDir dir;
  // Only the first and last lines start with two numbers, so two entries are expected. The blank
  // line, the line of words and the lone 7 are dropped, and the text after the second number is
  // lost.
  writeFile(dir / "loop.txt", "5000.5 90.25 ignored\r\n\r\nonly words\r\n7\r\n-1 -1\n");
  Loop_markinfo_qldata_pack p;
  p.load_data(dir.w("loop.txt"));
  ASSERT_EQ(p.dq_loop_markinfo_data.size(), 2u);
  EXPECT_EQ(p.dq_loop_markinfo_data[0].timestamp, 5000.5);
  EXPECT_EQ(p.dq_loop_markinfo_data[0].angle, 90.25);
  p.write_to_file(dir.w("out.txt"));
  // Writing uses six decimals and CRLF even though the last input line ended in a bare LF, so the
  // output is a normal form and not a copy of the input.
  EXPECT_EQ(readFile(dir / "out.txt"), "5000.500000 90.250000\r\n-1.000000 -1.000000\r\n");
}

TEST(MarkSubPacks, MarkPointLines) {
  ScratchDir dir;
  const double nan = std::nan("");
  struct Case {
    const char* line;
    const char* name;
    double timestamp;
    double angle;  // NaN: none
    const char* written;
  };
  // Numbers are taken from the end of the line and the rest is the name, with inner spaces and
  // tabs kept. A lone number after a name depends on its value: 5000.5 becomes the timestamp and
  // keeps M1, while 120.5 becomes the angle, with timestamp 0 and an empty name. A lone number
  // without a name is a timestamp even when small, as 42.5 shows.
  const Case cases[] = {
      {"A B 5000.5 45", "A B", 5000.5, 45, "A B 5000.500000 45.000000"},
      {"5000.5 12", "", 5000.5, 12, "5000.500000 12.000000"},
      {"M1 5000.5", "M1", 5000.5, nan, "M1 5000.500000"},
      {"M1 120.5", "", 0.0, 120.5, "0.000000 120.500000"},
      {"42.5", "", 42.5, nan, "42.500000"},
      {"two  spaces 5000.5 -10 ", "two  spaces", 5000.5, -10, "two  spaces 5000.500000 -10.000000"},
      {"tab\there 1e4\r", "tab\there", 10000, nan, "tab\there 10000.000000"},
  };
  for (const auto& c : cases) {
    // The added blank line must not produce a second entry, which the size check below relies on.
    writeFile(dir / "m.txt", std::string(c.line) + "\n\n");
    Mark_point_qldata_pack p;
    p.load_data(dir.w("m.txt"));
    ASSERT_EQ(p.dq_mark_point_data.size(), 1u) << c.line;
    const auto& m = p.dq_mark_point_data[0];
    EXPECT_EQ(m.name, c.name) << c.line;
    EXPECT_EQ(m.timestamp, c.timestamp) << c.line;
    // NaN compares unequal to itself, so a missing angle needs isnan instead of EXPECT_EQ.
    if (std::isnan(c.angle))
      EXPECT_TRUE(std::isnan(m.angle)) << c.line;
    else
      EXPECT_EQ(m.angle, c.angle) << c.line;
    p.write_to_file(dir.w("out.txt"));
    // A missing angle is left out of the line instead of being printed as nan. The whole file is
    // compared, and out.txt is reused by each case, so a writer that appended would fail from the
    // second case on.
    EXPECT_EQ(readFile(dir / "out.txt"), std::string(c.written) + "\r\n") << c.line;
  }
}

TEST(MarkSubPacks, ControlPointLines) {
  ScratchDir dir;
  struct Case {
    const char* line;
    const char* name;
    double x, y, z;
  };
  // Commas and spaces both separate fields. The last three fields are the coordinates and what
  // precedes them is the name, joined with a space, so "a,b" comes back as "a b". With just two
  // numbers, "P x,1,2" gives x = 0, y = 1, z = 2 and loses its name.
  const Case cases[] = {
      {"CP1,10.5,20.25,3", "CP1", 10.5, 20.25, 3},
      {"CP1 10.5 20.25 3", "CP1", 10.5, 20.25, 3},
      {"10.5,20.25,3", "", 10.5, 20.25, 3},
      {"a,b,1,2,3", "a b", 1, 2, 3},
      {"name with space,1,2,3,\r", "name with space", 1, 2, 3},
      {"P x,1,2", "", 0, 1, 2},
  };
  for (const auto& c : cases) {
    // The blank line and the bare "1,2" must add no point, so each file still yields exactly one.
    writeFile(dir / "cp.txt", std::string(c.line) + "\n\n1,2\n");
    Alg_out_mark_points_qldata_pack p;
    p.load_data(dir.w("cp.txt"));
    ASSERT_EQ(p.dq_control_point_data.size(), 1u) << c.line;
    const auto& cp = p.dq_control_point_data[0];
    EXPECT_EQ(cp.name, c.name) << c.line;
    EXPECT_EQ((std::vector<double>{cp.x, cp.y, cp.z}), (std::vector<double>{c.x, c.y, c.z})) << c.line;
  }
  Alg_out_mark_points_qldata_pack w;
  // A point without a name is written without a leading comma, so its line starts with the x
  // value.
  w.dq_control_point_data.push_back({"", 10.5, 20.25, 3});
  w.dq_control_point_data.push_back({"CP 2", -1, 0, 1e6});
  w.write_to_file(dir.w("out.txt"));
  EXPECT_EQ(readFile(dir / "out.txt"), "10.500000,20.250000,3.000000\r\nCP 2,-1.000000,0.000000,1000000.000000\r\n");

  // Empty queues write no file, also over an existing one.
  writeFile(dir / "keep.txt", "keep");
  Alg_out_mark_points_qldata_pack().write_to_file(dir.w("keep.txt"));
  Mark_point_qldata_pack().write_to_file(dir.w("keep.txt"));
  Loop_markinfo_qldata_pack().write_to_file(dir.w("keep.txt"));
  EXPECT_EQ(readFile(dir / "keep.txt"), "keep");
}

TEST(MarkSubPacks, DataStreamBlocks) {
  ScratchDir dir;
  Loop_markinfo_qldata_pack loop;
  loop.dq_loop_markinfo_data.push_back({1.5, 2.5});
  Mark_point_qldata_pack marks;
  marks.dq_mark_point_data.push_back({"数据 A", 5000.5, std::nan("")});
  marks.dq_mark_point_data.push_back({"", 1, 2});
  Alg_out_mark_points_qldata_pack cps;
  cps.dq_control_point_data.push_back({"CP1", 1, 2, 3});
  QFile f(qpath(dir / "s.bin"));
  ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
  // The three blocks go back to back into one stream, each starting where the previous one
  // stopped. They must be read in this same order.
  loop.toFile_MeOnly(f);
  marks.toFile_MeOnly(f);
  cps.toFile_MeOnly(f);
  const qint64 end = f.pos();
  f.seek(0);
  Loop_markinfo_qldata_pack loop_old;
  // With 52 the call must read nothing and leave the position at 0. The reads with 53 below then
  // start at the first block.
  loop_old.fromFile_MeOnly(f, 52);
  EXPECT_EQ(f.pos(), 0);
  Loop_markinfo_qldata_pack loop_back;
  Mark_point_qldata_pack marks_back;
  Alg_out_mark_points_qldata_pack cps_back;
  loop_back.fromFile_MeOnly(f, 53);
  marks_back.fromFile_MeOnly(f, 53);
  cps_back.fromFile_MeOnly(f, 53);
  // Ending at the same position shows that the three reads together consumed exactly the bytes
  // that were written.
  EXPECT_EQ(f.pos(), end);
  ASSERT_EQ(loop_back.dq_loop_markinfo_data.size(), 1u);
  EXPECT_EQ(loop_back.dq_loop_markinfo_data[0].angle, 2.5);
  ASSERT_EQ(marks_back.dq_mark_point_data.size(), 2u);
  EXPECT_EQ(marks_back.dq_mark_point_data[0].name, "数据 A");
  EXPECT_TRUE(std::isnan(marks_back.dq_mark_point_data[0].angle));
  EXPECT_EQ(marks_back.dq_mark_point_data[1].angle, 2.0);
  ASSERT_EQ(cps_back.dq_control_point_data.size(), 1u);
  EXPECT_EQ(cps_back.dq_control_point_data[0].name, "CP1");
  EXPECT_EQ(cps_back.dq_control_point_data[0].z, 3.0);
}
