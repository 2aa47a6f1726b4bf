// The path helpers: separator clean-up and the folder listing.
#include <gtest/gtest.h>

#include <filesystem>

#include "Encrypt.h"
#include "FilecloakTestSupport.h"
#include "common/Utf8Path.h"
#include "ql_test/PythonOracle.h"

namespace fs = std::filesystem;

// The mixed run in `a\/\\b` shows why the order matters: the backslashes turn into slashes first,
// giving `a////b`, and only then does the run collapse to `a/b`. Collapsing first would leave
// several slashes behind.
TEST(EncryptNormalize, BackslashesBecomeSlashesAndRunsCollapse) {
  struct Case {
    std::wstring in, out;
  };
  const Case cases[] = {
      {L"", L""},
      {L"a/b", L"a/b"},
      {L"a\\b\\c", L"a/b/c"},
      {L"a//b///c/", L"a/b/c/"},
      {L"a\\/\\\\b", L"a/b"},
      {L"\\\\server\\share\\x", L"/server/share/x"},
      {L"//server/share", L"/server/share"},
      {L"\u6570\u636e\\\\QLX_Orvik_1", L"\u6570\u636e/QLX_Orvik_1"},
  };
  Encrypt encrypt;
  for (const Case& c : cases) EXPECT_EQ(encrypt.normalize_path(c.in), c.out) << ql::common::wideToUtf8(c.in);
  std::vector<std::wstring> ins, outs;
  for (const Case& c : cases) {
    ins.push_back(c.in);
    outs.push_back(c.out);
  }
  // The list form has to agree with the single form for each path and keep the input order.
  EXPECT_EQ(encrypt.normalize_paths(ins), outs);
}

TEST(EncryptListing, RegularFilesOnlySortedByCodeUnitWithLinksFollowed) {
  ql_test::PythonOracle scratch;
  const fs::path dir = scratch.path("d");
  // The names are created out of order, so the expected list depends on the sort: B (0x42), Z
  // (0x5A), _ (0x5F), a (0x61), b (0x62).
  for (const char* name : {"b", "B", "a", "_x", "Z"}) filecloak_test::writeFile(dir / name, "1");
  fs::create_directories(dir / "sub");
  filecloak_test::writeFile(dir / "sub" / "inner", "1");
  filecloak_test::writeFile(scratch.path("outside"), "1");
  // Only the link to a regular file may be listed; a link to a folder or to nothing is left out.
  fs::create_symlink(scratch.path("outside"), dir / "link_file");
  fs::create_symlink(dir / "sub", dir / "link_dir");
  fs::create_symlink(scratch.path("gone"), dir / "link_broken");

  Encrypt encrypt;
  // A doubled separator in the folder text is cleaned up in the result.
  const std::wstring folder = ql::common::pathToWide(dir) + L"//";
  const std::wstring base = ql::common::pathToWide(dir) + L"/";
  const std::vector<std::wstring> expected{base + L"B", base + L"Z", base + L"_x", base + L"a", base + L"b",
                                           base + L"link_file"};
  EXPECT_EQ(encrypt.list_folder_files(folder), expected);

  std::string error;
  // A missing folder has to give both signs of failure: no files and a reason in `error`.
  EXPECT_TRUE(encrypt.list_folder_files(ql::common::pathToWide(scratch.path("none")), &error).empty());
  EXPECT_FALSE(error.empty());
}
