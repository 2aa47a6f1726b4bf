/*
 * Sets the variable and execs the running binary; execv returns only on failure, and then the old
 * state is put back.
 */
#include "driver_support/Restart.h"

#include <unistd.h>

#include <cstdlib>

namespace driver_support {

void restartWith(char** argv, const char* variable, const std::string& value) {
  const char* current = std::getenv(variable);
  const bool had = current != nullptr;
  // Copied, because setenv may invalidate getenv's pointer.
  const std::string before = had ? current : "";
  if (::setenv(variable, value.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  if (had)
    ::setenv(variable, before.c_str(), 1);
  else
    ::unsetenv(variable);
}

}  // namespace driver_support
