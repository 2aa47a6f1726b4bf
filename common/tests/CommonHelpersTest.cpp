/*
 * Checks the shared helpers for text encoding, file replacement, line ends and product settings.
 * The file tests work in the system temporary folder and remove what they create at the end. The
 * settings test also changes process-wide environment variables and the cached settings file, so
 * it has to reload after each change of the file and restore the state when done.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "common/CrLf.h"
#include "common/FileReplace.h"
#include "common/ProductSettings.h"
#include "common/Utf8Path.h"

namespace fs = std::filesystem;
using namespace ql::common;

// The text mixes two-, three- and four-byte sequences, so each multi-byte branch of the encoder
// and the decoder is used.
TEST(Utf8Path, RoundTripsNonAsciiThroughWideUtf16AndPath) {
  const std::string utf8 = "数据/Карта/é😀.las";
  const std::wstring wide = utf8ToWide(utf8);
  ASSERT_EQ(wide.size(), 15u);  // one code point each, the emoji included
  EXPECT_EQ(wideToUtf8(wide), utf8);
  EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(utf8)), utf8);
  EXPECT_EQ(utf8ToUtf16("😀").size(), 2u);  // surrogate pair
  EXPECT_EQ(pathToUtf8(pathFromWide(wide)), utf8);
  EXPECT_EQ(pathToWide(pathFromUtf8(utf8)), wide);
}

TEST(Utf8Path, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::wstring out;
  };
  // The literal after \xFF is split because "b" is a hex digit and would otherwise be read as part
  // of the escape.
  const Case cases[] = {
      {"a\xFF"
       "b",
       L"a\uFFFD"
       L"b"},
      {"\xC0\xAF", L"\uFFFD\uFFFD"},            // overlong '/'
      {"\xE4\xB8", L"\uFFFD\uFFFD"},            // truncated sequence
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // surrogate encoded in UTF-8
  };
  // The count of replacement characters matters as much as their presence: decoding moves on one
  // byte after a fault, so three bad bytes give three of them.
  for (const auto& c : cases) EXPECT_EQ(utf8ToWide(c.in), c.out) << c.in;
}

TEST(Utf8Path, StrictDecodingNamesTheFirstFault) {
  EXPECT_EQ(utf8ToWideStrict("数/é😀"), utf8ToWide("数/é😀"));
  struct Case {
    std::string in;
    const char* fault;
  };
  // Each input reaches a different check. F4 90 80 80, for instance, is well formed bit by bit but
  // decodes to 0x110000, one above the limit.
  const Case cases[] = {
      {"a\xFF", "invalid UTF-8 lead byte"},
      {"\x80", "invalid UTF-8 lead byte"},  // continuation byte first
      {"ok\xE4\xB8", "truncated UTF-8 sequence"},
      {"\xE4"
       "a"
       "\xB8",
       "invalid UTF-8 continuation"},
      {"\xC0\xAF", "invalid code point"},          // overlong '/'
      {"\xED\xA0\x80", "invalid code point"},      // surrogate
      {"\xF4\x90\x80\x80", "invalid code point"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    try {
      utf8ToWideStrict(c.in);
      // Reached only when nothing was thrown; without it, accepted bad input would pass unnoticed.
      ADD_FAILURE() << "accepted " << c.in;
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), c.fault) << c.in;
    }
  }
}

TEST(Utf8Path, OpensFileInNonAsciiFolderWithBackslashPath) {
  const fs::path dir = fs::temp_directory_path() / pathFromUtf8("ql_common_测试_ü");
  fs::create_directories(dir);
  // The backslash is added to the string by hand, so the file lands inside dir only if
  // pathFromUtf8 turns it into a separator.
  const std::string file = pathToUtf8(dir) + "\\a.txt";
  { std::ofstream(pathFromUtf8(file)) << "x"; }
  EXPECT_TRUE(fs::exists(dir / "a.txt"));
  fs::remove_all(dir);
}

TEST(FileReplace, ReplacesWholeOrLeavesTheOldFile) {
  const fs::path dir = fs::temp_directory_path() / "ql_common_file_replace";
  // Clears leftovers of an interrupted run, which could otherwise affect the checks for temporary
  // files.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path target = dir / "status.yaml";
  std::string error;
  // The explicit length keeps the embedded NUL, so the contents are passed as three bytes.
  ASSERT_TRUE(ql::common::replaceFileContents(target, std::string("a\0b", 3), ".part", &error)) << error;
  ASSERT_TRUE(ql::common::replaceFileContents(target, "new"));
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  // The first call named its suffix and the second used the default, hence a check for a leftover
  // under either name.
  EXPECT_FALSE(fs::exists(dir / "status.yaml.part"));
  EXPECT_FALSE(fs::exists(dir / "status.yaml.tmp"));
  // A target that cannot be replaced (a folder stands under its name) keeps
  // what it holds, and no temporary file is left behind.
  fs::create_directories(dir / "taken" / "inner");
  EXPECT_FALSE(ql::common::replaceFileContents(dir / "taken", "x", ".part", &error));
  EXPECT_NE(error.find("cannot rename to"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inner"));
  EXPECT_FALSE(fs::exists(dir / "taken.part"));
  // Here the parent folder does not exist, so the call fails at creating the file, before any
  // rename.
  EXPECT_FALSE(ql::common::replaceFileContents(dir / "missing" / "f", "x", ".part", &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos);
  fs::remove_all(dir);
}

TEST(CrLf, SplitsAnyLineEndAndWritesCrLf) {
  EXPECT_EQ(splitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  // The second CRLF closes an empty line, but nothing follows it, so there is no third entry.
  EXPECT_EQ(splitLines("a\r\n\r\n"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(joinCrLf({"1", "2"}), "1\r\n2\r\n");
  std::istringstream in("x\r\ny\n");
  std::string line;
  ASSERT_TRUE(getLineNoCr(in, line));
  EXPECT_EQ(line, "x");
  ASSERT_TRUE(getLineNoCr(in, line));
  EXPECT_EQ(line, "y");
  // The final LF ends "y" and does not start another line.
  EXPECT_FALSE(getLineNoCr(in, line));
}

TEST(ProductSettings, BuiltinThenFileThenEnvironment) {
  const fs::path file = fs::temp_directory_path() / "ql_common_product.conf";
  ::unsetenv("QLX_SCRAMBLE_KEY");
  ::setenv("QLX_SETTINGS_FILE", file.c_str(), 1);
  fs::remove(file);
  // An earlier lookup may have cached a settings file, so the cache must be dropped before the
  // built-in value can be expected.
  reloadProductSettingsFile();
  EXPECT_EQ(productSetting(settings::kScrambleKey), settings::kScrambleKey.builtin);
  EXPECT_EQ(scrambleKeyBytes(), (std::vector<std::uint8_t>{0x5A, 0xC3}));

  { std::ofstream(file) << "# product\r\n[General]\r\nscramble_key = 1, 2\r\n"; }
  reloadProductSettingsFile();
  // Passing this needs the comment and section lines skipped, the CRs removed and the blanks
  // around key and value trimmed.
  EXPECT_EQ(scrambleKeyBytes(), (std::vector<std::uint8_t>{1, 2}));

  ::setenv("QLX_SCRAMBLE_KEY", "0x10 0x20", 1);
  // No reload comes before this check, because the environment is consulted on each lookup, ahead
  // of the cached file.
  EXPECT_EQ(scrambleKeyBytes(), (std::vector<std::uint8_t>{0x10, 0x20}));
  ::setenv("QLX_SCRAMBLE_KEY", "1,2,3", 1);  // not two bytes: built-in holds
  EXPECT_EQ(scrambleKeyBytes(), (std::vector<std::uint8_t>{0x5A, 0xC3}));

  ::unsetenv("QLX_SCRAMBLE_KEY");
  ::unsetenv("QLX_SETTINGS_FILE");
  fs::remove(file);
  // Drops the values cached from the deleted file so that later tests do not see them.
  reloadProductSettingsFile();
}

TEST(ProductSettings, ParsesByteLists) {
  // Commas and blanks both separate, and decimal and hex may be mixed in one list.
  EXPECT_EQ(*parseByteList("0x12,34 0xAB"), (std::vector<std::uint8_t>{0x12, 34, 0xAB}));
  EXPECT_FALSE(parseByteList("256").has_value());
  EXPECT_FALSE(parseByteList("zz").has_value());
  EXPECT_EQ(productSettingEnvName("service.base-url"), "QLX_SERVICE_BASE_URL");
}
