/*
 * Checks that two files count as matching when their first numbers lie close together, and that
 * only readable regular files count as existing. Paths go to the tool as UTF-8 strings, so a file
 * name in Chinese characters is tried as well.
 */
#include "qldata_codec/Pathalign_data_check_tool.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "common/Utf8Path.h"

using qltest::ScratchDir;
using qltest::writeFile;

namespace {
std::string u8(const std::filesystem::path& p) { return ql::common::pathToUtf8(p); }
}  // namespace

TEST(Pathalign_data_check_tool, FirstNumbersMayDifferByAtMostFive) {
  ScratchDir dir;
  struct Case {
    const char* first;
    const char* second;
    bool right;
  };
  // The limit of 5 is inclusive and holds in both directions: 100 and 105 pass, 100 and 105.01 do
  // not. Later numbers on the line play no part, and exponents are understood, so 1e3 against
  // 1004.999 passes.
  const Case cases[] = {
      {"100.0 1 2 3\n", "105.0 4 5 6\n", true},
      {"105.0\n", "100.0\n", true},
      {"100.0\n", "105.01\n", false},
      {"-2.5\r\n", "2.5\r\n", true},
      {"1e3", "1004.999", true},
      // A file that does not begin with a number is never right.
      {"abc\n", "0\n", false},
      {"0\n", "", false},
  };
  for (const auto& c : cases) {
    writeFile(dir / "a.txt", c.first);
    writeFile(dir / "b.txt", c.second);
    Pathalign_data_check_tool tool;
    EXPECT_EQ(tool.data_is_right(u8(dir / "a.txt"), u8(dir / "b.txt")), c.right) << c.first << " / " << c.second;
  }
  Pathalign_data_check_tool tool;
  EXPECT_FALSE(tool.data_is_right(u8(dir / "a.txt"), u8(dir / "missing.txt")));
  EXPECT_FALSE(tool.data_is_right(u8(dir / "missing.txt"), u8(dir / "a.txt")));
}

TEST(Pathalign_data_check_tool, FileExistOnlyForReadableFiles) {
  ScratchDir dir;
  writeFile(dir / "轨迹.txt", "1\n");
  Pathalign_data_check_tool tool;
  Pathalign_data_check_tool copy(tool);
  copy = tool;
  EXPECT_TRUE(copy.file_exist(u8(dir / "轨迹.txt")));
  EXPECT_FALSE(copy.file_exist(u8(dir / "missing.txt")));
  // A folder exists on disk but is not a readable file, so it is refused like a missing path.
  EXPECT_FALSE(copy.file_exist(u8(dir.path())));
  EXPECT_FALSE(copy.file_exist(""));
}
