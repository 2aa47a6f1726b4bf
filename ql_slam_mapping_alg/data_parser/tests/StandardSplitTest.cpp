/*
 * Builds a .qlslam recording by hand, with a 64-byte header of section sizes, eleven sections and
 * one trailing typed record, and checks how Qlslam_data_tool::decode splits it. Each output file
 * is compared with the byte range it should come from, and the log is searched for expected and
 * unwanted lines. The same bytes with a changed section count must then be refused without output.
 */
#include <gtest/gtest.h>

#include <random>

#include "ql_test/RecordingTestSupport.h"
#include "ql_fileworker/Qlslam_data_tool.h"

using namespace test_support;
using ql::fileworker::Qlslam_data_tool;
namespace fs = std::filesystem;

namespace {
// Little-endian, low byte first: le(11, 4) gives 0B 00 00 00. n must not exceed 8, since a shift
// by 64 bits or more is undefined.
std::string le(std::uint64_t v, int n) {
  std::string s(n, '\0');
  for (int i = 0; i < n; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
// The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on every
// run; a different seed per section makes swapped sections show up.
std::string bytesOf(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}
}  // namespace

TEST(StandardSplit, FollowedFlagIsPartOfPreBlankAndContainerIsLeftUnread) {
  TempDir dir("std");
  const char* files[] = {"post_data.lidar.pcap", "post_data.imudata.txt", "post_data.rtk.txt",
                         "imu_origin_log.txt", "correction.csv", "markinfo.txt", "loop_markinfo.txt",
                         "basetime.txt", "slam_status_log.yaml", "video_timestamp_info.txt",
                         "post_data.rtkimu.txt"};
  const std::size_t sizes[] = {1000, 2000, 30, 40, 50, 60, 70, 80, 90, 100, 110};
  // The field widths 4+4+8+8+4+4+8+4+4+4+2 make 54 bytes, the two literal bytes 56 and the last
  // two sizes 64. The literal is read low byte first, as 0x1107.
  std::string header = le(11, 4) + le(0, 4) + le(sizes[0], 8) + le(sizes[1], 8) + le(sizes[2], 4) + le(sizes[3], 4) +
                       le(sizes[4], 8) + le(sizes[5], 4) + le(sizes[6], 4) + le(sizes[7], 4) + le(sizes[8], 2) +
                       std::string("\x07\x11", 2) + le(sizes[9], 4) + le(sizes[10], 4);
  ASSERT_EQ(header.size(), 64u);
  std::string rec = header;
  for (int i = 0; i < 11; ++i) rec += bytesOf(sizes[i], i);
  const std::string payload = "raw rtk";
  // A record header of 24 bytes, then the payload: 7 bytes of "raw rtk" give the lengths 31 and 7.
  // decode must leave it alone, so no rtk_raw_data.txt may appear.
  rec += le(payload.size() + 24, 8) + le(11, 8) + le(payload.size(), 8) + payload;
  writeBytes(dir.file("r.qlslam"), rec);

  Qlslam_data_tool tool;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(tool.decode("r", dir.str(), dir.str()));
  const std::string printed = testing::internal::GetCapturedStdout();
  // Sections follow the header without gaps: the first starts at 64, the second at 1064, the third
  // at 3064.
  std::uint64_t offset = 64;
  for (int i = 0; i < 11; ++i) {
    EXPECT_TRUE(equalsDdCut(dir.file(files[i]), dir.file("r.qlslam"), offset, sizes[i], dir.str())) << files[i];
    offset += sizes[i];
  }
  EXPECT_FALSE(fs::exists(dir.file("rtk_raw_data.txt")));
  EXPECT_NE(printed.find("> pre_blank_data_4_len_in_byte: 4359\n"), std::string::npos);  // 0x1107
  EXPECT_EQ(printed.find("flag_qldata_followed"), std::string::npos);
  EXPECT_EQ(printed.find("qldata_followed"), std::string::npos);
  EXPECT_NE(printed.find("basetime_info_start_byte: "), std::string::npos);
  EXPECT_EQ(printed.find("slam_status_yaml_start_byte"), std::string::npos);
  EXPECT_EQ(printed.find("rtkimu_data_start_byte"), std::string::npos);
  EXPECT_EQ(printed.find("can't open"), std::string::npos);

  // Undecodable: count 1; nothing written.
  rec[0] = 1;
  // A folder of its own, because dir already holds the files of the first decode and could not
  // show that nothing was written.
  fs::create_directories(dir.path / "out");
  writeBytes(dir.file("bad.qlslam"), rec);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(tool.decode("bad", dir.str(), dir.file("out")));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::is_empty(dir.path / "out"));
}
