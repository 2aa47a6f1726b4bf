/*
 * Works out which ordinary user stands behind a process that runs as root through sudo or pkexec,
 * and starts programs with that user's identity. A lookup goes to the replaceable source when one
 * is set, otherwise to the environment and the password and group databases. The resulting user
 * record, with its uid, gid and group list, is what startDetachedAs switches to and what
 * giveToUser makes the owner of a path. Without a user, startDetachedAs keeps the current
 * identity.
 */
#include "platform_win/DesktopUser.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace ql::platform::win {
namespace {

struct UserSource {
  std::mutex mutex;
  DesktopUserSource source;
};

UserSource& userSourceHolder() {
  static UserSource instance;
  return instance;
}

// Accepts a whole decimal number only: "1000" gives 1000, while "1000x" gives nothing because
// parsing stops at the x. Zero is refused since root is not a desktop user, and the upper bound
// leaves out (uid_t)-1, which ownership calls take as "leave unchanged".
std::optional<uid_t> uidFromVariable(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  // strtoul reports overflow through errno but does not clear it on success, so a stale value
  // would reject a good number.
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || value == 0 || value > static_cast<unsigned long>(static_cast<uid_t>(-1) - 1))
    return std::nullopt;
  return static_cast<uid_t>(value);
}

}  // namespace

std::optional<DesktopUser> desktopUserFromEnvironment() {
  if (::geteuid() != 0) return std::nullopt;
  std::optional<uid_t> uid = uidFromVariable("SUDO_UID");
  if (!uid) uid = uidFromVariable("PKEXEC_UID");
  if (!uid) return std::nullopt;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // The strings of the entry point into buffer, so they are copied into user before the buffer
  // goes away.
  if (::getpwuid_r(*uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  DesktopUser user;
  user.uid = found->pw_uid;
  user.gid = found->pw_gid;
  user.name = found->pw_name ? found->pw_name : "";
  user.home = found->pw_dir ? found->pw_dir : "";
  int count = 32;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // A list that is too short makes the call fail and store the needed size in count: with 40
  // groups the first call fails, the vector grows to 40 and the second call fills it.
  if (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) count = 0;
  }
  groups.resize(static_cast<std::size_t>(count));
  if (groups.empty()) groups.push_back(user.gid);
  user.groups = std::move(groups);
  return user;
}

std::optional<DesktopUser> desktopUser() {
  DesktopUserSource injected;
  {
    std::lock_guard<std::mutex> lock(userSourceHolder().mutex);
    // Copied under the lock and called after it is released, so a source may itself replace the
    // source without deadlocking.
    injected = userSourceHolder().source;
  }
  if (injected) return injected();
  return desktopUserFromEnvironment();
}

void setDesktopUserSource(DesktopUserSource replacement) {
  std::lock_guard<std::mutex> lock(userSourceHolder().mutex);
  userSourceHolder().source = std::move(replacement);
}

bool startDetachedAs(const std::string& program, const std::vector<std::string>& arguments,
                     const std::optional<DesktopUser>& user) {
  if (program.empty()) return false;
  // Everything the children need is prepared before fork: after it only
  // async-signal-safe calls are made.
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers refer to the strings in argvText, which must not be changed or resized from
  // here until exec.
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<gid_t> groups = user ? user->groups : std::vector<gid_t>{};
  // The grandchild reports a failed exec (or a failed change of user) by
  // writing errno into the pipe; a successful exec closes it empty.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    // The second fork lets the middle process exit at once and be reaped below, so the caller is
    // never the parent of the started program and has no zombie to collect.
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    int error = 0;
    if (user) {
      // The order matters: setting groups and gid needs the privilege that setuid gives up, so the
      // uid changes last.
      if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0)
        error = errno;
    }
    if (error == 0) {
      ::execv(argv[0], argv.data());
      error = errno;
    }
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  const bool forked = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // End of file (0 bytes) means that exec closed the pipe; a read of sizeof(int) bytes carries an
  // errno and means failure.
  return forked && got == 0;
}

bool giveToUser(const std::string& path, const DesktopUser& user) {
  // lchown changes a symbolic link itself, not the file it points to.
  return ::lchown(path.c_str(), user.uid, user.gid) == 0;
}

}  // namespace ql::platform::win
