#pragma once
// How the self-updater ends its run: at once, with a status, from inside the
// local event loops its requests wait in. Tests replace the function.
#include <functional>

namespace patchpilot {

using ExitFunction = std::function<void(int status)>;

// Calls the exit function (by default: flushes the standard streams and ends
// the process with the status, without unwinding the nested event loops).
void exitProgram(int status);

// Replaces the exit function; an empty function restores the default.
void setExitFunction(ExitFunction function);

}  // namespace patchpilot
