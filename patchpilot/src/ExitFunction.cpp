/*
 * Ends the program or hands the status to a replacement function, which may return; that function
 * is called outside the mutex, so it can call setExitFunction itself.
 */
#include "patchpilot/ExitFunction.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace patchpilot {
namespace {

std::mutex g_exitMutex;
ExitFunction g_exitFunction;

}  // namespace

void exitProgram(int status) {
  ExitFunction function;
  {
    std::lock_guard<std::mutex> lock(g_exitMutex);
    function = g_exitFunction;
  }
  if (function) {
    function(status);
    return;
  }
  // _exit skips atexit handlers and static destructors, so the stdio buffers are flushed here
  // first.
  std::fflush(nullptr);
  ::_exit(status);
}

void setExitFunction(ExitFunction function) {
  std::lock_guard<std::mutex> lock(g_exitMutex);
  g_exitFunction = std::move(function);
}

}  // namespace patchpilot
