/*
 * Checks the drive queries twice: with their defaults, where no drive letters exist and only real
 * folders have a type, and with injected sources. The sources are process-wide, so the second test
 * puts the defaults back and then checks that they answer again.
 */
#include "platform_win/Drives.h"

#include <gtest/gtest.h>

#include "ql_test/RecordingTestSupport.h"

namespace win = ql::platform::win;

TEST(Drives, DefaultsWithoutDriveLetters) {
  EXPECT_EQ(win::logicalDiskListing(), "");
  test_support::TempDir dir("drives 盘");
  EXPECT_EQ(win::GetDriveTypeW(dir.str()), win::kDriveFixed);
  // A path that does not exist, a drive letter and an empty string all give the same answer, "no
  // root directory", and not an error.
  EXPECT_EQ(win::GetDriveTypeW(dir.file("missing")), win::kDriveNoRootDir);
  EXPECT_EQ(win::GetDriveTypeW("D:"), win::kDriveNoRootDir);
  EXPECT_EQ(win::GetDriveTypeW(""), win::kDriveNoRootDir);
  bool penalty = false;
  EXPECT_FALSE(win::querySeekPenalty("\\\\.\\D:", penalty));

  // Network file systems by their statfs magic numbers; others are fixed.
  const struct {
    unsigned long magic;
    unsigned type;
  } cases[] = {{0x6969, win::kDriveRemote}, {0x517B, win::kDriveRemote}, {0xFF534D42, win::kDriveRemote}, {0xFE534D42, win::kDriveRemote}, {0xEF53, win::kDriveFixed}, {0x01021994, win::kDriveFixed}};
  for (const auto& c : cases) EXPECT_EQ(win::driveTypeOfFileSystem(c.magic), c.type) << std::hex << c.magic;
}

TEST(Drives, InjectedSourcesAnswerUntilRestored) {
  win::setDriveListingSource([] { return std::string("FreeSpace  Name\r\n500  D:\r\n"); });
  win::setDriveTypeSource([](const std::string& root) { return root == "Z:" ? win::kDriveRemote : win::kDriveFixed; });
  win::setSeekPenaltySource([](const std::string& volume, bool& penalty) {
    penalty = volume != "\\\\.\\D:";
    return true;
  });
  EXPECT_EQ(win::logicalDiskListing(), "FreeSpace  Name\r\n500  D:\r\n");
  EXPECT_EQ(win::GetDriveTypeW("Z:"), win::kDriveRemote);
  EXPECT_EQ(win::GetDriveTypeW("D:"), win::kDriveFixed);
  // Starts as true so that the false expected below must have been written by the source; the E:
  // query then turns it back.
  bool penalty = true;
  EXPECT_TRUE(win::querySeekPenalty("\\\\.\\D:", penalty));
  EXPECT_FALSE(penalty);
  EXPECT_TRUE(win::querySeekPenalty("\\\\.\\E:", penalty));
  EXPECT_TRUE(penalty);

  win::setDriveListingSource({});
  win::setDriveTypeSource({});
  win::setSeekPenaltySource({});
  // The same questions as above now get the default answers, which shows that each empty source
  // removed its replacement.
  EXPECT_EQ(win::logicalDiskListing(), "");
  EXPECT_EQ(win::GetDriveTypeW("Z:"), win::kDriveNoRootDir);
  EXPECT_FALSE(win::querySeekPenalty("\\\\.\\D:", penalty));
}
