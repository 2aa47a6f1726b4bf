// Runs the command-line and Python oracles of the tests: a command given as an
// argument vector (no shell, so paths with spaces or quotes need no quoting)
// and its exit code with what it wrote on standard output and standard error.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace ql_test {

// Debian's interpreter: it has numpy, scipy and yaml; a python3 earlier on
// PATH may lack them.
inline const char* const kPython = "/usr/bin/python3";

struct CommandResult {
  int exitCode = -1;  // exit status; 128 + signal when a signal ended it; -1 when it did not start
  std::string out;    // standard output
  std::string err;    // standard error (or why the command did not start)
};

// Runs argv[0] (looked up on PATH when it holds no '/') with the remaining
// entries as its arguments, inside workDir when one is given, with standard
// input from /dev/null, and waits for it to end.
inline CommandResult runCommand(const std::vector<std::string>& argv, const std::filesystem::path& workDir = {}) {
  CommandResult result;
  if (argv.empty()) {
    result.err = "no command";
    return result;
  }
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    result.err = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    result.err = std::string("pipe: ") + std::strerror(errno);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return result;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  const std::string dir = workDir.string();
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    result.err = "cannot run " + argv[0] + ": " + std::strerror(spawned);
    return result;
  }
  // Both pipes are drained together: a child that fills one while the other
  // is being read would otherwise block for ever.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  if (WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exitCode = 128 + WTERMSIG(status);
  return result;
}

// /usr/bin/python3 <script> <args...>
inline CommandResult runPython(const std::filesystem::path& script, const std::vector<std::string>& args = {},
                               const std::filesystem::path& workDir = {}) {
  std::vector<std::string> argv{kPython, script.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, workDir);
}

// /usr/bin/python3 -c <code> <args...> (the arguments are sys.argv[1:]).
inline CommandResult runPythonCode(const std::string& code, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv{kPython, "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv);
}

}  // namespace ql_test
