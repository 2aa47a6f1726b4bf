/*
 * Finds processes by the file name of their executable and ends them. A replaceable terminator
 * takes over the whole job when set; otherwise the numeric directories of /proc are searched and
 * the matches are killed.
 */
#include "platform_win/Processes.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace ql::platform::win {
namespace {

struct Terminator {
  std::mutex mutex;
  ProcessTerminator terminator;
};

Terminator& terminator() {
  static Terminator instance;
  return instance;
}

// Process directories are named by digits alone, which leaves out entries such as "self" and
// "meminfo".
bool isNumber(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<pid_t> terminateFromProc(const std::string& exeName) {
  std::vector<pid_t> ended;
  const pid_t self = ::getpid();
  for (pid_t pid : findProcessesByExeName("/proc", exeName)) {
    // The calling process may run the same executable and must not kill itself.
    if (pid == self) continue;
    // SIGKILL cannot be caught. A process that may not be signalled, or has already gone, is left
    // out of the result.
    if (::kill(pid, SIGKILL) == 0) ended.push_back(pid);
  }
  return ended;
}

}  // namespace

std::vector<pid_t> findProcessesByExeName(const std::filesystem::path& procDir, const std::string& exeName) {
  std::vector<pid_t> found;
  if (exeName.empty()) return found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(procDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isNumber(name)) continue;
    std::error_code linkError;
    const std::filesystem::path exe = std::filesystem::read_symlink(it->path() / "exe", linkError);
    // The link is unreadable for kernel threads and for processes that ended meanwhile.
    if (linkError) continue;
    // Only the last path component is compared, exactly and with case: "/opt/app/tool" matches
    // "tool" but not "Tool".
    if (exe.filename().string() == exeName) found.push_back(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)));
  }
  return found;
}

std::vector<pid_t> terminateProcessesByExeName(const std::string& exeName) {
  ProcessTerminator injected;
  {
    std::lock_guard<std::mutex> lock(terminator().mutex);
    injected = terminator().terminator;
  }
  // An injected terminator receives the name as given, even an empty one.
  if (injected) return injected(exeName);
  if (exeName.empty()) return {};
  return terminateFromProc(exeName);
}

void setProcessTerminator(ProcessTerminator replacement) {
  std::lock_guard<std::mutex> lock(terminator().mutex);
  terminator().terminator = std::move(replacement);
}

}  // namespace ql::platform::win
