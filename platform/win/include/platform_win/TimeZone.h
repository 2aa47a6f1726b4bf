#pragma once
// Time-zone information shaped like the Windows call, answered from the C
// library's zone rules (the TZ variable or the system zone).
#include <cstdint>

#include "platform_win_export.h"

namespace ql::platform::win {

// Biases in minutes: universal time = local time + bias.
struct TIME_ZONE_INFORMATION {
  std::int32_t Bias = 0;          // standard-time bias of the zone
  std::int32_t StandardBias = 0;  // added to Bias in standard time (always 0 here)
  std::int32_t DaylightBias = 0;  // added to Bias in daylight-saving time
};

inline constexpr std::uint32_t TIME_ZONE_ID_UNKNOWN = 0;  // the zone has no daylight-saving time
inline constexpr std::uint32_t TIME_ZONE_ID_STANDARD = 1;
inline constexpr std::uint32_t TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr std::uint32_t TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// Fills the zone's biases; the result says whether daylight-saving time is in
// force now. Re-reads TZ on every call.
PLATFORM_WIN_EXPORT std::uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION* info);

}  // namespace ql::platform::win
