// Status-file extraction from generated .qlxslam recordings of the three
// header generations.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "common/ProductSettings.h"
#include "qldata_codec/Rtk_calib_param_tool.h"

namespace {

using qltest::patternBytes;
using qltest::readFile;
using qltest::ScratchDir;
using qltest::writeFile;
namespace fs = std::filesystem;

// The scramble written independently of the library: byte i XOR the low byte
// of entry i mod 7.
std::string scramble(std::string text) {
  const auto table = ql::common::qlxslamHeaderTable();
  // XOR with the same byte twice restores the original, so this one function produces exactly what
  // the reader has to undo. The mask matters because the table entries are wider than a byte.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(text[i] ^ (table[i % 7] & 0xFF));
  return text;
}

// Position in the vector is what links name, size and bytes: a part starts at the sum of the sizes
// before it, counted from the byte after the header's line feed.
struct Part {
  std::string name;
  std::string bytes;
};

// A current-layout recording: the scrambled one-line YAML header listing the
// parts (padded with a key of its own to `header_len` bytes when given), a
// line feed, then the parts back to back. `listed_sizes` replaces the sizes
// written into the header when not empty.
std::string recording(const std::vector<Part>& parts, std::size_t header_len = 0,
                      const std::string& listed_sizes = "") {
  std::string names = "[", sizes = "[";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    names += (i ? ", " : "") + parts[i].name;
    sizes += (i ? ", " : "") + std::to_string(parts[i].bytes.size());
  }
  names += "]";
  sizes += "]";
  // The two lists are matched by index. Parts imu.txt and rtk.txt of three bytes each give
  // {file_list: [imu.txt, rtk.txt], file_size_list: [3, 3]}.
  std::string header = "{file_list: " + names + ", file_size_list: " + (listed_sizes.empty() ? sizes : listed_sizes);
  // The requested length includes the closing brace but not the line feed. For the 120-byte header
  // used below, the text up to and including "pad: " takes 76 bytes, so 43 fill characters and the
  // brace complete it.
  if (header_len) {
    header += ", pad: ";
    // The subtraction on the next line is unsigned and would wrap to a huge count if the header
    // were already too long.
    EXPECT_LE(header.size() + 1, header_len);
    header += std::string(header_len - header.size() - 1, 'x');
  }
  header += "}";
  // Just the header is scrambled; the line feed and the parts are stored as they are.
  std::string file = scramble(header) + "\n";
  for (const auto& p : parts) file += p.bytes;
  return file;
}

