// File paths written into the document: backslashes, quotes and non-ASCII
// folder names stay what they are and the document stays valid JSON.
#include <gtest/gtest.h>

#include "FileMembers.h"
#include "GnssJsonmakerTestSupport.h"
#include "ql_test/PythonOracle.h"

// Tests path texts at two levels. The first test compares the quoted and escaped form from
// json_string_value byte by byte; the second sends difficult folder and file names through a whole
// run and reads them back with Python's JSON parser. Both are needed, since a parser also accepts
// escapes other than the expected ones.
TEST(GnssPaths, ValueTextEscapesWhatJsonNeedsAndKeepsUtf8) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"C:\\data\\base.obs", "\"C:\\\\data\\\\base.obs\""},
      {"/data/base.obs", "\"/data/base.obs\""},
      {"a\"b", "\"a\\\"b\""},
      {"tab\there", "\"tab\\there\""},
      {"\x01", "\"\\u0001\""},
      {"\xE6\x95\xB0\xE6\x8D\xAE/x.obs", "\"\xE6\x95\xB0\xE6\x8D\xAE/x.obs\""},
  };
  for (const Case& c : cases) EXPECT_EQ(gnss_jsonmaker::json_string_value(c.in), c.out) << c.in;
}

TEST(GnssPaths, PathsComeBackExactlyFromTheWrittenFile) {
  struct Case {
    const char* what;
    std::string folder;    // below the scratch folder
    std::string base;      // base observation file name
    std::string raw_text;  // bytes the file must hold, besides a valid document
  };
  // Each raw text ends in a quote and a comma because the base file is not the last member. In the
  // first case the name a\b.obs has one backslash on disk and two in the document.
  const Case cases[] = {
      {"backslash in a file name", "in", "a\\b.obs", "a\\\\b.obs\","},
      {"quote in a folder name", "we\"ird", "base.obs", "we\\\"ird/base.obs\","},
      {"Chinese folder name", "\xE6\x95\xB0\xE6\x8D\xAE", "base.obs", "\xE6\x95\xB0\xE6\x8D\xAE/base.obs\","},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ql_test::PythonOracle scratch;
    const auto folder = scratch.path(c.folder);
    ASSERT_TRUE(gnss_test::makeInputs(folder, c.base));
    const auto args = gnss_test::userArgs(folder, c.base);
    const auto r = gnss_test::runJsonmaker(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string inter = (folder / "inter.json").string();
    EXPECT_NE(gnss_test::readFile(inter).find(c.raw_text), std::string::npos);
    // The script receives the document and then the four paths, so sys.argv[2:6] is the expected
    // list in the order of `got`; a difference prints both and exits with 1.
    const auto check = ql_test::runPythonCode(R"(
import json, sys
with open(sys.argv[1], encoding='utf-8') as f:
    u = json.load(f)['userconfig']
got = [u['baseobsfile'], u['roverobsfile'], u['navfile'], u['positionfile']]
if got != sys.argv[2:6]:
    print(got, sys.argv[2:6]); sys.exit(1)
)",
                                              {inter, args[0], args[1], args[2], args[3]});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  }
}
