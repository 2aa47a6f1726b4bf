// Video-info and camera-ini sub-packs.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QFile>

#include "TestSupport.h"
#include "qldata_codec/Cam_ini_qldata_pack.h"
#include "qldata_codec/Video_info_qldata_pack.h"

using qltest::readFile;
using qltest::ScratchDir;
using qltest::writeFile;
namespace fs = std::filesystem;

namespace {

using qltest::qpath;

}  // namespace

// Covers the text form of the video info. A fisheye file is written, read back and written again,
// then texts without the marker are loaded, then a refused and a missing file, and last the kinds
// the first part leaves out. The expected bytes fix the format: the marker line, then one time per
// line with six decimals, each line ended by CR LF.
TEST(VideoInfoSubPack, PartFileKinds) {
  ScratchDir dir;
  Video_info_qldata_pack fisheye;
  fisheye.cam_type = 1;
  fisheye.k7_fisheye_info.timestamps = {10.5, 11.25};
  fisheye.write_to_file(dir.w("v1.txt"));
  EXPECT_EQ(readFile(dir / "v1.txt"), "k7-fisheye\r\n10.500000\r\n11.250000\r\n");
  Video_info_qldata_pack back;
  back.load_data(dir.w("v1.txt"));
  EXPECT_EQ(back.cam_type, 1);
  EXPECT_EQ(back.k7_fisheye_info.timestamps, (std::deque<double>{10.5, 11.25}));
  back.write_to_file(dir.w("v1b.txt"));
  EXPECT_TRUE(qltest::cmpSame(dir / "v1.txt", dir / "v1b.txt"));

  struct Case {
    const char* text;
    std::int64_t cam_type;
    std::function<void(const Video_info_qldata_pack&)> check;
  };
  // None of these texts has the marker, so the kind must come from the lines themselves: decimal
  // times give 1, one whole number and two texts give 0, two whole numbers and two texts give 2.
  // The line ends differ as well, CR LF in the second case and LF in the others.
  const Case cases[] = {
      {"12.5\n13.5\n14.5\n", 1,
       [](const Video_info_qldata_pack& p) {
         EXPECT_EQ(p.k7_fisheye_info.timestamps, (std::deque<double>{12.5, 13.5, 14.5}));
       }},
      {"123456789\r\nclip_a\r\nclip_b with space\r\n", 0,
       [](const Video_info_qldata_pack& p) {
         EXPECT_EQ(p.x3_info.number, 123456789u);
         EXPECT_EQ(p.x3_info.first_text, "clip_a");
         // The line holds "clip_b with space", but the value is expected to end at the first
         // space.
         EXPECT_EQ(p.x3_info.second_text, "clip_b");
       }},
      {"123456789\n123456999\nclip_a\nclip_b\n", 2,
       [](const Video_info_qldata_pack& p) {
         EXPECT_EQ(p.x3_k7_info.first_number, 123456789u);
         EXPECT_EQ(p.x3_k7_info.second_number, 123456999u);
         EXPECT_EQ(p.x3_k7_info.second_text, "clip_b");
         EXPECT_TRUE(p.x3_info.first_text.empty());
       }},
  };
  for (const auto& c : cases) {
    writeFile(dir / "v.txt", c.text);
    Video_info_qldata_pack p;
    p.load_data(dir.w("v.txt"));
    EXPECT_EQ(p.cam_type, c.cam_type) << c.text;
    c.check(p);
  }
  // Two lines without marker or full stop, and a missing file.
  for (const char* name : {"two.txt", "missing.txt"}) {
    // Only two.txt is ever created, so the second pass loads a path that does not exist and must
    // give the same message and state.
    writeFile(dir / "two.txt", "1\n2\n");
    Video_info_qldata_pack p;
    // Kind and time list are set beforehand to show what a failed load changes: the kind stays 1,
    // while the list is emptied.
    p.cam_type = 1;
    p.k7_fisheye_info.timestamps = {1};
    testing::internal::CaptureStdout();
    p.load_data(dir.w(name));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "> error file format\r\n");
    EXPECT_EQ(p.cam_type, 1);
    EXPECT_TRUE(p.k7_fisheye_info.timestamps.empty());
  }
  // The X3 text is written whole; kind 5 writes nothing; empty fisheye
  // writes the marker.
  Video_info_qldata_pack x3;
  x3.cam_type = 0;
  x3.x3_info = {};
  // The largest unsigned 64-bit value, 2^64 - 1. It would not survive a detour through a signed
  // integer or a double.
  x3.x3_info.number = 18446744073709551615ull;
  x3.x3_info.first_text = "a b";
  x3.write_to_file(dir.w("x3.txt"));
  // The second text was never set and still gets its own empty line, hence the two CR LF pairs at
  // the end.
  EXPECT_EQ(readFile(dir / "x3.txt"), "18446744073709551615\r\na b\r\n\r\n");
  Video_info_qldata_pack none;
  none.cam_type = 5;
  none.write_to_file(dir.w("none.txt"));
  EXPECT_FALSE(fs::exists(dir / "none.txt"));
  Video_info_qldata_pack empty_fisheye;
  empty_fisheye.cam_type = 1;
  empty_fisheye.write_to_file(dir.w("ef.txt"));
  EXPECT_EQ(readFile(dir / "ef.txt"), "k7-fisheye\r\n");

  // A move leaves the source empty.
  X3_info_qldata_cell moved(std::move(x3.x3_info));
  EXPECT_EQ(moved.first_text, "a b");
  EXPECT_TRUE(x3.x3_info.first_text.empty());
}