// Writes the value lowest byte first whatever the byte order of the host, so 400 as 32 bits
// becomes 90 01 00 00 in hex. There is no bounds check: the string must already reach offset plus
// the size of T. The type is named at each call because it sets how many bytes are overwritten.
template <typename T>
void put(std::string& bytes, std::size_t offset, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

TEST(Rtk_calib_param_tool_recording, HeaderScrambleUsesLowByteOfEachEntryAndIsItsOwnInverse) {
  Rtk_calib_param_tool tool;
  // The last entry does not fit in a byte: 0x41 XOR 0xFF gives 0xBE, which shows that the upper
  // bits of 0x1FF are dropped.
  const std::array<std::int32_t, 7> table{1, 2, 3, 4, 5, 6, 0x1FF};
  // Nine characters run two past the table, so the last two must use entries 0 and 1 again and
  // repeat 0x40 and 0x43.
  std::string text = "AAAAAAAAA";
  tool.decode_header(text, table);
  EXPECT_EQ(text, std::string("\x40\x43\x42\x45\x44\x47\xBE\x40\x43"));
  tool.decode_header(text, table);
  EXPECT_EQ(text, "AAAAAAAAA");
}

TEST(Rtk_calib_param_tool_recording, ExtractsStatusPartPlacedByHeaderLine) {
  ScratchDir dir;
  const std::string status = "product_type: k7\nwork_mode: hand\n";
  const std::string file = recording({{"slam_status_log.yaml", status}, {"imu.txt", patternBytes(77, 1)}}, 120);
  ASSERT_EQ(file[120], '\n');  // a 120-byte header line puts part 0 at byte 121
  writeFile(dir / "rec.qlxslam", file);
  Rtk_calib_param_tool tool;
  EXPECT_TRUE(tool.get_slam_status_yaml_from_qlxslam_data(dir.w("out.yaml"), dir.w("rec.qlxslam")));
  // Comparing with a slice of the recording checks the computed start, byte 121; the next line
  // checks that the slice is the status text itself.
  EXPECT_EQ(readFile(dir / "out.yaml"), file.substr(121, status.size()));
  EXPECT_EQ(readFile(dir / "out.yaml"), status);
}

// Counted from the end of the header line, the empty status part sits at 1000, rtk.txt fills 1000
// to 1032, and the wanted part starts at 1033. Using the start of the first matching name would
// copy rtk.txt bytes instead, and the part holding "later" must not replace the result.
TEST(Rtk_calib_param_tool_recording, DuplicateNameTakesFirstNonEmptyPartFromItsOwnStart) {
  ScratchDir dir;
  const std::string status = patternBytes(900, 7);
  writeFile(dir / "rec.qlxslam", recording({{"lidar.pcap", patternBytes(1000, 2)},
                                            {"slam_status_log.yaml", ""},
                                            {"rtk.txt", patternBytes(33, 3)},
                                            {"slam_status_log.yaml", status},
                                            {"slam_status_log.yaml", "later"}}));
  Rtk_calib_param_tool tool;
  EXPECT_TRUE(tool.get_slam_status_yaml_from_qlxslam_data(dir.w("out.yaml"), dir.w("rec.qlxslam")));
  EXPECT_EQ(readFile(dir / "out.yaml"), status);
}

TEST(Rtk_calib_param_tool_recording, RecordingWithoutStatusPartLeavesOutputUntouched) {
  ScratchDir dir;
  // Existing content makes a stray write visible: opening the output before the part is known to
  // be complete would already empty it.
  writeFile(dir / "out.yaml", "keep me");
  struct Case {
    const char* what;
    std::string file;
  };
  // In the third row the status part has 5 bytes where the header promises 500. In the last row
  // the first size is the largest 64-bit value, so a plain sum of offsets would wrap round to a
  // small position inside the file; the reader has to refuse it.
  const Case cases[] = {
      {"no status part", recording({{"imu.txt", "abc"}, {"rtk.txt", "def"}})},
      // The status part has no size: it cannot be placed.
      {"sizes shorter than names", recording({{"imu.txt", "abc"}, {"slam_status_log.yaml", "x: 1\n"}}, 0, "[3]")},
      // The header promises more than the recording holds.
      {"status part cut short", recording({{"imu.txt", "abc"}, {"slam_status_log.yaml", "x: 1\n"}}, 0, "[3, 500]")},
      {"status part beyond the end", recording({{"imu.txt", "abc"}, {"slam_status_log.yaml", "x"}}, 0,
                                               "[18446744073709551615, 1]")},
  };
  for (const auto& c : cases) {
    writeFile(dir / "rec.qlxslam", c.file);
    Rtk_calib_param_tool tool;
    EXPECT_FALSE(tool.get_slam_status_yaml_from_qlxslam_data(dir.w("out.yaml"), dir.w("rec.qlxslam"))) << c.what;
    EXPECT_EQ(readFile(dir / "out.yaml"), "keep me") << c.what;
  }
  Rtk_calib_param_tool tool;
  EXPECT_FALSE(tool.get_slam_status_yaml_from_qlxslam_data(dir.w("out.yaml"), dir.w("missing.qlxslam")));
  EXPECT_FALSE(tool.get_slam_status_yaml_from_qlxslam_data(dir.w("out.yaml"), dir.w()));  // a folder
  EXPECT_EQ(readFile(dir / "out.yaml"), "keep me");
  // The two entries are out.yaml and rec.qlxslam; a temporary file left behind by a refused
  // extraction would make three.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // no leftovers
}

// The part lists of the header in forms the reader cannot convert. The same
// headers make the K7 splitter give up on the recording.
std::string headerOnly(const std::string& header) { return scramble(header) + "\n" + "x: 1\n"; }

// The five bytes after the header match the size 5 used in most rows, so it is the form of the
// lists, not a lack of data, that stops the extraction.
TEST(Rtk_calib_param_tool_recording, PartListsOfTheWrongFormAnswerFalse) {
  ScratchDir dir;
  writeFile(dir / "out.yaml", "keep me");
  struct Case {
    const char* what;
    std::string header;
  };
  const Case cases[] = {
      {"names a map", "{file_list: {a: slam_status_log.yaml}, file_size_list: [5]}"},
      {"names a scalar", "{file_list: slam_status_log.yaml, file_size_list: [5]}"},
      {"names empty", "{file_list: , file_size_list: [5]}"},
      {"name a list", "{file_list: [[slam_status_log.yaml]], file_size_list: [5]}"},
      {"sizes a map", "{file_list: [slam_status_log.yaml], file_size_list: {a: 5}}"},
      {"sizes a scalar", "{file_list: [slam_status_log.yaml], file_size_list: 5}"},
      {"size a word", "{file_list: [slam_status_log.yaml], file_size_list: [one]}"},
      {"size a list", "{file_list: [slam_status_log.yaml], file_size_list: [[5]]}"},
      {"size a fraction", "{file_list: [slam_status_log.yaml], file_size_list: [2.5]}"},
  };
  for (const auto& c : cases) {
    writeFile(dir / "rec.qlxslam", headerOnly(c.header));
    Rtk_calib_param_tool tool;
    // The reason for the refusal goes to standard output, so it has to be captured around the
    // call. One capture can be active at a time, hence the matching read before the next row.
    testing::internal::CaptureStdout();
    // Starts as true so that a call that throws before assigning also fails the check for false.
    bool extracted = true;
    EXPECT_NO_THROW(extracted = tool.get_slam_status_yaml_from_qlxslam_data(dir.w("out.yaml"), dir.w("rec.qlxslam")))
        << c.what;
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(extracted) << c.what;
    // The message separates this refusal from the plain false of a recording that has no status
    // part.
    EXPECT_NE(printed.find("> part list error: "), std::string::npos) << c.what;
    EXPECT_EQ(readFile(dir / "out.yaml"), "keep me") << c.what;
  }
}

// Unlike the malformed lists above, a negative size is not turned into false: the conversion error
// reaches the caller. It belongs to imu.txt, so the sizes of parts other than the status part
// matter too.
TEST(Rtk_calib_param_tool_recording, NegativeSizeThrowsTheConversionError) {
  ScratchDir dir;
  writeFile(dir / "rec.qlxslam", headerOnly("{file_list: [imu.txt, slam_status_log.yaml], file_size_list: [-3, 5]}"));
  Rtk_calib_param_tool tool;
  testing::internal::CaptureStdout();
  EXPECT_THROW(tool.get_slam_status_yaml_from_qlxslam_data(dir.w("out.yaml"), dir.w("rec.qlxslam")),
               YAML::BadConversion);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(dir / "out.yaml"));
}

