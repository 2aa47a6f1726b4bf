// Splitting K7 recordings: the scrambled part list of the current layout and
// the binary header of the older layout.
#include "wembo_refine/k7_data_tool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "K7RecordingTestSupport.h"
#include "common/ByteOrder.h"
#include "common/ProductSettings.h"

namespace fs = std::filesystem;
using input_test::ScratchDir;
using k7_recording::current_layout;
using k7_recording::Part;
using k7_recording::scramble;

namespace {

// Binary mode keeps the bytes unchanged for comparison. A file that cannot be opened also yields
// an empty string, so a test that expects an empty part has to check separately that the file
// exists.
std::string read_all(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An existing file is truncated, which lets the table-driven tests reuse one recording name for
// case after case.
void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream out(fs::u8path(path), std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Builds repeatable content in which misplaced bytes show. The i / 7 term stretches the repeat
// length from 256 to 1792 bytes, which does not divide a 1048576-byte chunk. With seed 1, byte 0
// is 17 but byte 1048576 is 53, so writing the first chunk's start again in place of the remainder
// would be noticed.
std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + i / 7 + seed * 17) & 0xFF);
  return s;
}

// Runs f with standard output redirected and returns what it printed. Calls must not be nested,
// because gtest allows only one stdout capture at a time.
std::string capture_stdout_of(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(K7DataTool, CurrentLayoutExtractsEveryPartByteIdentical) {
  // The non-ASCII folder name makes the test depend on paths being treated as UTF-8 all the way
  // through.
  ScratchDir dir("录音_k7");
  const std::vector<Part> parts = {
      {"post_data.lidar.pcap", pattern(1048577, 1)},  // one full chunk and a 1-byte remainder
      {"imu_calibration.txt", ""},
      {"slam_status_log.yaml", "lidar_type: 4\n"},
      {"chunk.bin", pattern(1048576, 2)},  // exactly one chunk
  };
  const std::string rec = dir.file("survey.qlxslam");
  write_all(rec, current_layout(parts));
  fs::create_directories(dir.path() / "out");
  // extract_source_files gets the folder with its trailing slash, and the expected paths are
  // formed by appending the part name directly.
  const std::string out = dir.file("out") + "/";

  Qlslam_k7_data_tool tool;
  EXPECT_FALSE(tool.has_imu_calibration);
  std::int64_t result = 0;
  const std::string text = capture_stdout_of([&] { result = tool.extract_source_files(rec, out); });
  // 500 is the result for a recording split by the current layout, so it also tells that the older
  // layout was not used.
  EXPECT_EQ(result, 500);
  EXPECT_TRUE(tool.has_imu_calibration);
  EXPECT_NE(text.find(">>> read imu_calibration.txt \n\r"), std::string::npos);
  for (const auto& p : parts) {
    // Existence is checked first because imu_calibration.txt is empty here, and read_all would
    // return the same empty string for a missing file.
    ASSERT_TRUE(fs::exists(fs::u8path(out + p.name))) << p.name;
    // Comparing inside EXPECT_TRUE keeps a megabyte of binary data out of the failure message.
    EXPECT_TRUE(read_all(out + p.name) == p.bytes) << p.name;
  }
  EXPECT_EQ(tool.get_file_size(out + "post_data.lidar.pcap"), 1048577u);
  // A missing file reports size 0, the same as an empty one.
  EXPECT_EQ(tool.get_file_size(out + "missing"), 0u);
}

TEST(K7DataTool, PartNamesReachingOutsideTheOutputFolderAreSkipped) {
  ScratchDir dir;
  // The names go into double-quoted YAML, where a backslash is written "\\".
  const std::vector<Part> parts = {
      {"../escape.txt", "AAAA"},
      {"sub/inner.txt", "BB"},
      {"..\\\\win.txt", "C"},
      {"..", "DD"},
      {"/tmp/abs_k7_escape.txt", "E"},
      {"good.txt", "payload"},
  };
  const std::string rec = dir.file("r.qlxslam");
  write_all(rec, current_layout(parts));
  // The sub folder is created beforehand, so sub/inner.txt cannot be absent merely because its
  // folder did not exist.
  fs::create_directories(dir.path() / "out" / "sub");
  const std::string out = dir.file("out") + "/";

  Qlslam_k7_data_tool tool;
  std::int64_t result = 0;
  capture_stdout_of([&] { result = tool.extract_source_files(rec, out); });
  EXPECT_EQ(result, 500);
  // The skipped parts still take their room: good.txt holds its own bytes.
  EXPECT_EQ(read_all(out + "good.txt"), "payload");
  EXPECT_FALSE(fs::exists(dir.path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "sub" / "inner.txt"));
  EXPECT_FALSE(fs::exists("/tmp/abs_k7_escape.txt"));
  // Listing everything below the output folder also catches a part written under an unexpected
  // name, for example one with a backslash, which is an ordinary character in a Linux file name.
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir.path() / "out"))
    if (e.is_regular_file())
      names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"good.txt"});
  EXPECT_FALSE(tool.is_plain_part_name("..\\win.txt"));
  EXPECT_FALSE(tool.is_plain_part_name(""));
  EXPECT_FALSE(tool.is_plain_part_name("."));
  // Two dots within a longer name are harmless, so the check may not reject every name that merely
  // contains them.
  EXPECT_TRUE(tool.is_plain_part_name("a..b.txt"));
}

