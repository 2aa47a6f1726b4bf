#pragma once
// The desktop user behind a program that runs with raised rights, in the
// role of the shell window's owner whose token starts programs "as the
// user": when the process runs as root and was started through sudo
// (SUDO_UID) or pkexec (PKEXEC_UID), the user of that id with the groups and
// home folder of the user database. Tests and other hosts can inject their
// own answer.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform_win_export.h"

namespace ql::platform::win {

struct DesktopUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, the primary one included
  std::string name;
  std::string home;
};

using DesktopUserSource = std::function<std::optional<DesktopUser>()>;

// The desktop user, or none when the process does not run as root, when
// neither variable holds a user id other than 0, or when the id is unknown
// to the user database.
PLATFORM_WIN_EXPORT std::optional<DesktopUser> desktopUser();

// Replaces the source; an empty function restores the environment reader.
PLATFORM_WIN_EXPORT void setDesktopUserSource(DesktopUserSource source);

// The environment reader itself: the user named by SUDO_UID, else by
// PKEXEC_UID (decimal, not 0), looked up in the user database; none when the
// effective user is not root.
PLATFORM_WIN_EXPORT std::optional<DesktopUser> desktopUserFromEnvironment();

// Starts the program detached (in a session of its own, not a child that
// needs reaping) with the arguments, as the user when one is given: the
// child takes the user's groups, group and user id before it runs the
// program, and ends without running it when any of them fails. Without a
// user it runs as the caller. The environment and the current folder are
// the caller's. True when the program was started.
PLATFORM_WIN_EXPORT bool startDetachedAs(const std::string& program, const std::vector<std::string>& arguments,
                                         const std::optional<DesktopUser>& user);

// Gives the path (file or folder, never followed when it is a link) to the
// user; false with errno set when that fails.
PLATFORM_WIN_EXPORT bool giveToUser(const std::string& path, const DesktopUser& user);

}  // namespace ql::platform::win
