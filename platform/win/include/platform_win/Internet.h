#pragma once
// The online test shaped like the Windows call: true when the machine has a
// network interface other than loopback that is up and holds an address.
// The answer can be replaced (tests, programs that know better).
#include <cstdint>
#include <functional>

#include "platform_win_export.h"

namespace ql::platform::win {

// flags may be null; when given it is set to 0 (no connection kind is told
// apart here). reserved is ignored.
PLATFORM_WIN_EXPORT bool InternetGetConnectedState(std::uint32_t* flags, std::uint32_t reserved);

// Replaces the interface probe; an empty function restores it.
PLATFORM_WIN_EXPORT void setInternetStateSource(std::function<bool()> source);

}  // namespace ql::platform::win