// The packs are written back to back and followed by two blocks made by hand. Reading them in the
// same order works only if each read stops exactly where the next block begins.
TEST(VideoInfoSubPack, DataStreamKinds) {
  ScratchDir dir;
  QFile f(qpath(dir / "s.bin"));
  ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
  std::vector<Video_info_qldata_pack> packs(4);
  packs[0].cam_type = 0;
  packs[0].x3_info.number = 18446744073709551615ull;
  packs[0].x3_info.first_text = "数据";
  packs[0].x3_info.second_text = "b";
  packs[1].cam_type = 1;
  packs[1].k7_fisheye_info.timestamps = {1.5, 2.5};
  packs[2].cam_type = 2;
  packs[2].x3_k7_info.first_number = 7;
  packs[2].x3_k7_info.second_number = 8;
  packs[2].x3_k7_info.first_text = "c";
  packs[3].cam_type = 9;
  for (auto& p : packs) p.toFile_MeOnly(f);
  // The older block: no kind code, it begins with the X3 number.
  {
    QDataStream out(&f);
    out << qint64(7) << qint64(123456789) << QString("old_a") << QString("old_b");
    // Here 3 stands where a block holds its kind. It must be refused, not taken for an X3 number
    // as 123456789 is in the block before.
    out << qint64(7) << qint64(3) << QString("unread");
  }
  const qint64 end = f.pos();
  f.seek(0);
  Video_info_qldata_pack old;
  // With version 52 nothing may be consumed. The position stays at 0, so the reads below still
  // start at the first block.
  old.fromFile_MeOnly(f, 52);
  EXPECT_EQ(f.pos(), 0);
  std::vector<Video_info_qldata_pack> back(6);
  testing::internal::CaptureStdout();
  // The capture spans all four reads, so the single expected message also shows that the first
  // three print nothing.
  for (std::size_t i = 0; i < 4; ++i) back[i].fromFile_MeOnly(f, 53);
  // Kind 9 was written as its code alone; reading that code is refused.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "> error cam type\r\n");
  EXPECT_EQ(back[0].cam_type, 0);
  EXPECT_EQ(back[0].x3_info.number, 18446744073709551615ull);
  EXPECT_EQ(back[0].x3_info.first_text, "数据");
  EXPECT_EQ(back[1].k7_fisheye_info.timestamps, (std::deque<double>{1.5, 2.5}));
  EXPECT_EQ(back[2].cam_type, 2);
  EXPECT_EQ(back[2].x3_k7_info.second_number, 8u);
  EXPECT_EQ(back[2].x3_k7_info.first_text, "c");
  // No kind was accepted for this pack, so it is expected at -1. back[5] below is set to 1 before
  // its refused read and must keep that value.
  EXPECT_EQ(back[3].cam_type, -1);
  back[4].fromFile_MeOnly(f, 53);
  EXPECT_EQ(back[4].cam_type, 0);
  EXPECT_EQ(back[4].x3_info.number, 123456789u);
  EXPECT_EQ(back[4].x3_info.second_text, "old_b");
  back[5].cam_type = 1;
  testing::internal::CaptureStdout();
  back[5].fromFile_MeOnly(f, 53);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "> error cam type\r\n");
  EXPECT_EQ(back[5].cam_type, 1);
  // A refused block is not skipped: its text stays unread, so the position ends short of the end
  // of the data.
  EXPECT_LT(f.pos(), end);
}

