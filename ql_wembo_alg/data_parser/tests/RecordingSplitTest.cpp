/*
 * Checks that decode cuts a recording into the right part files and that encode builds a recording
 * decode can take apart again. A recording is a 64-byte header, up to eleven sections laid end to
 * end, and optional typed records behind them. The tests assemble one in memory, write it to a
 * temporary folder, decode it and compare the part files with byte ranges of the recording.
 * Offsets follow from the section lengths in the header, so the tests add them up independently.
 * Failing input is checked for what it leaves on disk as well as for the return value.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "common/ByteOrder.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_fileworker_wembo/Qlslam_data_tool.h"

using namespace test_support;
using ql::fileworker_wembo::Qlslam_data_tool;
using ql::fileworker_wembo::Qlslam_header_info;
using ql::fileworker_wembo::to_backslash_path;
namespace fs = std::filesystem;

namespace {

// The order is that of the sections in the recording: index i here belongs to
// Recording::sections[i], and the running offset in the tests relies on it.
const std::array<const char*, 11> kSectionFiles = {
    "post_data.lidar.pcap", "post_data.imudata.txt", "post_data.rtk.txt", "imu_origin_log.txt",
    "correction.csv", "markinfo.txt", "loop_markinfo.txt", "basetime.txt",
    "slam_status_log.yaml", "video_timestamp_info.txt", "post_data.rtkimu.txt"};

// A fixed seed gives the same bytes in every run. Zero bytes and line ends can occur among them,
// so a copy that treats a section as text would show up.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::string le64(std::uint64_t v) { return ql::common::le_bytes(v); }

// A generic container record, laid out by hand.
std::string record(std::uint64_t type, const std::string& payload) {
  // The first field counts the whole record including its three 8-byte fields. For the payload
  // "raw" the fields are 27, the type and 3, followed by the three bytes.
  return le64(payload.size() + 24) + le64(type) + le64(payload.size()) + payload;
}

// Holds a recording in editable pieces. Change sections, count or flags first and call bytes()
// last, since the lengths are taken from the sections at that moment.
struct Recording {
  Qlslam_header_info header;
  std::array<std::string, 11> sections;
  std::string tail;  // bytes after the last section

  // Header lengths from the sections; the caller sets count and flags.
  std::string bytes() {
    std::uint64_t* l64[] = {&header.lidar_data_len_in_byte, &header.imu_data_len_in_byte};
    *l64[0] = sections[0].size();
    *l64[1] = sections[1].size();
    header.gnss_data_len_in_byte = static_cast<std::uint32_t>(sections[2].size());
    header.imu_origin_log_len_in_byte = static_cast<std::uint32_t>(sections[3].size());
    header.correction_file_data_len_in_byte = sections[4].size();
    header.markinfo_len_in_byte = static_cast<std::uint32_t>(sections[5].size());
    header.loop_mark_info_len_in_byte = static_cast<std::uint32_t>(sections[6].size());
    header.basetime_info_len_in_byte = static_cast<std::uint32_t>(sections[7].size());
    // This length field has 16 bits, so the section has to stay below 65536 bytes for its length
    // to survive the cast.
    header.slam_status_yaml_len_in_byte = static_cast<std::uint16_t>(sections[8].size());
    header.video_timestamp_info_len_in_byte = static_cast<std::uint32_t>(sections[9].size());
    header.rtkimu_data_len_in_byte = static_cast<std::uint32_t>(sections[10].size());
    // Serialised after all lengths are set; an earlier call would store stale ones.
    const auto h = header.to_bytes();
    std::string out(h.begin(), h.end());
    // An empty section adds no bytes, so the following one moves up into its place.
    for (const auto& s : sections) out += s;
    return out + tail;
  }
};

Recording fullRecording() {
  Recording r;
  r.header.source_data_num = 11;
  r.header.pre_blank_data_4_len_in_byte = 7;  // shows in the header text, moves nothing
  // The first two sizes are 1 MiB plus one byte and exactly 1 MiB. Copying in power-of-two blocks
  // up to that size thus meets both a one-byte remainder and none.
  const std::size_t sizes[] = {1048577, 1048576, 700, 333, 0, 50, 40, 30, 20, 10, 90};
  // Each section gets its own seed, so swapped sections cannot compare equal.
  for (int i = 0; i < 11; ++i) r.sections[i] = randomBytes(sizes[i], 100 + i);
  // Replaces the empty section 4 with a readable table of 43 bytes; bytes() takes the length from
  // this text, not from `sizes`.
  r.sections[4] = "Channel,Elevation,Azimuth\r\n1,15,0\r\n2,13,0\r\n";
  return r;
}

}  // namespace

TEST(RecordingSplit, SectionsEqualDdCutsAndLastRawRtkRecordWins) {
  TempDir dir("split");
  Recording r = fullRecording();
  r.header.flag_qldata_followed = 0x11;
  // Records of other types stand before and between the two of type 11, so the search has to step
  // over them by their lengths. The later type 11 record replaces the earlier one.
  r.tail = record(4, "loop mark record") + record(11, "first raw rtk\r\n") + record(3, "rtk") +
           record(11, "second raw rtk\r\n");
  writeBytes(dir.file("survey.qlslam"), r.bytes());
  // Non-ASCII output folder, given with doubled and trailing separators.
  const std::string out = dir.str() + "/输出";
  fs::create_directories(fs::u8path(out));

  Qlslam_data_tool tool;
  testing::internal::CaptureStdout();
  const bool ok = tool.decode("survey", dir.str(), dir.str() + "//输出//");
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << printed;

  // The first section starts right behind the 64-byte header.
  std::uint64_t offset = 64;
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(kSectionFiles[i]);
    const std::string file = out + "/" + kSectionFiles[i];
    if (r.sections[i].empty()) {
      EXPECT_FALSE(fs::exists(fs::u8path(file)));
      continue;
    }
    EXPECT_TRUE(equalsDdCut(file, dir.file("survey.qlslam"), offset, r.sections[i].size(), dir.str()));
    // After the last section this is the offset of the first record, which the printed text is
    // compared with below.
    offset += r.sections[i].size();
  }
  EXPECT_EQ(readBytes(out + "/rtk_raw_data.txt"), "second raw rtk\r\n");
  EXPECT_NE(printed.find("> qldata_followed_start_byte: " + std::to_string(offset) + "\n"), std::string::npos);
  EXPECT_NE(printed.find("> qldata_followed decode finish\r\n"), std::string::npos);
  EXPECT_NE(printed.find("> pre_blank_data_4_len_in_byte: 7\n"), std::string::npos);
  // The header text shows 1 although the stored byte is 0x11.
  EXPECT_NE(printed.find("> flag_qldata_followed: 1\n"), std::string::npos);
  // 64 header bytes plus 1048577 LiDAR bytes give 1048641.
  EXPECT_NE(printed.find("imu_data_start_byte: 1048641\n"), std::string::npos);
  EXPECT_NE(printed.find("[QLSLAM] qlslam file path: " + dir.str() + "/survey.qlslam\n"), std::string::npos);
  // No temporary ".part" file may remain after a successful decode.
  for (const auto& e : fs::directory_iterator(fs::u8path(out))) EXPECT_NE(e.path().extension(), ".part");
  // For a readable recording the return value is the section count from the header; for a missing
  // one it is 0, as a later test checks.
  EXPECT_EQ(tool.data_correction("survey", dir.str(), out), 11);
}

// Raw RTK output needs both the flag value 0x11 and bytes behind the sections. Either one alone
// still decodes successfully but gives no rtk_raw_data.txt and no lines about following data.
TEST(RecordingSplit, FlagAndEmptySectionCases) {
  struct Case {
    const char* name;
    std::uint8_t flag;
    bool with_records;
    bool expect_rtk_raw;
    bool expect_followed_lines;
  };
  const Case cases[] = {
      {"0x11 without bytes after the sections", 0x11, false, false, false},
      {"0x01 with records after the sections", 0x01, true, false, false},
      {"0x11 with records", 0x11, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("flag");
    Recording r = fullRecording();
    r.sections[2].clear();  // no GNSS section: the raw IMU log follows the IMU text
    r.header.flag_qldata_followed = c.flag;
    // Without records the tail stays empty and the recording ends with its last section.
    if (c.with_records) r.tail = record(11, "raw");
    writeBytes(dir.file("a.qlslam"), r.bytes());
    Qlslam_data_tool tool;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(tool.decode("a", dir.str(), dir.str()));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fs::exists(dir.file("rtk_raw_data.txt")), c.expect_rtk_raw);
    // Comparing with the expected bool tests for presence in one case and for absence in the
    // others.
    EXPECT_EQ(printed.find("qldata_followed_start_byte") != std::string::npos, c.expect_followed_lines);
    EXPECT_FALSE(fs::exists(dir.file("post_data.rtk.txt")));
    EXPECT_EQ(printed.find("gnss_data_start_byte"), std::string::npos);
    // With the GNSS section empty the raw IMU log begins at 64 + 1048577 + 1048576 = 2097217, and
    // neither a file nor a start offset stands for the missing section.
    EXPECT_TRUE(equalsDdCut(dir.file("imu_origin_log.txt"), dir.file("a.qlslam"), 64 + 1048577 + 1048576, 333,
                            dir.str()));
  }
}

// A count of 0 or 1 is refused even when both main sections are there, and a count of 5 does not
// help when the LiDAR or the IMU section is empty.
TEST(RecordingSplit, UndecodableHeadersWriteNothing) {
  struct Case {
    const char* name;
    std::uint32_t count;
    bool lidar, imu;
  };
  const Case cases[] = {{"count 0", 0, true, true},
                        {"count 1", 1, true, true},
                        {"no LiDAR section", 5, false, true},
                        {"no IMU section", 5, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("bad");
    Recording r = fullRecording();
    // bytes() leaves the count alone, so this deliberately mismatched value reaches the file.
    r.header.source_data_num = c.count;
    if (!c.lidar) r.sections[0].clear();
    if (!c.imu) r.sections[1].clear();
    writeBytes(dir.file("b.qlslam"), r.bytes());
    fs::create_directories(dir.path / "out");
    Qlslam_data_tool tool;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(tool.decode("b", dir.str(), dir.file("out")));
    testing::internal::GetCapturedStdout();
    // The output folder is separate from the recording's, so any entry in it would come from the
    // failed decode.
    EXPECT_TRUE(fs::is_empty(dir.path / "out"));
  }
  TempDir dir("missing");
  Qlslam_data_tool tool;
  testing::internal::CaptureStdout();
  // A recording that cannot be opened gives 0 here and false from decode, and nothing is created
  // in the folder.
  EXPECT_EQ(tool.data_correction("none", dir.str(), dir.str()), 0);
  EXPECT_FALSE(tool.decode("none", dir.str(), dir.str()));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("> can't open " + dir.str() + "/none.qlslam\r\n"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(RecordingSplit, TruncatedRecordingKeepsCompleteSectionsOnly) {
  TempDir dir("cut");
  Recording r = fullRecording();
  std::string bytes = r.bytes();
  // The header still announces 1048576 IMU bytes while 5000 remain, so decode can notice the
  // shortage only by its reads or the file size.
  bytes.resize(64 + 1048577 + 5000);  // ends inside the IMU section
  writeBytes(dir.file("c.qlslam"), bytes);
  Qlslam_data_tool tool;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(tool.decode("c", dir.str(), dir.str()));
  testing::internal::GetCapturedStdout();
  // The LiDAR section was complete before the cut, so its part file stays although decode returns
  // false.
  EXPECT_TRUE(equalsDdCut(dir.file("post_data.lidar.pcap"), dir.file("c.qlslam"), 64, 1048577, dir.str()));
  // The incomplete section leaves neither its final name nor its temporary one, and the section
  // after it is not started.
  EXPECT_FALSE(fs::exists(dir.file("post_data.imudata.txt")));
  EXPECT_FALSE(fs::exists(dir.file("post_data.imudata.txt.part")));
  EXPECT_FALSE(fs::exists(dir.file("imu_origin_log.txt")));
}

TEST(RecordingSplit, EncodeThenDecodeRoundTrips) {
  TempDir dir("enc");
  const std::string lidar = randomBytes(1048576 + 3, 1), imu = randomBytes(4096, 2),
                    corr = "Channel,Elevation,Azimuth\r\n1,15,0\r\n";
  fs::create_directories(dir.path / "src");
  fs::create_directories(dir.path / "rec");
  fs::create_directories(dir.path / "out");
  writeBytes(dir.file("src/job.lidar.pcap"), lidar);
  writeBytes(dir.file("src/job.imudata.txt"), imu);

  Qlslam_data_tool tool;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(tool.encode("job", dir.file("src"), dir.file("rec")));  // no correction table yet
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("> Qlslam_data_tool::encode fail, miss correction file data!\n"), std::string::npos);
  // A refused encode must not leave a recording behind.
  EXPECT_FALSE(fs::exists(dir.file("rec/job.qlslam")));

  writeBytes(dir.file("src/correction.csv"), corr);
  testing::internal::CaptureStdout();
  // The source folder ends in a backslash here, which has to work as a separator.
  EXPECT_TRUE(tool.encode("job", dir.file("src") + "\\", dir.file("rec")));
  printed = testing::internal::GetCapturedStdout();
  // The table has 35 bytes: 27 for the heading line and 8 for the single row, line ends included.
  EXPECT_NE(printed.find("> file_byte_len: 35\n\r"), std::string::npos);

  const std::string rec = readBytes(dir.file("rec/job.qlslam"));
  ASSERT_EQ(rec.size(), 64 + lidar.size() + imu.size() + corr.size());
  // The count is 3, for LiDAR, IMU and correction table, stored lowest byte first. The explicit
  // length 4 keeps the zero bytes in the expected string.
  EXPECT_EQ(rec.substr(0, 4), std::string("\x03\0\0\0", 4));
  // Both ends of the range are included. Bytes 8 to 23 and 32 to 39 lie outside the ranges tested
  // below.
  auto zero = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i <= to; ++i)
      if (rec[i] != 0) return false;
    return true;
  };
  EXPECT_TRUE(zero(4, 7));
  EXPECT_TRUE(zero(24, 31));
  EXPECT_TRUE(zero(40, 63));
  // The three sections follow the header in this order without padding.
  EXPECT_EQ(rec.substr(64), lidar + imu + corr);

  testing::internal::CaptureStdout();
  ASSERT_TRUE(tool.decode("job", dir.file("rec"), dir.file("out")));
  testing::internal::GetCapturedStdout();
  // Decoded parts get fixed names, so "job" does not reappear in them; the content has to match
  // byte for byte.
  EXPECT_EQ(readBytes(dir.file("out/post_data.lidar.pcap")), lidar);
  EXPECT_EQ(readBytes(dir.file("out/post_data.imudata.txt")), imu);
  EXPECT_EQ(readBytes(dir.file("out/correction.csv")), corr);

  // A fresh tool assigned over a used one forgets its header.
  tool = Qlslam_data_tool();
  EXPECT_EQ(tool.header().source_data_num, 0u);
  EXPECT_EQ(tool.header().lidar_data_len_in_byte, 0u);
}

// Despite the function's name the results use forward slashes. Runs of either separator shrink to
// one, including a leading pair, so a network prefix becomes a single slash. One trailing
// separator is kept, and relative or empty paths stay so.
TEST(RecordingSplit, PathSpellingsGiveTheSamePaths) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {{"/data//out/", "/data/out/"},
                        {"\\data\\out", "/data/out"},
                        {"\\\\server\\share//x", "/server/share/x"},
                        {"rel/a\\\\\\b", "rel/a/b"},
                        {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(to_backslash_path(c.in), c.out) << c.in;

  TempDir dir("paths");
  Recording r = fullRecording();
  writeBytes(dir.file("p.qlslam"), r.bytes());
  fs::create_directories(dir.path / "out");
  Qlslam_data_tool tool;
  testing::internal::CaptureStdout();
  // The same spellings go through decode: two backslashes after the input folder, and a doubled
  // slash after the output folder.
  ASSERT_TRUE(tool.decode("p", dir.str() + "\\\\", dir.str() + "/out//"));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(readBytes(dir.file("out/post_data.imudata.txt")), r.sections[1]);
}
