// Numbers of the header fields and the arguments: blanks and one '+' skipped,
// the longest number at the start taken, anything else refused.
#include <gtest/gtest.h>

#include "HeaderReader.h"

TEST(GnssNumbers, LeadingNumberAfterBlanksOrNothing) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {" -2148744.3968", true, -2148744.3968},
      {"  +12.5abc", true, 12.5},
      {"\t7", true, 7.0},
      {"1e3x", true, 1000.0},
      {"0", true, 0.0},
      {"", false, 0},
      {"   ", false, 0},
      {"abc", false, 0},
      {"+-", false, 0},
      {"nan", false, 0},
      {"inf", false, 0},
  };
  for (const Case& c : cases) {
    const auto v = gnss_jsonmaker::parse_leading_double(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << '"' << c.text << '"';
    if (v && c.ok) EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
  }
}