TEST(Rtk_calib_param_tool_recording, QlslamHeaderRecordingsUseStatusSection) {
  ScratchDir dir;
  // 64-byte header: lengths of LiDAR, IMU, GNSS, raw IMU log, correction,
  // marks, loop marks, base time, then the 16-bit status length.
  std::string header(64, '\0');
  // The leading 32-bit number selects the layout: 2 leads to this 64-byte header, while the next
  // test uses 250 and 400.
  put<std::uint32_t>(header, 0, 2);
  // Each pair is an offset and a length. The lengths add up to 535, which places the status
  // section at byte 64 + 535 = 599.
  const std::vector<std::pair<std::size_t, std::uint32_t>> fields = {{8, 300}, {16, 200}, {24, 7}, {28, 3}, {32, 11}, {40, 5}, {44, 0}, {48, 9}};
  // Field widths differ: offsets 8, 16 and 32 take 64 bits and the others 32. Offsets 24 and 28,
  // or 40 and 44, lie four bytes apart, so a wider write would run into the neighbour.
  for (const auto& f : fields) {
    if (f.first == 8 || f.first == 16 || f.first == 32)
      put<std::uint64_t>(header, f.first, f.second);
    else
      put<std::uint32_t>(header, f.first, f.second);
  }
  // No status section: recognised, nothing written.
  const std::string body = patternBytes(300 + 200 + 7 + 3 + 11 + 5 + 9, 5);
  writeFile(dir / "rec.qlxslam", header + body);
  Rtk_calib_param_tool tool;
  EXPECT_TRUE(tool.get_slam_status_yaml_from_qlxslam_data(dir.w("out.yaml"), dir.w("rec.qlxslam")));
  EXPECT_FALSE(fs::exists(dir / "out.yaml"));

  const std::string status = "post_proc: {}\n";
  // The status text is 14 bytes long, so the section covers bytes 599 to 612. Until this write the
  // length was zero, which is why the first call succeeded without creating a file.
  put<std::uint16_t>(header, 52, static_cast<std::uint16_t>(status.size()));
  // The bytes after the section must stay out of the result, so the copy has to stop at the
  // recorded length, not at the end of the file.
  writeFile(dir / "rec.qlxslam", header + body + status + "trailing video section");
  EXPECT_TRUE(tool.decode_old(dir.w("out.yaml"), dir.w("rec.qlxslam")));
  EXPECT_EQ(readFile(dir / "out.yaml"), status);

  // The section lies past the end of a cut recording: nothing is written.
  fs::remove(dir / "out.yaml");
  // The header still promises 14 bytes, but the file ends after 4 of them. The earlier output was
  // removed first, so the existence check below speaks for this call alone.
  writeFile(dir / "rec.qlxslam", header + body + status.substr(0, 4));
  EXPECT_FALSE(tool.decode_old(dir.w("out.yaml"), dir.w("rec.qlxslam")));
  EXPECT_FALSE(fs::exists(dir / "out.yaml"));
}

