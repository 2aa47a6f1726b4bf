// The recording packagers against the project's own splitters: every part
// comes back byte for byte, and a packaging that cannot succeed says so and
// leaves no recording behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "TestFolder.h"
#include "common/ProductSettings.h"
#include "ht_zephrin/HtZephrin.h"
#include "ql_fileworker_wembo/Qlslam_data_tool.h"
#include "survey_synth/RecordingPackager.h"

namespace {

namespace fs = std::filesystem;
using survey_test::readBytes;
using survey_test::TestFolder;
using survey_test::writeBytes;

using survey_test::pattern;

// Packs seven sections and takes them apart with the project's decoder. The sizes all differ, so
// two sections that changed places would be noticed.
TEST(RecordingPackager, QlslamSplitsBackIntoItsSections) {
  TestFolder dir;
  fs::create_directories(dir.path() / "src");
  fs::create_directories(dir.path() / "out");
  // The names are those the decoder gives its output files. The first size is 1 MiB plus one byte,
  // so copying in blocks of a power of two up to that size leaves a remainder.
  const struct {
    const char* name;
    std::size_t size;
  } parts[] = {{"post_data.lidar.pcap", 1048577}, {"post_data.imudata.txt", 4000}, {"post_data.rtk.txt", 300}, {"correction.csv", 200}, {"markinfo.txt", 40}, {"loop_markinfo.txt", 5000}, {"slam_status_log.yaml", 60}};
  ql::survey::QlslamSections s;
  // Has to stay in the same order as parts, because the loop pairs the two by index. A new section
  // needs an entry in both and a higher loop limit.
  std::string* fields[] = {&s.lidar_pcap, &s.imu_text, &s.gnss_text, &s.correction_csv,
                           &s.markinfo, &s.loop_markinfo, &s.status_yaml};
  for (int i = 0; i < 7; ++i) {
    writeBytes(dir.path() / "src" / parts[i].name, pattern(parts[i].size, i));
    *fields[i] = (dir.path() / "src" / parts[i].name).u8string();
  }
  std::string error;
  ASSERT_TRUE(ql::survey::writeQlslam(dir.str("rec.qlslam"), s, &error)) << error;

  ql::fileworker_wembo::Qlslam_data_tool tool;
  // Takes the recording's name without its extension, then the folder it lies in and the folder
  // for the output.
  ASSERT_TRUE(tool.decode("rec", dir.str(), dir.str("out")));
  EXPECT_EQ(tool.header().source_data_num, 7u);
  for (const auto& p : parts) EXPECT_EQ(readBytes(dir.path() / "out" / p.name), readBytes(dir.path() / "src" / p.name)) << p.name;
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "basetime.txt"));
}

// Stores four parts by kind and decodes them as the SLAM run does. The sources carry a src_
// prefix, so the output names have to come from the kind and cannot be taken over from the input
// files.
TEST(RecordingPackager, DeviceDataFileDecodesForTheSlamRun) {
  TestFolder dir;
  const std::pair<const char*, const char*> kinds[] = {{"hesai_lidar_data", "post_data.lidar.pcap"},
                                                       {"imu_raw", "post_data.imudata.txt"},
                                                       {"motor_raw_data", "loop_markinfo.txt"},
                                                       {"slam_status_log", "slam_status_log.yaml"}};
  ql::survey::NamedParts parts;
  int salt = 0;
  for (const auto& [kind, name] : kinds) {
    writeBytes(dir.path() / (std::string("src_") + name), pattern(3000 + salt * 100, salt));
    parts.emplace_back(kind, (dir.path() / (std::string("src_") + name)).u8string());
    ++salt;
  }
  std::string error;
  ASSERT_TRUE(ql::survey::writeDeviceDataFile(dir.str("rec.qlxslam"), "M4", "SN1", parts, &error)) << error;
  HtZephrin file(dir.path() / "rec.qlxslam", HT_ZEPHRIN_OPEN_READ, dir.path() / "out", nullptr);
  ASSERT_TRUE(file.opened);
  // The return value is the number of parts written, one for each entry of kinds.
  EXPECT_EQ(file.decode_for_slam(dir.path() / "out"), 4);
  file.close();
  for (const auto& [kind, name] : kinds)
    EXPECT_EQ(readBytes(dir.path() / "out" / name), readBytes(dir.path() / (std::string("src_") + name))) << kind;
}

// Each call fails for a different reason, and no file may remain under the name asked for.
TEST(RecordingPackager, FailuresLeaveNoRecording) {
  TestFolder dir;
  writeBytes(dir.path() / "a.txt", "abc");
  std::string error;

  ql::survey::QlslamSections s;
  // The first section is readable and the second is not, so the writer meets the failure with a
  // usable section already given.
  s.lidar_pcap = dir.str("a.txt");
  s.imu_text = dir.str("missing.txt");
  EXPECT_FALSE(ql::survey::writeQlslam(dir.str("r.qlslam"), s, &error));
  EXPECT_NE(error.find("missing.txt"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "r.qlslam"));

  // A status section beyond its 16-bit header field.
  writeBytes(dir.path() / "big.yaml", std::string(70000, 'a'));
  // Now a readable file, which leaves the status section as the only reason to fail: 70000 bytes
  // against a 16-bit maximum of 65535.
  s.imu_text = dir.str("a.txt");
  s.status_yaml = dir.str("big.yaml");
  EXPECT_FALSE(ql::survey::writeQlslam(dir.str("r.qlslam"), s, &error));
  EXPECT_FALSE(fs::exists(dir.path() / "r.qlslam"));

  EXPECT_FALSE(ql::survey::writeQlxslam(dir.str("r.qlxslam"), {{"a", dir.str("missing.txt")}}, &error));
  // The file can be read here; it is the kind that is unknown.
  EXPECT_FALSE(ql::survey::writeDeviceDataFile(dir.str("r.db"), "M4", "SN", {{"no_such_kind", dir.str("a.txt")}}, &error));
  EXPECT_FALSE(fs::exists(dir.path() / "r.qlxslam"));
  EXPECT_FALSE(fs::exists(dir.path() / "r.db"));

  // A header table whose first entry turns the header's "{" into a line feed
  // would make the recording unreadable: refused.
  ::setenv("QLX_QLXSLAM_HEADER_TABLE", "0x71,0xB3,0xC5,0xD7,0xA1,0xF2,0x8C", 1);
  // The outcome is kept and checked only after the variable is removed, so the table cannot reach
  // other tests in the same process.
  const bool written = ql::survey::writeQlxslam(dir.str("r.qlxslam"), {{"a", dir.str("a.txt")}}, &error);
  ::unsetenv("QLX_QLXSLAM_HEADER_TABLE");
  EXPECT_FALSE(written);
  EXPECT_NE(error.find("line feed"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "r.qlxslam"));
}

}  // namespace
