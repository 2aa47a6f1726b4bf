/*
 * Checks the colour operations of PointCloudControl on a colour table and on point clouds. The
 * table tests send a 256-entry ramp through exeRGBAColorBrightContrast and compare the levels with
 * hand-worked numbers, then with a numpy model. The filter tests run lists of bounds over one
 * small cloud whose x coordinates label its points, so each result reads as a list of x values.
 */
#include "scenecontrol/pointcloudcontrol.h"
#include "vkPointCloud.h"
#include "vkhost_testkit/CloudBuilder.h"

#include <ql_test/RunCommand.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

namespace {

using KT::SceneControl::PointCloudControl;

// One table entry per level: the colour table 0, 1, ..., 255 in each channel.
RGBAColorsTableType filtersLevelRamp() {
  RGBAColorsTableType table;
  // Green runs backwards and alpha is a scrambled copy of v, so a step that mixed either up with
  // red would show: entry 0 is (0, 255, 0, 90).
  for (int v = 0; v < 256; ++v)
    table.emplace_back(static_cast<unsigned char>(v), static_cast<unsigned char>(255 - v),
                       static_cast<unsigned char>(v), static_cast<unsigned char>(v ^ 0x5A));
  return table;
}

// The table is changed in place and red starts out equal to its index, so element v of the result
// is what level v turned into. The threshold is narrowed to a byte, so callers must pass 0 to 255.
std::vector<int> filtersRedLevels(int brightness, int contrast, int threshold) {
  RGBAColorsTableType table = filtersLevelRamp();
  PointCloudControl(nullptr).exeRGBAColorBrightContrast(table, brightness, contrast,
                                                        static_cast<unsigned char>(threshold));
  std::vector<int> levels;
  for (const auto& c : table)
    levels.push_back(c.r);
  return levels;
}

TEST(ColorFilters, CheckColorValueClampsToTheByteRange) {
  PointCloudControl control(nullptr);
  const std::pair<int, int> cases[] = {{-5, 0}, {0, 0}, {128, 128}, {255, 255}, {300, 255}};
  for (const auto& c : cases)
    EXPECT_EQ(control.exeCheckColorValue(c.first), c.second) << c.first;
}

TEST(ColorFilters, BrightContrastEdgeTables) {
  // Contrast 255 is a hard step that sends the threshold itself to 255. Contrast -255 pulls the
  // levels onto the threshold. Contrast 0 returns them untouched, even with brightness 40.
  const std::vector<int> hard = filtersRedLevels(0, 255, 128);
  const std::vector<int> flat = filtersRedLevels(0, -255, 100);
  const std::vector<int> identity = filtersRedLevels(40, 0, 128);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(hard[v], v < 128 ? 0 : 255) << v;
    // (v - 100) * -1 + 0.5 truncates toward zero: 100 - v + 0 up to 100, 101 above.
    EXPECT_EQ(flat[v], v <= 100 ? 100 : 101) << v;
    EXPECT_EQ(identity[v], v) << v;
  }
  // Brightness with contrast 1 shifts the levels before the contrast step.
  const std::vector<int> shifted = filtersRedLevels(40, 1, 128);
  EXPECT_EQ(shifted[0], 40);  // 40 + trunc(-88 * 0.00394 + 0.5) = 40 + 0
  EXPECT_EQ(shifted[215], 255);

  // Only red, green and blue change; alpha stays.
  RGBAColorsTableType table = filtersLevelRamp();
  PointCloudControl(nullptr).exeRGBAColorBrightContrast(table, 0, 255, 128);
  for (int v = 0; v < 256; ++v) {
    // Green starts as 255 - v, so it is 0 from v = 128 on, where 127 falls below the threshold.
    EXPECT_EQ(table[v].g, 255 - v < 128 ? 0 : 255);
    EXPECT_EQ(table[v].a, v ^ 0x5A);
  }
}

TEST(ColorFilters, BrightContrastMatchesAFloat32Rebuild) {
  std::mt19937 random(140);
  std::uniform_int_distribution<int> level(-300, 300);
  std::uniform_int_distribution<int> byte(0, 255);
  std::ostringstream triples;
  std::vector<std::vector<int>> ours;
  for (int i = 0; i < 500; ++i) {
    const int brightness = level(random);
    // The first eight rows pin the contrasts where the formula switches. They draw no contrast
    // from the generator, so changing their number also shifts the random rows after them.
    const int contrast = i < 8 ? std::vector<int>{-255, -254, -1, 0, 1, 254, 255, 256}[i] : level(random);
    const int threshold = byte(random);
    triples << brightness << ' ' << contrast << ' ' << threshold << '\n';
    ours.push_back(filtersRedLevels(brightness, contrast, threshold));
  }
  // The model stays in float32, as a wider type could truncate to a neighbouring level. Positive
  // contrast adds the brightness first, negative adds it last: with brightness 10, contrast -51
  // and threshold 100, level 200 gets trunc(100 * -0.2 + 0.5) = -19, becomes 181 and ends at 191.
  const ql_test::CommandResult oracle = ql_test::runPythonCode(
      "import sys, numpy as np\n"
      "f = np.float32\n"
      "def clamp(x): return min(max(int(x), 0), 255)\n"
      "def step(level, t, c): return int(np.trunc(f(level - t) * c + f(0.5)))\n"
      "for line in sys.argv[1].split('\\n'):\n"
      "    if not line: continue\n"
      "    b, k, t = map(int, line.split())\n"
      "    c = f(-1) if k <= -255 else f(k) / f(255)\n"
      "    if 1 <= k <= 254: c = f(1) / (f(1) - c) - f(1)\n"
      "    out = []\n"
      "    for v in range(256):\n"
      "        if k > 0:\n"
      "            w = clamp(v + b)\n"
      "            e = (255 if w >= t else 0) if k >= 255 else clamp(w + step(w, t, c))\n"
      "        elif k < 0:\n"
      "            e = clamp(clamp(v + step(v, t, c)) + b)\n"
      "        else:\n"
      "            e = v\n"
      "        out.append(e)\n"
      "    print(' '.join(map(str, out)))\n",
      {triples.str()});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
  std::istringstream lines(oracle.out);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    for (int v = 0; v < 256; ++v) {
      int expected = -1;
      // The values are read as one stream without row marks, so both sides must keep the same
      // order of triples and levels.
      ASSERT_TRUE(lines >> expected) << "oracle row " << i;
      ASSERT_EQ(ours[i][v], expected) << "triple " << i << " level " << v;
    }
  }
}