// Covers the text form of the frames, one line per frame with 24 values: three for the position,
// four for the orientation, the frame number, the height and the 15 list values.
TEST(CamIniSubPack, PartFileAndFrames) {
  ScratchDir dir;
  Cam_ini_qldata_pack p;
  Cam_ini_file_frame_cell frame;
  EXPECT_EQ(frame.value_list, std::vector<double>(15, 0.0));
  frame.position = Eigen::Vector3d(1.5, 2, 3);
  // Eigen's constructor takes w first, while the file has x, y, z, w. The identity rotation
  // therefore appears as 0 0 0 1 in the expected line.
  frame.orientation = Eigen::Quaterniond(1, 0, 0, 0);
  frame.frame_number = 7;
  frame.height = 0.25;
  p.dq_cam_ini_frame_data.push_back(frame);
  frame.frame_number = -3;
  frame.position.x() = -1.25;
  // The last list slot and the negative numbers in the second frame reveal a list read one value
  // short or a lost sign.
  frame.value_list[14] = -9.5;
  p.dq_cam_ini_frame_data.push_back(frame);
  p.write_to_file(dir.w("cam.ini"));
  std::string zeros;
  for (int i = 0; i < 15; ++i) zeros += " 0.000000";
  const std::string line1 = "1.500000 2.000000 3.000000 0.000000 0.000000 0.000000 1.000000 7 0.250000" + zeros;
  const std::string text = readFile(dir / "cam.ini");
  EXPECT_EQ(text.substr(0, line1.size() + 2), line1 + "\r\n");

  // Two frame lines with an empty line between them.
  const auto second = text.substr(line1.size() + 2);
  writeFile(dir / "two.ini", line1 + "\r\n\r\n" + second);
  Cam_ini_qldata_pack back;
  // The text has no place for aux_code, so the load must reset the 4 set here to -1 instead of
  // leaving a stale value.
  back.aux_code = 4;
  back.load_data(dir.w("two.ini"));
  EXPECT_EQ(back.aux_code, -1);
  ASSERT_EQ(back.dq_cam_ini_frame_data.size(), 2u);
  EXPECT_EQ(back.dq_cam_ini_frame_data[1].frame_number, -3);
  EXPECT_EQ(back.dq_cam_ini_frame_data[1].position.x(), -1.25);
  EXPECT_EQ(back.dq_cam_ini_frame_data[1].value_list[14], -9.5);
  EXPECT_EQ(back.dq_cam_ini_frame_data[0].orientation.w(), 1.0);
  // A missing file clears the frames of the earlier load.
  back.load_data(dir.w("missing.ini"));
  EXPECT_TRUE(back.dq_cam_ini_frame_data.empty());

  // Copies own their lists; a moved-from frame (empty list) still writes 15
  // values.
  Cam_ini_file_frame_cell copy(frame);
  copy.value_list[0] = 5;
  EXPECT_EQ(frame.value_list[0], 0.0);
  Cam_ini_file_frame_cell taken(std::move(frame));
  EXPECT_TRUE(frame.value_list.empty());
  EXPECT_EQ(taken.value_list.size(), 15u);
  Cam_ini_qldata_pack moved;
  moved.dq_cam_ini_frame_data.push_back(frame);
  moved.write_to_file(dir.w("moved.ini"));
  const std::string moved_text = readFile(dir / "moved.ini");
  // 24 values on one line are separated by 23 spaces, so the count shows that the empty list was
  // filled up to 15 values.
  EXPECT_EQ(std::count(moved_text.begin(), moved_text.end(), ' '), 23);

  Cam_ini_qldata_pack().write_to_file(dir.w("none.ini"));
  EXPECT_FALSE(fs::exists(dir / "none.ini"));
}

// Reads one and the same block as versions 52, 54 and 53 to fix how many bytes each version takes.
TEST(CamIniSubPack, DataStreamVersions) {
  ScratchDir dir;
  Cam_ini_qldata_pack p;
  p.aux_code = 42;
  Cam_ini_file_frame_cell frame;
  frame.frame_number = 9;
  frame.value_list[3] = 0.75;
  p.dq_cam_ini_frame_data.push_back(frame);
  QFile f(qpath(dir / "s.bin"));
  ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
  p.toFile_MeOnly(f);
  const qint64 with_lists = f.pos();
  // The sum is 208 bytes, of which 7 * 8 are the position and orientation and 15 * 8 the value
  // list of the single frame.
  EXPECT_EQ(with_lists, 8 + 4 + 4 + 7 * 8 + 8 + 8 + 15 * 8);
  f.seek(0);
  Cam_ini_qldata_pack old;
  old.fromFile_MeOnly(f, 52);
  EXPECT_EQ(f.pos(), 0);
  Cam_ini_qldata_pack v54;
  v54.fromFile_MeOnly(f, 54);
  EXPECT_EQ(f.pos(), with_lists);
  EXPECT_EQ(v54.aux_code, 42);
  ASSERT_EQ(v54.dq_cam_ini_frame_data.size(), 1u);
  EXPECT_EQ(v54.dq_cam_ini_frame_data[0].value_list[3], 0.75);
  f.seek(0);
  Cam_ini_qldata_pack v53;
  v53.fromFile_MeOnly(f, 53);
  // Version 53 reads frames without the list, so it stops at 208 - 120 = 88 bytes and the list
  // keeps its 15 zeros. This works on the newer block only because it holds one frame; a second
  // one would be read from the list bytes of the first.
  EXPECT_EQ(f.pos(), with_lists - 15 * 8);
  ASSERT_EQ(v53.dq_cam_ini_frame_data.size(), 1u);
  EXPECT_EQ(v53.dq_cam_ini_frame_data[0].frame_number, 9);
  EXPECT_EQ(v53.dq_cam_ini_frame_data[0].value_list, std::vector<double>(15, 0.0));
}
