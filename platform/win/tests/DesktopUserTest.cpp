/*
 * Checks how the user behind a root process is found from `SUDO_UID` and `PKEXEC_UID`, and that a
 * detached program can be started as that user. The first two tests need root and are skipped
 * otherwise; the third injects a source and needs no privileges. The variables are process-wide,
 * so a scoped object sets them for each case.
 */
#include "platform_win/DesktopUser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ql_test/RecordingTestSupport.h"
#include "ql_test/WaitUntil.h"

namespace win = ql::platform::win;
namespace fs = std::filesystem;

namespace {

// Sets the two variables for one test and restores them after it.
struct UserVariables {
  // A null argument unsets its variable, so a value inherited from the calling shell cannot decide
  // a case.
  UserVariables(const char* sudo, const char* pkexec) {
    set("SUDO_UID", sudo);
    set("PKEXEC_UID", pkexec);
  }
  ~UserVariables() {
    set("SUDO_UID", nullptr);
    set("PKEXEC_UID", nullptr);
  }
  static void set(const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
};

}  // namespace

TEST(DesktopUser, FromSudoOrPkexecWhenRunningAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* sudo;
    const char* pkexec;
    bool found;
    uid_t uid;
  };
  // Uid 0 never counts as a desktop user: "65534" with "0" still gives 65534, and "0" alone gives
  // nothing.
  const std::vector<Case> cases{
      {"65534", nullptr, true, 65534}, {nullptr, "65534", true, 65534}, {"65534", "0", true, 65534}, {"0", nullptr, false, 0}, {"x1", nullptr, false, 0}, {nullptr, nullptr, false, 0}, {"4000000", nullptr, false, 0},  // no such user
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sudo ? c.sudo : "-") + "/" + (c.pkexec ? c.pkexec : "-"));
    UserVariables vars(c.sudo, c.pkexec);
    const auto user = win::desktopUser();
    ASSERT_EQ(user.has_value(), c.found);
    if (!user) continue;
    EXPECT_EQ(user->uid, c.uid);
    EXPECT_FALSE(user->home.empty());
    EXPECT_FALSE(user->groups.empty());
  }
}

TEST(DesktopUser, DetachedStartRunsAsTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  test_support::TempDir dir("as_user");
  ::chmod(dir.path.c_str(), 0777);
  // The other user needs search permission on each parent folder to reach the marker; one closed
  // parent would make the start look broken, so the test is skipped.
  for (fs::path p = dir.path.parent_path(); p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) GTEST_SKIP() << p << " is closed to other users";
  }
  UserVariables vars("65534", nullptr);
  const auto user = win::desktopUser();
  ASSERT_TRUE(user);
  const std::string marker = (dir.path / "uid").string();
  // The shell writes to a `.part` file and renames it, so once the marker exists its content is
  // complete and the wait below cannot see a half-written file.
  ASSERT_TRUE(win::startDetachedAs("/bin/sh", {"-c", "id -u > " + marker + ".part && mv " + marker + ".part " + marker},
                                   user));
  ASSERT_TRUE(ql_test::waitUntil([&] { return fs::exists(marker); }));
  EXPECT_EQ(test_support::readBytes(marker), "65534\n");
  // A program that does not exist is reported to the caller as false, with a user and without one.
  EXPECT_FALSE(win::startDetachedAs((dir.path / "missing").string(), {}, user));
  EXPECT_FALSE(win::startDetachedAs((dir.path / "missing").string(), {}, std::nullopt));
}

TEST(DesktopUser, InjectedSource) {
  win::setDesktopUserSource([] { return win::DesktopUser{7, 8, {8}, "u", "/home/u"}; });
  ASSERT_TRUE(win::desktopUser());
  EXPECT_EQ(win::desktopUser()->home, "/home/u");
  win::setDesktopUserSource({});
}
