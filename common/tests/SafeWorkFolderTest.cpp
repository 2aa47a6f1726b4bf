// The check made before a work folder is emptied. Roots are only ever given
// to the check, never to an operation that deletes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/SafeWorkFolder.h"

namespace fs = std::filesystem;

TEST(SafeWorkFolder, RefusesEmptyRootHomeAndFoldersHoldingProtectedPaths) {
  const fs::path temp = fs::temp_directory_path() / "ql_safe_work_folder";
  fs::create_directories(temp / "work");
  struct Case {
    fs::path folder;
    std::vector<fs::path> guarded;
    bool safe;
  };
  std::vector<Case> cases = {
      {temp / "work", {}, true},
      {"", {}, false},
      {"/", {}, false},
      {temp / ".." / ".." / ".." / ".." / ".." / "..", {}, false},  // the root, spelt otherwise
      {temp / "work", {temp / "work" / "out.qldata"}, false},
      {temp / "work", {temp / "other"}, true},
  };
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    cases.push_back({fs::path(home) / ".", {}, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    EXPECT_EQ(ql::common::isSafeWorkFolder(c.folder, c.guarded), c.safe);
  }
  fs::remove_all(temp);
}
