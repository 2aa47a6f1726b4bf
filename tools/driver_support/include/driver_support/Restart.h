// Restarting a driver in place with one more environment setting, for the
// settings that a library reads only when the program is loaded (the C
// library's allocator tunables, the OpenMP runtime's wait policy).
#pragma once

#include <string>

namespace driver_support {

// Starts this program once more, in place, with the same arguments and
// `variable` set to `value`. Returns only when the restart failed; the
// environment is then as it was and the caller runs on without the setting.
// The caller decides beforehand whether a setting of the user's stands.
void restartWith(char** argv, const char* variable, const std::string& value);

}  // namespace driver_support