TEST(K7DataTool, CurrentLayoutHeaderErrors) {
  ScratchDir dir;
  const std::string out = dir.file("") + "/";
  {
    SCOPED_TRACE("missing recording: 51 and no file");
    Qlslam_k7_data_tool tool;
    std::int64_t result = 0;
    const std::string text =
        capture_stdout_of([&] { result = tool.extract_source_files(dir.file("none.qlxslam"), out); });
    EXPECT_EQ(result, 51);
    EXPECT_NE(text.find("> qlxslam file not exists\n"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  {
    SCOPED_TRACE("no file_size_list: key error, older layout");
    // The scrambled line's first four bytes are the older header's version.
    const std::string rec = dir.file("k.qlxslam");
    write_all(rec, current_layout({{"a.txt", "xyz"}}, "{file_list: [a.txt]}"));
    // The expected result depends on the scrambled bytes, so it is read back from the recording
    // rather than written as a constant. Read as a little-endian version, a value below 100 is
    // returned as it is; for anything else the test expects 50.
    const std::uint32_t v = ql::common::load_le<std::uint32_t>(read_all(rec).data());
    Qlslam_k7_data_tool tool;
    std::int64_t result = 0;
    const std::string text = capture_stdout_of([&] { result = tool.extract_source_files(rec, out); });
    EXPECT_NE(text.find("YAML key error.\n"), std::string::npos);
    EXPECT_EQ(result, v < 100 ? std::int64_t(v) : std::int64_t(50));
    EXPECT_FALSE(fs::exists(fs::u8path(out + "a.txt")));
  }
  {
    SCOPED_TRACE("not YAML: load error, older layout");
    const std::string rec = dir.file("y.qlxslam");
    write_all(rec, current_layout({}, "{file_list: [a, b"));
    Qlslam_k7_data_tool tool;
    // Only the two messages are checked here; the number returned after falling back is left open.
    const std::string text = capture_stdout_of([&] { tool.extract_source_files(rec, out); });
    EXPECT_NE(text.find("YAML::Load error: "), std::string::npos);
    EXPECT_NE(text.find(". run old decode rule.\n"), std::string::npos);
  }
  struct Case {
    const char* what;
    std::string yaml;
    std::string tail;
  };
  // These lists parse and have both keys, so the result is -1 and the older layout is not tried.
  // In the third case the two bytes of a.txt are present, yet the file must not appear: the lists
  // have to be checked before the first part is written.
  const Case damaged[] = {
      {"parts beyond the end of the file", "{file_list: [a.txt], file_size_list: [10]}", "short"},
      {"negative size", "{file_list: [a.txt], file_size_list: [-5]}", "abcde"},
      {"fewer sizes than names", "{file_list: [a.txt, b.txt], file_size_list: [2]}", "ab"},
      {"sizes not a sequence", "{file_list: [a.txt], file_size_list: {x: 1}}", "a"},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.what);
    const std::string rec = dir.file("d.qlxslam");
    // A recording is one scrambled line, a newline and then the part bytes, so the tail stands
    // directly where the first part begins.
    write_all(rec, scramble(c.yaml) + "\n" + c.tail);
    Qlslam_k7_data_tool tool;
    std::int64_t result = 0;
    capture_stdout_of([&] { result = tool.extract_source_files(rec, out); });
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(fs::exists(fs::u8path(out + "a.txt")));
  }
}

namespace {

// Output names of the older layout, indexed by the part's position in the header. The tests below
// rely on three positions: 5 is the camera configuration, 6 the IMU calibration and 8 the status
// log.
const char* const kOldNames[] = {"post_data.lidar.pcap", "post_data.avi", "video_timestamp_info.txt",
                                 "markinfo.txt", "post_data.rtk.txt", "camera_config.yaml",
                                 "imu_calibration.txt", "post_data.rtkimu.txt", "slam_status_log.yaml",
                                 "rtk_raw_data.txt", "MARK.txt"};

// An older-layout recording: the first header_bytes bytes of the binary
// header, then the parts back to back.
std::string old_layout(std::uint32_t version, std::size_t header_bytes, const std::vector<std::string>& parts) {
  // The version takes bytes 0 to 3 and the length of part k takes eight bytes from 8 + 8 * k, both
  // little-endian; the rest stays zero. The table has room for (328 - 8) / 8 = 40 lengths, and the
  // loop below does not check that limit.
  std::string h(328, '\0');
  for (int i = 0; i < 4; ++i)
    h[i] = static_cast<char>((version >> (8 * i)) & 0xFF);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::uint64_t len = parts[k].size();
    for (int i = 0; i < 8; ++i)
      h[8 + 8 * k + i] = static_cast<char>((len >> (8 * i)) & 0xFF);
  }
  // A header_bytes below 328 cuts off the end of the header, while the parts still follow at once.
  std::string out = h.substr(0, header_bytes);
  for (const auto& p : parts)
    out += p;
  return out;
}

// Every part gets a different length, from 9 bytes for part 0 to 20 for part 10, so a wrong offset
// or a swapped length changes the extracted text. Each part is also valid YAML, which the status
// part has to be.
std::vector<std::string> old_parts(std::size_t count) {
  std::vector<std::string> parts;
  for (std::size_t k = 0; k < count; ++k)
    parts.push_back("part" + std::to_string(k) + ": " + std::string(k + 1, 'v') + "\n");
  return parts;
}

}  // namespace

TEST(K7DataTool, OlderLayoutHeaderSizeByVersionAndExtension) {
  struct Case {
    std::uint32_t version;
    const char* extension;
    std::size_t header_bytes;
    std::size_t parts;
  };
  // Below version 400 the header is just 8 bytes plus 8 per part: 4 parts give 40 and 7 give 64.
  // From 400 on it is a fixed 328 bytes with 11 parts. For the .qlslam extension both versions
  // give 3 parts and 32 bytes, so there the extension decides.
  const Case cases[] = {
      {150, ".qlxslam", 40, 4},
      {250, ".qlxslam", 48, 5},
      {399, ".qlxslam", 64, 7},
      {400, ".qlxslam", 328, 11},
      {1000, ".qlxslam", 328, 11},
      {250, ".qlslam", 32, 3},
      {700, ".qlslam", 32, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + c.extension);
    ScratchDir dir;
    const auto parts = old_parts(c.parts);
    const std::string rec = dir.file(std::string("old") + c.extension);
    // The header announces every part; those beyond the version are ignored.
    std::string bytes = old_layout(c.version, 328, old_parts(11));
    // Keeps the version and the first c.parts lengths, then pads up to header_bytes. With 11 parts
    // that adds 328 - 8 - 88 = 232 zeros; in the other cases it adds none. The lengths still fit
    // the shorter part list, because old_parts gives part k the same text whatever the count.
    bytes = bytes.substr(0, 8 + 8 * c.parts) + std::string(c.header_bytes - 8 - 8 * c.parts, '\0');
    for (const auto& p : parts)
      bytes += p;
    write_all(rec, bytes);
    // decode_old_rule takes the folder without a trailing slash, unlike the calls to
    // extract_source_files.
    const std::string out = dir.file("out");
    fs::create_directories(fs::u8path(out));

    Qlslam_k7_data_tool tool;
    std::int64_t result = 0;
    const std::string text = capture_stdout_of([&] { result = tool.decode_old_rule(rec, out); });
    EXPECT_EQ(result, c.version);
    EXPECT_NE(text.find("full_lidar_pcap_data_name_path start byte: " + std::to_string(c.header_bytes) + "\r\n"),
              std::string::npos);
    for (std::size_t k = 0; k < 11; ++k) {
      const std::string path = out + "/" + kOldNames[k];
      if (k < c.parts)
        EXPECT_EQ(read_all(path), parts[k]) << kOldNames[k];
      else if (k == 8 && c.parts > 5)
        // A camera configuration without a status part stands in for it.
        EXPECT_EQ(read_all(path), parts[5]) << kOldNames[k];
      else
        EXPECT_FALSE(fs::exists(fs::u8path(path))) << kOldNames[k];
    }
    // The calibration is part 6, so it is present only when the version has at least seven parts.
    EXPECT_EQ(tool.has_imu_calibration, c.parts > 6);
  }
}

TEST(K7DataTool, OlderLayoutResultCodes) {
  ScratchDir dir;
  const std::string out = dir.file("out");
  fs::create_directories(fs::u8path(out));
  struct Case {
    const char* what;
    std::string bytes;
    std::int64_t result;
  };
  // The rows sit just outside what can be decoded. Version 99 is returned as it is, while 1001
  // gives 50. 31 bytes are one short of the smallest header, 32. Cutting at 330 leaves two of the
  // three bytes of "abc", which gives -1.
  const Case cases[] = {
      {"version 99", old_layout(99, 328, old_parts(3)), 99},
      {"version 1001", old_layout(1001, 328, old_parts(3)), 50},
      {"31 bytes", std::string(31, '\x90'), 50},
      {"parts beyond the end of the file", old_layout(400, 328, {"abc", "", ""}).substr(0, 330), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string rec = dir.file("c.qlxslam");
    write_all(rec, c.bytes);
    Qlslam_k7_data_tool tool;
    std::int64_t result = 0;
    // Going through extract_source_files shows that the codes of the older layout are passed on
    // once the current layout has been ruled out.
    capture_stdout_of([&] { result = tool.extract_source_files(rec, dir.file("out") + "/"); });
    EXPECT_EQ(result, c.result);
    // The folder must stay empty even for the cut recording, so no partial part may be left
    // behind.
    EXPECT_TRUE(fs::is_empty(fs::u8path(out)));
  }
}

TEST(K7DataTool, OlderLayoutStatusPart) {
  ScratchDir dir;
  const std::string out = dir.file("out");
  fs::create_directories(fs::u8path(out));
  {
    SCOPED_TRACE("camera configuration stands in for a missing status part");
    // All eleven parts are in the header but most have length zero. An empty status part therefore
    // counts as missing, just like one that the version does not have.
    std::vector<std::string> parts(11);
    parts[0] = "cap";
    parts[5] = "camera: {fx: 1.5}\n";
    const std::string rec = dir.file("cam.qlxslam");
    write_all(rec, old_layout(420, 328, parts));
    Qlslam_k7_data_tool tool;
    std::int64_t result = 0;
    capture_stdout_of([&] { result = tool.decode_old_rule(rec, out); });
    EXPECT_EQ(result, 420);
    EXPECT_EQ(read_all(out + "/camera_config.yaml"), parts[5]);
    EXPECT_EQ(read_all(out + "/slam_status_log.yaml"), parts[5]);
  }
  {
    SCOPED_TRACE("status part that is not YAML");
    std::vector<std::string> parts(11);
    // The unclosed list makes the YAML parser fail. The status part is not empty, so this is a
    // broken file and not a missing one.
    parts[8] = "motor: [1, 2\n";
    const std::string rec = dir.file("bad.qlxslam");
    write_all(rec, old_layout(500, 328, parts));
    Qlslam_k7_data_tool tool;
    std::int64_t result = 0;
    const std::string text = capture_stdout_of([&] { result = tool.decode_old_rule(rec, out); });
    EXPECT_EQ(result, -1);
    // The second search starts at the position of the first match, so the file name has to come
    // after the error text and not merely somewhere in the output.
    const auto at = text.find("> Load slam status file error for data broken\r\n> ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(text.find("slam_status_log.yaml\r\n> ", at), std::string::npos);
    // Parts extracted so far stay.
    EXPECT_TRUE(fs::exists(fs::u8path(out + "/post_data.lidar.pcap")));
  }
}
