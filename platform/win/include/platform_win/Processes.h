#pragma once
// Ending running programs by name, in the role of walking the process
// snapshot and terminating the matches: every process whose executable file
// (the target of /proc/<pid>/exe) has exactly the given file name is sent
// SIGKILL, the signal that cannot be caught, as a forced termination. There
// is no wait for the processes to end. Tests and other hosts can inject their
// own terminator.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform_win_export.h"

namespace ql::platform::win {

using ProcessTerminator = std::function<std::vector<pid_t>(const std::string& exeName)>;

// Ends every process (the caller itself excepted) whose executable file name
// equals exeName, compared byte for byte (letter case counts, no folder).
// Returns the ids of the processes that were signalled. An empty name ends
// nothing.
PLATFORM_WIN_EXPORT std::vector<pid_t> terminateProcessesByExeName(const std::string& exeName);

// Replaces the terminator; an empty function restores the /proc walker.
PLATFORM_WIN_EXPORT void setProcessTerminator(ProcessTerminator terminator);

// The ids of the processes below procDir (one numeric folder per process)
// whose "exe" link names a file called exeName. Processes whose link cannot
// be read (other users' processes without the right, kernel threads) are
// left out.
PLATFORM_WIN_EXPORT std::vector<pid_t> findProcessesByExeName(const std::filesystem::path& procDir,
                                                              const std::string& exeName);

}  // namespace ql::platform::win
