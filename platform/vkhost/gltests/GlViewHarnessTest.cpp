// The 3-D view harness of the screen-filter tests: a cloud rendered into a
// colour and a depth texture, the textures handed to a filter and drawn back
// to the screen.
#include "vkhost_gltestkit/GlViewHarness.h"
#include "vkhost_testkit/CloudBuilder.h"

#include "ql_test/Screenshot.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vkhost_gltestkit::GlViewHarness;

// Checks the harness itself: a cloud of known colours is rendered, and the colour and depth it
// left are compared pixel by pixel, passed to a filter and drawn back to the screen. The harness
// has to be valid before use, and renderCloud() has to run before the images, depth values or
// textures are read. The cube is never black, so a black pixel means that no point covered it; the
// depth test rests on this.
constexpr int kW = 80;
constexpr int kH = 60;

// The surface of a cube of side 1 around the origin, 11 points a side,
// coloured by position (never black).
std::unique_ptr<vkPointCloud> colouredCube() {
  vkhost_testkit::CloudBuilder builder("cube");
  RGBAColorsTableType colours;
  const int n = 11;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        // Skips points with no index at either end: 11^3 - 9^3 = 1331 - 729 = 602 points remain.
        // Point and colour are appended together after this check, which keeps the two lists in
        // step.
        if (i != 0 && i != n - 1 && j != 0 && j != n - 1 && k != 0 && k != n - 1)
          continue;
        // Dividing by the float 10 maps index 0 to -0.5 and index 10 to 0.5; an integer division
        // would collapse the steps between.
        builder.point(i / (n - 1.0f) - 0.5f, j / (n - 1.0f) - 0.5f, k / (n - 1.0f) - 0.5f);
        // Index 10 gives 55 + 200 = 255, the most a byte holds; a larger n or step would wrap and
        // could produce black.
        colours.emplace_back(static_cast<unsigned char>(55 + 20 * i), static_cast<unsigned char>(55 + 20 * j),
                             static_cast<unsigned char>(55 + 20 * k), 255);
      }
  builder.colors(colours);
  return builder.build();
}

TEST(GlViewHarness, DepthIsBelowOneExactlyWhereThePointsWereDrawn) {
  for (const bool perspective : {false, true}) {
    SCOPED_TRACE(perspective);
    GlViewHarness harness(kW, kH);
    ASSERT_TRUE(harness.isValid()) << harness.error().toStdString();
    GlViewHarness::Camera camera;
    camera.perspective = perspective;
    // The eye is about 3.9 units from the origin and the cube's corners 0.87, so the points are
    // 3.0 to 4.8 units from the eye, well inside 1 to 10.
    camera.eye = CCVector3d(2.0, 1.5, 3.0);
    camera.orthoHeight = 3.0;
    camera.zNear = 1.0;
    camera.zFar = 10.0;
    harness.setCamera(camera);
    const auto cube = colouredCube();
    harness.renderCloud(*cube, 3.0f);

    const QImage colour = harness.colorImage();
    const std::vector<float> depth = harness.depthValues();
    // Fatal, since the loop below indexes the vector without further checks.
    ASSERT_EQ(depth.size(), static_cast<std::size_t>(kW * kH));
    int drawn = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // Image rows run from the top and depth rows from the bottom: depth row 0 belongs to image
        // row 59. The mask drops alpha, which would make a black pixel non-zero.
        const bool lit = (colour.pixel(x, kH - 1 - y) & 0xFFFFFF) != 0;
        const float d = depth[static_cast<std::size_t>(y) * kW + x];
        ASSERT_EQ(lit, d < 1.0f) << "at " << x << ", " << y << " depth " << d;
        drawn += lit ? 1 : 0;
      }
    // Guards the comparison above against an empty or a full frame, in which it would hold
    // trivially: between 480 and 4800 pixels must be lit.
    EXPECT_GT(drawn, kW * kH / 10);
    EXPECT_LT(drawn, kW * kH);
    const QString suffix = perspective ? QStringLiteral("perspective") : QStringLiteral("ortho");
    ql_test::saveScreenshot(colour, suffix + QStringLiteral("-colour"));
    ql_test::saveScreenshot(harness.depthImage(), suffix + QStringLiteral("-depth"));

    // The view record follows the camera.
    const GlViewHarness::Viewport v = harness.viewport();
    EXPECT_EQ(v.width, kW);
    EXPECT_EQ(v.height, kH);
    EXPECT_EQ(v.perspective, perspective);
    EXPECT_DOUBLE_EQ(v.zNear, 1.0);
    EXPECT_DOUBLE_EQ(v.zFar, 10.0);
  }
}

TEST(GlViewHarness, HandsTheTexturesToTheFilterAndShowsATexture) {
  GlViewHarness harness(kW, kH);
  ASSERT_TRUE(harness.isValid()) << harness.error().toStdString();
  const auto cube = colouredCube();
  harness.renderCloud(*cube, 2.0f);
  // Zero is never a generated texture name. If the filter were not called, both would stay 0 and
  // the check that they differ would fail.
  GLuint depthSeen = 0;
  GLuint colourSeen = 0;
  int widthSeen = 0;
  harness.runFilter([&](GLuint depth, GLuint colour, const GlViewHarness::Viewport& v) {
    depthSeen = depth;
    colourSeen = colour;
    widthSeen = v.width;
  });
  EXPECT_EQ(depthSeen, harness.depthTexture());
  EXPECT_EQ(colourSeen, harness.colorTexture());
  EXPECT_NE(depthSeen, colourSeen);
  EXPECT_EQ(widthSeen, kW);

  // The colour texture drawn to the screen reads back as the texture itself.
  const QImage shown = harness.displayTexture(harness.colorTexture());
  const QImage colour = harness.colorImage();
  // The sizes have to agree before pixels are compared at the same coordinates.
  ASSERT_EQ(shown.size(), colour.size());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      ASSERT_EQ(shown.pixel(x, y) & 0xFFFFFF, colour.pixel(x, y) & 0xFFFFFF) << x << ", " << y;
  ql_test::saveScreenshot(shown);
}

}  // namespace