// Colour distances from (100, 50, 25) are 0 for x = 0 and x = 2, 1 for x = 1, 114.6 for x = 3 and
// 22.9 for x = 4. The point at x = 2 also has a different alpha and a NaN intensity.
std::unique_ptr<vkPointCloud> filtersColouredCloud() {
  return vkhost_testkit::CloudBuilder()
      .points({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}})
      .colors({{100, 50, 25, 255}, {101, 50, 25, 255}, {100, 50, 25, 7}, {0, 0, 0, 255}, {120, 60, 30, 255}})
      .field("Intensity", {5.0f, 4.999f, std::nanf(""), 5.0f, 5.001f})
      .build();
}

TEST(ColorFilters, ColourToleranceIsStrictAndSigned) {
  auto cloud = filtersColouredCloud();
  vkColor::RgbTpl<unsigned char> target(100, 50, 25);
  struct Case {
    char tolerance;
    std::vector<float> keptX;
  };
  // A point is kept when its distance is below the tolerance, so 0 does not keep even an exact
  // match. The 200 case relies on plain char being signed.
  const Case cases[] = {
      {0, {}},
      {1, {0, 2}},  // exactly the target colour (alpha is not compared)
      {2, {0, 1, 2}},
      {static_cast<char>(200), {}},  // -56 as a signed char
      {127, {0, 1, 2, 3, 4}},        // |(20, 10, 5)| = 22.9; |(100, 50, 25)| = 114.6
      {114, {0, 1, 2, 4}},
      {22, {0, 1, 2}},  // trunc(22.9) = 22 is not below 22
      {23, {0, 1, 2, 4}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<vkPointCloud> kept(PointCloudControl::filterbycolor(cloud.get(), target, c.tolerance));
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->size(), c.keptX.size()) << int(c.tolerance);
    for (unsigned i = 0; i < kept->size(); ++i)
      EXPECT_EQ(kept->getPoint(i)->x, c.keptX[i]) << int(c.tolerance);
    EXPECT_EQ(kept->getScalarFieldIndexByName("Intensity"), 0);
  }
  EXPECT_EQ(PointCloudControl::filterbycolor(nullptr, target, 10), nullptr);
}

TEST(ColorFilters, IntensityBoundsAreInclusiveAndNanIsNeverKept) {
  auto cloud = filtersColouredCloud();
  struct Case {
    float lower;
    float upper;
    std::vector<float> keptX;
  };
  const float inf = INFINITY;
  // NaN fails any comparison, so x = 2 is missing even from the infinite range. Bounds in reverse
  // order keep nothing.
  const Case cases[] = {
      {5.0f, 5.0f, {0, 3}},
      {4.999f, 5.001f, {0, 1, 3, 4}},
      {-inf, inf, {0, 1, 3, 4}},
      {6.0f, 4.0f, {}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<vkPointCloud> kept(PointCloudControl::filterbyintensity(cloud.get(), c.lower, c.upper));
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->size(), c.keptX.size()) << c.lower << " " << c.upper;
    for (unsigned i = 0; i < kept->size(); ++i)
      EXPECT_EQ(kept->getPoint(i)->x, c.keptX[i]);
  }
  // The kept points carry their colours.
  std::unique_ptr<vkPointCloud> five(PointCloudControl::filterbyintensity(cloud.get(), 5.0f, 5.0f));
  EXPECT_EQ(five->getPointColor(1), vkColor::Rgba(0, 0, 0, 255));

  // A cloud without an Intensity field gives an empty cloud, while a null input gives a null
  // pointer.
  auto bare = vkhost_testkit::CloudBuilder().points({{0, 0, 0}, {1, 1, 1}}).build();
  std::unique_ptr<vkPointCloud> none(PointCloudControl::filterbyintensity(bare.get(), -inf, inf));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->size(), 0u);
  EXPECT_EQ(PointCloudControl::filterbyintensity(nullptr, 0, 1), nullptr);
}

}  // namespace