TEST(Rtk_calib_param_tool_recording, SourceCountSelectsBinaryHeader) {
  ScratchDir dir;
  // 250 is in the unknown range.
  std::string unknown(400, '\0');
  // The file is longer than either binary header, so the refusal comes from the number and not
  // from a lack of bytes.
  put<std::uint32_t>(unknown, 0, 250);
  writeFile(dir / "rec.qlxslam", unknown);
  Rtk_calib_param_tool tool;
  EXPECT_FALSE(tool.get_slam_status_yaml_from_qlxslam_data(dir.w("out.yaml"), dir.w("rec.qlxslam")));
  EXPECT_FALSE(fs::exists(dir / "out.yaml"));

  // 328-byte header: eight u64 lengths from byte 8, status length at 72.
  std::string old(328, '\0');
  put<std::uint32_t>(old, 0, 400);
  // These add up to 241, so the status section starts at 328 + 241 = 569. The zero length checks
  // that an empty section shifts nothing.
  const std::uint64_t lengths[8] = {100, 0, 3, 4, 50, 6, 70, 8};
  std::uint64_t before = 0;
  for (int i = 0; i < 8; ++i) {
    put<std::uint64_t>(old, 8 + 8 * i, lengths[i]);
    before += lengths[i];
  }
  put<std::uint64_t>(old, 72, 10);
  put<std::uint64_t>(old, 80, 5);  // raw RTK after the status section
  // The digits are the ten status bytes. The five bytes behind them would show up in the output if
  // the copy ran on.
  const std::string file = old + patternBytes(before, 9) + "0123456789" + "rawrt";
  writeFile(dir / "rec.qlxslam", file);
  EXPECT_TRUE(tool.get_slam_status_yaml_from_qlxslam_data(dir.w("out.yaml"), dir.w("rec.qlxslam")));
  EXPECT_EQ(readFile(dir / "out.yaml"), file.substr(328 + before, 10));
  EXPECT_EQ(readFile(dir / "out.yaml"), "0123456789");
}

TEST(Rtk_calib_param_tool_recording, SectionCopyWritesWholeBlocksRemainderAndWhatTheInputHolds) {
  ScratchDir dir;
  const std::string source = patternBytes(1048576 + 300, 11);
  writeFile(dir / "in.bin", source);
  struct Case {
    std::uint64_t start, length;
    std::string expected;
  };
  // The source holds 1048876 bytes. The second row asks for one byte more than 1048576, so a copy
  // in blocks of that size has to handle a remainder of one; the fourth asks for 1000 bytes where
  // 300 are left.
  const Case cases[] = {
      {0, 1048576, source.substr(0, 1048576)},
      {5, 1048577, source.substr(5, 1048577)},
      {17, 0, ""},
      // The input ends early: only the bytes it holds.
      {1048576, 1000, source.substr(1048576)},
      {5000000, 10, ""},
  };
  Rtk_calib_param_tool tool;
  for (const auto& c : cases) {
    tool.read_from_file_with_binary(dir.w("out.bin"), dir.w("in.bin"), c.start, c.length);
    // A zero length, or a start past the end, still has to create the file, just with nothing in
    // it. The same output name is reused, so each call must also replace the longer content of an
    // earlier row.
    ASSERT_TRUE(fs::exists(dir / "out.bin")) << c.start << " " << c.length;
    // The plain comparison inside EXPECT_TRUE keeps a failure from printing a megabyte of bytes.
    EXPECT_TRUE(readFile(dir / "out.bin") == c.expected) << c.start << " " << c.length;
  }
  // No input: no output file.
  tool.read_from_file_with_binary(dir.w("out2.bin"), dir.w("missing.bin"), 0, 10);
  EXPECT_FALSE(fs::exists(dir / "out2.bin"));
}
