// The brightness/contrast state and lookup table, run against whichever build
// this executable links: Utils::PublicUtils in deskutils,
// KT::Utility::RenderColorProxy in QQLX_CORE_UTIL.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#ifdef QL_TEST_CORE_UTIL
#include "qqlx_core_util/RenderColorProxy.h"
#else
#include "deskutils/PublicUtils.h"
#endif

namespace {

#ifdef QL_TEST_CORE_UTIL
// All helpers work on this one shared instance, so its state carries over from one test to the
// next.
KT::Utility::RenderColorProxy& proxy() { return *KT::Utility::RenderColorProxy::instance(); }
// Returns the shared table itself, not a copy. The next call refills it, so entries must be
// checked before another table is built.
const int* buildTable(int bright, int contrast, unsigned char threshold) {
  proxy().initRGBColorBrightContrastValue(bright, contrast, threshold);
  return proxy().m_Colorvaluse;
}
float bright() { return proxy().colorBright(); }
float contrast() { return proxy().colorContrast(); }
void update(int b, int c) { proxy().updateRGBColorBrightContrastValue(b, c); }
#else
// Deriving from PublicUtils lets table() name the static m_Colorvaluse even where access is
// limited to derived classes. No object is needed.
struct Access : Utils::PublicUtils {
  static const int* table() { return m_Colorvaluse; }
};
// Has the same shape as the variant above, so the tests compile unchanged, and also checks the
// status that this build returns.
const int* buildTable(int bright, int contrast, unsigned char threshold) {
  EXPECT_EQ(Utils::PublicUtils::exeInitRGBColorBrightContrastValue(bright, contrast, threshold), 0);
  return Access::table();
}
float bright() { return Utils::PublicUtils::getRGBColorBright(); }
float contrast() { return Utils::PublicUtils::getRGBColorContrast(); }
void update(int b, int c) { EXPECT_EQ(Utils::PublicUtils::updateRGBColorBrightContrastValue(b, c), 0); }
#endif

}  // namespace

TEST(ColorTable, LookupTableCases) {
  struct Case {
    int bright, contrast;
    unsigned char threshold;
    std::function<int(int)> expected;  // entry for input i
    const char* what;
  };
  // With brightness 40 and threshold 128, input 87 gives 127 and so 0, while 88 gives 128 and so
  // 255. For contrast -255, input 100 gives 100 + trunc(28.5) = 128, and input 200 gives 200 +
  // trunc(-71.5) = 129.
  const std::vector<Case> cases = {
      {0, 0, 77, [](int i) { return i; }, "no contrast, no brightness: identity"},
      {50, 0, 0, [](int i) { return i; }, "contrast 0 ignores brightness"},
      {-80, 0, 200, [](int i) { return i; }, "contrast 0 ignores negative brightness"},
      {0, 255, 128, [](int i) { return i < 128 ? 0 : 255; }, "full contrast thresholds"},
      {40, 255, 128, [](int i) { return i + 40 < 128 ? 0 : 255; }, "full contrast after brightness"},
      // Factor -1: v + trunc(threshold - v + 0.5); the 0.5 is lost when the
      // product is negative, so inputs above the threshold end at 129.
      {0, -255, 128, [](int i) { return i <= 128 ? 128 : 129; }, "contrast -255"},
      {0, -300, 128, [](int i) { return i <= 128 ? 128 : 129; }, "contrast below -255 is -255"},
  };
  for (const auto& c : cases) {
    const int* table = buildTable(c.bright, c.contrast, c.threshold);
    for (int i = 0; i < 256; ++i) {
      // ASSERT stops at the first wrong entry, which avoids up to 256 failures from one broken
      // table.
      ASSERT_EQ(table[i], c.expected(i)) << c.what << ", entry " << i;
    }
  }

  // Single entries worked by hand.
  struct Entry {
    int bright, contrast;
    unsigned char threshold;
    int input, output;
  };
  // Brightness is added before a positive contrast but after a negative one. The last row gives
  // 235 + trunc(107 * 1.00787 + 0.5) = 343, limited to 255.
  const Entry entries[] = {
      {50, -1, 0, 0, 50},     // brightness after a negative contrast
      {50, -1, 0, 255, 255},  // 255 + trunc(-1 + 0.5) = 255, +50 limited
      // contrast 128: c = 128/255, stretched to 1/(1-c)-1 = 1.00787.
      {10, 128, 128, 130, 152},  // 140 + trunc(12 * 1.00787 + 0.5) = 140 + 12
      {10, 128, 128, 0, 0},      // 10 + trunc(-118 * 1.00787 + 0.5) = -108, limited
      {-20, 128, 128, 255, 255},
  };
  for (const auto& e : entries) {
    EXPECT_EQ(buildTable(e.bright, e.contrast, e.threshold)[e.input], e.output)
        << "bright " << e.bright << " contrast " << e.contrast << " input " << e.input;
  }
}

TEST(ColorTable, PercentagesStartAt15And25AndAreLimited) {
  // The starting values can be seen only while nothing in this process has called update() before.
  EXPECT_FLOAT_EQ(bright(), 0.15f);
  EXPECT_FLOAT_EQ(contrast(), 0.25f);
  // Percentages are limited to 0 to 100 before they become fractions: 150 gives 1.0 and -3 gives
  // 0.0.
  update(150, -3);
  EXPECT_FLOAT_EQ(bright(), 1.0f);
  EXPECT_FLOAT_EQ(contrast(), 0.0f);
  update(100, 0);
  EXPECT_FLOAT_EQ(bright(), 1.0f);
  update(101, 42);
  EXPECT_FLOAT_EQ(bright(), 1.0f);
  EXPECT_FLOAT_EQ(contrast(), 0.42f);
  // Puts the starting percentages back, so that a repeated run in the same process passes the
  // first two checks again.
  update(15, 25);
}
