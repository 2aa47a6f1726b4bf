#include "platform_win/TimeZone.h"

#include <ctime>
#include <mutex>

namespace ql::platform::win {

std::uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION* info) {
  if (info == nullptr) return TIME_ZONE_ID_INVALID;
  // tzset and the globals it fills are process-wide; one caller at a time.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  ::tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return TIME_ZONE_ID_INVALID;
  // glibc's `timezone`: seconds west of UTC in standard time.
  info->Bias = static_cast<std::int32_t>(::timezone / 60);
  info->StandardBias = 0;
  info->DaylightBias = 0;
  if (local.tm_isdst > 0) {
    // Current offset east of UTC in daylight time; bias is its negative.
    const std::int32_t daylight_bias_total = static_cast<std::int32_t>(-local.tm_gmtoff / 60);
    info->DaylightBias = daylight_bias_total - info->Bias;
    return TIME_ZONE_ID_DAYLIGHT;
  }
  if (::daylight) {
    info->DaylightBias = -60;  // the usual one-hour shift; the exact rule is not exposed by the C library
    return TIME_ZONE_ID_STANDARD;
  }
  return TIME_ZONE_ID_UNKNOWN;
}

}  // namespace ql::platform::win
