#include "map/height_band_palette.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

pcl::PointXYZINormal at(float x, float y, float z) {
  pcl::PointXYZINormal p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.intensity = 7.0f;
  return p;
}

}  // namespace

TEST(ColorizeCloudForDisplay, ColoursByHeightAndCarriesTheColourOverUncolouredPoints) {
  // z from 0 to 10: band 1 below 1.5, band 3 from 1.0 (it overrides band 1
  // between 1.0 and 1.5) up to 10 with the split at 9.4; band 2 ([1.5, 1.0))
  // is empty. Colours worked out by hand in single precision.
  struct Case {
    float z;
    int r, g, b;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0.0f, 176, 23, 31},    // bottom of band 1
      {0.75f, 152, 139, 16},  // band 1, h = 0.5: 176-24, 23+116, 31-15
      {1.2f, 0, 250, 5},      // band 3 overrides band 1, h = 0.2/9
      {5.5f, 0, 128, 127},    // band 3 below the split, h = 0.5
      {9.7f, 246, 0, 255},    // above the split, h = 8.7/9
      {10.0f, 246, 0, 255},   // z = hi matches no band: previous colour
      {nan, 246, 0, 255},     // not finite: previous colour, and outside the range
  };
  pcl::PointCloud<pcl::PointXYZINormal> input;
  for (const Case& c : cases) input.push_back(at(1.0f, 2.0f, c.z));

  pcl::PointCloud<pcl::PointXYZRGB> output;
  pcl::PointXYZRGB earlier;
  earlier.x = -5.0f;
  output.push_back(earlier);
  ASSERT_TRUE(colorize_cloud_for_display(nullptr, input, output));

  ASSERT_EQ(output.size(), 1u + input.size());
  EXPECT_EQ(output[0].x, -5.0f);  // appended, not replaced
  EXPECT_EQ(output.width, output.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const pcl::PointXYZRGB& q = output[i + 1];
    SCOPED_TRACE("z = " + std::to_string(cases[i].z));
    EXPECT_EQ(int(q.r), cases[i].r);
    EXPECT_EQ(int(q.g), cases[i].g);
    EXPECT_EQ(int(q.b), cases[i].b);
    EXPECT_EQ(int(q.a), 255);
    EXPECT_EQ(q.x, 1.0f);
    EXPECT_EQ(q.y, 2.0f);
    EXPECT_EQ(q.data[3], 1.0f);
  }
  EXPECT_TRUE(std::isnan(output.back().z));
  EXPECT_EQ(input.size(), 7u);  // the input is only read
  EXPECT_EQ(input[1].z, 0.75f);
}

TEST(ColorizeCloudForDisplay, FlatOrEmptyCloudsStayBlack) {
  pcl::PointCloud<pcl::PointXYZINormal> flat;
  for (int i = 0; i < 4; ++i) flat.push_back(at(float(i), 0.0f, 2.5f));
  pcl::PointCloud<pcl::PointXYZRGB> out;
  ASSERT_TRUE(colorize_cloud_for_display(nullptr, flat, out));
  ASSERT_EQ(out.size(), 4u);
  for (const auto& q : out) EXPECT_EQ(q.rgba, 0xFF000000u);

  pcl::PointCloud<pcl::PointXYZINormal> none;
  pcl::PointCloud<pcl::PointXYZRGB> out2;
  EXPECT_TRUE(colorize_cloud_for_display(nullptr, none, out2));
  EXPECT_TRUE(out2.empty());
}
