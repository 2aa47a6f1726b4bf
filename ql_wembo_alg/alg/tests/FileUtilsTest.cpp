/*
 * Tests the file helpers against real files in a scratch folder: whole-file reads and writes,
 * UTF-8 path conversion, the YAML syntax check and the available-memory query. Paths are built as
 * UTF-8 and go through utf8_to_wstring before most calls. The cases also fix how failure is
 * reported: a missing file or invalid text throws, while a failed write, a short buffer or
 * unparsable YAML returns false.
 */
#include "util/file_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "InputTestSupport.h"

using input_test::ScratchDir;

TEST(FileUtils, ReadWriteRoundTripAcrossChunkBoundaries) {
  // A folder name outside ASCII: the path travels as UTF-8 and opens wide.
  ScratchDir dir("данные_数据");
  // Empty, exactly 1 MiB, and one byte more, so that a copy in chunks dividing 1 MiB is tried with
  // no remainder and with a remainder of one.
  const std::uint64_t sizes[] = {0, 1048576, 1048577};
  for (std::uint64_t size : sizes) {
    std::vector<char> data(size);
    // The i / 7 term stretches the pattern to 1792 bytes, which does not divide 1 MiB, so a chunk
    // repeated or misplaced by that distance shows.
    for (std::uint64_t i = 0; i < size; ++i)
      data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    const std::string path = dir.file("块_" + std::to_string(size) + ".bin");
    ASSERT_TRUE(write_file_bytes(utf8_to_wstring(path), data.data(), size)) << size;
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::u8path(path)), size);

    // One guard byte beyond the file size reveals an overrun.
    std::vector<char> exact(size + 1, 'x');
    ASSERT_TRUE(read_file_bytes(exact.data(), size, utf8_to_wstring(path))) << size;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), exact.begin())) << size;
    EXPECT_EQ(exact[size], 'x') << "nothing written past the file size";

    std::vector<char> sized;
    ASSERT_TRUE(read_file_bytes(sized, utf8_to_wstring(path)));
    EXPECT_EQ(sized, data);

    // An empty file has no smaller buffer, and size - 1 would wrap round to a huge unsigned
    // number.
    if (size > 0) {
      std::vector<char> small(size - 1);
      EXPECT_FALSE(read_file_bytes(small.data(), small.size(), utf8_to_wstring(path)))
          << "a buffer smaller than the file is refused";
    }
    EXPECT_TRUE(utf8_file_readable(path));
  }
}

TEST(FileUtils, ReadOfMissingFileRaisesFileSizeError) {
  ScratchDir dir;
  char byte = 0;
  try {
    read_file_bytes(&byte, 1, utf8_to_wstring(dir.file("missing.bin")));
    FAIL() << "expected a file-system error";
  } catch (const std::filesystem::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory) << e.what();
    EXPECT_EQ(e.path1().filename(), "missing.bin");
  }
  EXPECT_FALSE(utf8_file_readable(dir.file("missing.bin")));
}

TEST(FileUtils, FailedWritesReportFalse) {
  ScratchDir dir;
  const std::vector<char> data(4096, 'a');
  // The folder does not exist: the file does not open.
  EXPECT_FALSE(write_file_bytes(utf8_to_wstring(dir.file("no_such_dir/out.bin")), data.data(), data.size()));
  // /dev/full opens but every write fails with ENOSPC.
  if (std::filesystem::exists("/dev/full"))
    EXPECT_FALSE(write_file_bytes(L"/dev/full", data.data(), data.size()));
}

TEST(FileUtils, Utf8ConversionRejectsInvalidText) {
  EXPECT_EQ(utf8_to_wstring("a/ü/数"), std::wstring(L"a/\u00fc/\u6570"));
  // Four UTF-8 bytes become one wide character, which relies on the 32-bit wchar_t of Linux.
  EXPECT_EQ(utf8_to_wstring("\xF0\x9F\x98\x80"), std::wstring(1, static_cast<wchar_t>(0x1F600)));
  // In order: a byte UTF-8 never uses, two sequences cut short, an overlong form of the slash, and
  // an encoded surrogate.
  for (const char* bad : {"\xFF", "\xC3", "\xE6\x95", "\xC0\xAF", "\xED\xA0\x80"}) {
    EXPECT_THROW(utf8_to_wstring(bad), std::range_error) << bad;
    // The readability check must turn the conversion error into false instead of letting it
    // escape.
    EXPECT_FALSE(utf8_file_readable(std::string("/tmp/") + bad));
  }
}

TEST(FileUtils, YamlParseTest) {
  ScratchDir dir;
  struct Case {
    const char* text;
    bool parses;
  };
  // Syntax alone counts: a bare sentence and an empty file are valid YAML, while an unclosed
  // bracket or brace is not.
  const Case cases[] = {
      {"just some words without a colon\n", true},
      {"a: 1\nb: [1, 2]\n", true},
      {"", true},
      {"a: [1, 2\n", false},
      {"a: {b: 1\n", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = dir.write("case" + std::to_string(n++) + ".yaml", c.text);
    EXPECT_EQ(yaml_file_parses(utf8_to_wstring(path)), c.parses) << c.text;
  }
}

TEST(FileUtils, FoldersAndPathsWithANulAreNoYamlFiles) {
  // A folder opens as a stream whose first read throws inside the YAML
  // parser (which then loses its buffer); a NUL cuts the path short, here to
  // the folder. A task or profile naming either is refused, not parsed.
  ScratchDir dir;
  dir.write("a.yaml", "a: 1\n");
  const std::string folder = dir.file("sub");
  std::filesystem::create_directories(std::filesystem::u8path(folder));
  // The explicit length of 8 keeps the leading NUL and the seven characters after it; without it
  // the string would end at the NUL.
  const std::string with_nul = folder + std::string("\0/a.yaml", 8);
  for (const std::string& path : {folder, folder + "/", with_nul}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(yaml_file_parses(utf8_to_wstring(path)));
  }
  EXPECT_TRUE(yaml_file_parses(utf8_to_wstring(dir.file("a.yaml"))));
}

TEST(FileUtils, AvailableMemoryMatchesProcMemInfo) {
  std::ifstream in("/proc/meminfo");
  std::string line;
  std::uint64_t expected = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kb = 0;
    fields >> key >> kb;
    if (key == "MemAvailable:")
      expected = kb * 1024;
  }
  // Stops before the division below if the MemAvailable line was not found.
  ASSERT_GT(expected, 0u);
  const double ratio = static_cast<double>(get_available_memory()) / static_cast<double>(expected);
  // Memory use changes between the two readings, so they only need to agree within 5 %.
  EXPECT_NEAR(ratio, 1.0, 0.05);
}
