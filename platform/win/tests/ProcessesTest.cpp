/*
 * Checks the search for processes by the file name of their executable, using a fake `/proc`
 * folder, and the replaceable function that ends processes by name. No real process is touched.
 */
#include "platform_win/Processes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ql_test/RecordingTestSupport.h"

namespace win = ql::platform::win;
namespace fs = std::filesystem;

TEST(Processes, MatchesTheExecutableFileNameExactly) {
  test_support::TempDir dir("proc");
  struct Entry {
    const char* pid;
    const char* exe;  // link target; empty: no link
  };
  // Only 10 and 13 match: the folder does not matter, but letter case and an added ".sh" do. An
  // entry without an `exe` link and the non-numeric "self" are passed over.
  const std::vector<Entry> entries{
      {"10", "/opt/app/QLXOrvikModel"},
      {"11", "/opt/app/qlxorvikmodel"},
      {"12", "/usr/bin/QLXOrvikModel.sh"},
      {"13", "/other/QLXOrvikModel"},
      {"14", ""},
      {"self", "/opt/app/QLXOrvikModel"},
  };
  for (const Entry& e : entries) {
    fs::create_directories(dir.path / e.pid);
    if (*e.exe) fs::create_symlink(e.exe, dir.path / e.pid / "exe");
  }
  std::vector<pid_t> found = win::findProcessesByExeName(dir.path, "QLXOrvikModel");
  // Sorted because directory iteration has no fixed order.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<pid_t>{10, 13}));
  EXPECT_TRUE(win::findProcessesByExeName(dir.path, "").empty());
}

TEST(Processes, InjectedTerminatorIsAskedWithTheName) {
  std::string asked;
  win::setProcessTerminator([&asked](const std::string& name) {
    asked = name;
    return std::vector<pid_t>{42};
  });
  EXPECT_EQ(win::terminateProcessesByExeName("host"), std::vector<pid_t>{42});
  EXPECT_EQ(asked, "host");
  win::setProcessTerminator({});
  // The default is active again here; an empty name matches nothing, so no process is ended.
  EXPECT_TRUE(win::terminateProcessesByExeName("").empty());
}
