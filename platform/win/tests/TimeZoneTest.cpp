#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform_win/TimeZone.h"

using namespace ql::platform::win;

TEST(TimeZone, BiasFollowsTzVariable) {
  struct Case {
    const char* tz;
    std::int32_t bias;
    std::uint32_t id;
  };
  // POSIX zone strings: the offset is hours west of UTC, so it equals the bias.
  const Case cases[] = {
      {"UTC0", 0, TIME_ZONE_ID_UNKNOWN},
      {"CST-8", -480, TIME_ZONE_ID_UNKNOWN},
      {"IST-5:30", -330, TIME_ZONE_ID_UNKNOWN},
      {"NPT-5:45", -345, TIME_ZONE_ID_UNKNOWN},
      {"NST3:30", 210, TIME_ZONE_ID_UNKNOWN},
      {"EST5", 300, TIME_ZONE_ID_UNKNOWN},
  };
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    ::setenv("TZ", c.tz, 1);
    TIME_ZONE_INFORMATION info;
    EXPECT_EQ(GetTimeZoneInformation(&info), c.id);
    EXPECT_EQ(info.Bias, c.bias);
  }
  // A zone with daylight-saving time all year round (start Jan 1, end Dec 31):
  // the bias stays the standard one and the daylight bias carries the shift.
  ::setenv("TZ", "AAA5BBB4,J1/0,J365/25", 1);
  TIME_ZONE_INFORMATION info;
  EXPECT_EQ(GetTimeZoneInformation(&info), TIME_ZONE_ID_DAYLIGHT);
  EXPECT_EQ(info.Bias, 300);
  EXPECT_EQ(info.DaylightBias, -60);
  EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
}
