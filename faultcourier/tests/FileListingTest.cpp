/*
 * Checks the helpers beneath an upload run: the folder listing, the key that pairs a log with its
 * dump, and the log file writer. The tests work on real files in a temporary folder and compare
 * exact paths. Where log lines matter, a CapturedLines object takes over the kit's callback, so it
 * has to exist before the call under test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Utf8Path.h"
#include "objstore/ProcessSettings.h"
#include "tests/FaultcourierTestSupport.h"
#include "upload/CrashUpload.h"

using faultcourier_test::CapturedLines;

namespace {

void touch(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  test_support::writeBytes(p.string(), "x");
}

}  // namespace

class FileListingTest : public ::testing::Test {
 protected:
  // These settings belong to the whole process, so TearDown resets them for whatever test runs
  // next.
  void SetUp() override {
    objstore::ProcessSettings s;
    s.logoutType = 0;
    objstore::setProcessSettings(s);
  }
  void TearDown() override { objstore::resetProcessSettings(); }
  test_support::TempDir dir_{"listing"};
};

// Names in the original file system's order (letters folded to upper case,
// then bytes); hidden files listed; a subfolder's files at its place; a
// backslash is part of a name.
TEST_F(FileListingTest, ListsInNameOrderWithSubfoldersInPlace) {
  // The space and the non-ASCII letters check that the folder name survives the conversion from
  // UTF-8 and back.
  const std::filesystem::path root = dir_.path / ql::common::pathFromUtf8("crash 文件");
  for (const char* name : {"b.txt", "_c.txt", "a.txt", "A.txt", ".hidden", "back\\slash.log", "Sub/z.log",
                           "c/d/e.log", "c/D1.dmp"})
    touch(root / name);
  // An empty folder adds no path but still writes its own log line, counted below.
  std::filesystem::create_directories(root / "empty");
  const std::string folder = ql::common::pathToUtf8(root);
  CapturedLines captured;
  std::vector<std::string> list{"kept"};  // appended to
  getFileNames(folder, list);
  // "_c.txt" comes last because folding is to upper case: '_' is 0x5F, above 'S' (0x53). Folder
  // "d" precedes "D1.dmp" since they agree up to the shorter name's end.
  const std::vector<std::string> expected = {
      "kept",
      folder + "/.hidden",
      folder + "/A.txt",
      folder + "/a.txt",
      folder + "/b.txt",
      folder + "/back\\slash.log",
      folder + "/c/d/e.log",
      folder + "/c/D1.dmp",
      folder + "/Sub/z.log",
      folder + "/_c.txt",
  };
  EXPECT_EQ(list, expected);
  // One line per folder listed, the subfolders' too.
  int pathLines = 0;
  for (const std::string& l : captured.lines) pathLines += l.find("[ERR]") != std::string::npos && l.find(" path--------") != std::string::npos;
  EXPECT_EQ(pathLines, 5);  // the folder, c, c/d, empty, Sub
  // The newline ends the match at the full path; without it a subfolder's line would satisfy the
  // check too.
  EXPECT_TRUE(captured.has(" path--------" + folder + "\n"));
  EXPECT_TRUE(captured.has(" path--------" + folder + "/c/d\n"));
}

TEST_F(FileListingTest, TrailingSlashGivesNoDoubleSlash) {
  touch(dir_.path / "x.log");
  std::vector<std::string> list;
  getFileNames(dir_.str() + "/", list);
  EXPECT_EQ(list, std::vector<std::string>{dir_.str() + "/x.log"});
}

TEST_F(FileListingTest, UnlistableFolderGivesAnErrorAndNoPaths) {
  touch(dir_.path / "plain.log");
  for (const std::string& folder : {dir_.str() + "/missing", dir_.str() + "/plain.log"}) {
    SCOPED_TRACE(folder);
    CapturedLines captured;
    std::vector<std::string> list;
    getFileNames(folder, list);
    EXPECT_TRUE(list.empty());
    // The first line is the path line of getFileNames, the second the failure from listFolder. The
    // assertion stops the test before lines[1] is read out of range.
    ASSERT_EQ(captured.lines.size(), 2u);
    EXPECT_NE(captured.lines[1].find("[ERR]"), std::string::npos);
    EXPECT_NE(captured.lines[1].find(folder), std::string::npos);
  }
}

TEST_F(FileListingTest, PairingKeyDropsFirstAndLastFour) {
  struct Case {
    const char* name;
    bool has;
    const char* key;
  };
  // "L0815.log" has 9 characters, so 4 are taken from position 1. "a.log" has 5 and falls just
  // under the limit.
  const std::vector<Case> cases = {
      {"L0815.log", true, "0815"},
      {"D0815.dmp", true, "0815"},
      {"X1.log", true, "1"},
      {"D21.dmp", true, "21"},
      {"ab.dmp.log", true, "b.dmp"},
      {"a.log", false, ""},
      {".dmp", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string key = "unchanged";
    EXPECT_EQ(faultcourier::pairingKey(c.name, key), c.has);
    EXPECT_EQ(key, c.has ? c.key : "unchanged");
  }
}

TEST_F(FileListingTest, CrashLogAppendsOrLosesTheLine) {
  const std::filesystem::path old = std::filesystem::current_path();
  // appendCrashLog writes relative to the current folder, so the test moves there and must move
  // back before dir_ is removed.
  std::filesystem::current_path(dir_.path);
  appendCrashLog("first\n");
  appendCrashLog("second\n");
  EXPECT_EQ(test_support::readBytes("Crash_cos.log"), "first\nsecond\n");
  std::filesystem::remove("Crash_cos.log");
  std::filesystem::create_directory("Crash_cos.log");  // cannot be opened for writing
  appendCrashLog("lost\n");
  EXPECT_TRUE(std::filesystem::is_directory("Crash_cos.log"));
  std::filesystem::current_path(old);
}
