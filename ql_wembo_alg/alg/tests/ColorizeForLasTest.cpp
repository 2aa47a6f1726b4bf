#include "map/colorize_for_las.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InputTestSupport.h"

// Expected colours below were worked out in single precision with numpy
// (float32 band limits and ramp), independently of the library.

namespace {

using Cloud = pcl::PointCloud<PointXYZIK>;
using Coloured = pcl::PointCloud<PointXYZRGBTime>;

struct Rgb {
  int r, g, b;
};

PointXYZIK point(float x, float y, float z, float intensity = 0.0f, float time = 0.0f) {
  PointXYZIK p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.intensity = intensity;
  p.time = time;
  p.keyframe_index = 0;
  return p;
}

void expect_colour(const PointXYZRGBTime& q, const Rgb& c) {
  EXPECT_EQ(int(q.r), c.r);
  EXPECT_EQ(int(q.g), c.g);
  EXPECT_EQ(int(q.b), c.b);
}

}  // namespace

TEST(ColorizeCloudForLas, BandLimitsFollowTheHeightRangeOfTheCloud) {
  struct Sample {
    float z;
    Rgb rgb;
  };
  struct Case {
    const char* name;
    std::vector<Sample> samples;  // the first and last z are the cloud's extremes
  };
  const Case cases[] = {
      // Range 4: band 1 ends at 0.8, band 2 at 0.96, split at 3.6.
      {"z 0 to 4",
       {{0.0f, {176, 23, 31}},
        {0.79f, {128, 253, 1}},
        {0.8f, {127, 255, 0}},
        {0.9f, {48, 255, 0}},  // 47 in exact arithmetic
        {0.96f, {0, 255, 0}},
        {3.59f, {0, 35, 220}},
        {3.6f, {221, 0, 255}},
        {4.0f, {221, 0, 255}}}},  // z = hi matches no band: previous colour
      // Range 28: the fixed heights 1 and 5, split at 22.2.
      {"z -3 to 25",
       {{-3.0f, {176, 23, 31}},
        {0.999f, {128, 255, 1}},
        {1.0f, {127, 255, 0}},
        {3.0f, {63, 255, 0}},
        {5.0f, {0, 255, 0}},
        {22.19f, {0, 36, 219}},
        {22.2f, {219, 0, 255}},
        {25.0f, {219, 0, 255}}}},
      // A zero range matches no band: every point keeps the starting black.
      {"flat", {{2.5f, {0, 0, 0}}, {2.5f, {0, 0, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cloud::Ptr input(new Cloud);
    for (std::size_t i = 0; i < c.samples.size(); ++i) input->push_back(point(float(i), -1.0f, c.samples[i].z));
    Coloured::Ptr output(new Coloured);
    ASSERT_TRUE(colorize_cloud_for_las(input, output, {}));
    ASSERT_EQ(output->size(), c.samples.size());
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
      SCOPED_TRACE("z = " + std::to_string(c.samples[i].z));
      expect_colour((*output)[i], c.samples[i].rgb);
      EXPECT_EQ((*output)[i].x, float(i));
      EXPECT_EQ((*output)[i].z, c.samples[i].z);
    }
    EXPECT_TRUE(input->empty());
  }
}

TEST(ColorizeCloudForLas, IntensityByteTimeAndExclusionByTimeTag) {
  input_test::LogCapture log;
  Cloud::Ptr input(new Cloud);
  input->push_back(point(1, 2, 0, 300.0f, 1.234f));  // tag 123: excluded
  input->push_back(point(1, 2, 1, 255.9f, 1.24f));   // tag 124: kept
  input->push_back(point(1, 2, 2, -1.0f, 1.2345f));  // tag 123: excluded
  input->push_back(point(1, 2, 3, 300.0f, 12.5f));
  input->push_back(point(1, 2, 4, 0.0f, 7.0f));
  Coloured::Ptr output(new Coloured);
  PointXYZRGBTime earlier;
  earlier.x = -9.0f;
  output->push_back(earlier);

  ASSERT_TRUE(colorize_cloud_for_las(input, output, {123, 999}));
  ASSERT_EQ(output->size(), 4u);  // appended after the point already there
  EXPECT_EQ((*output)[0].x, -9.0f);
  EXPECT_EQ(output->width, 4u);
  EXPECT_EQ(int((*output)[1].a), 255);
  EXPECT_EQ((*output)[1].time, 1.24f);
  EXPECT_EQ(int((*output)[2].a), 44);  // low 8 bits of 300
  EXPECT_EQ((*output)[2].time, 12.5f);
  EXPECT_EQ(int((*output)[3].a), 0);
  EXPECT_TRUE(input->empty());
  EXPECT_EQ(log.count("num_test = 2"), 1) << log.text();
  EXPECT_EQ(log.count("color point cloud done!!!"), 1);

  // Tags and bytes at their edges.
  EXPECT_EQ(time_tag(1.234f), 123);
  EXPECT_EQ(time_tag(-0.5f), -50);
  EXPECT_EQ(time_tag(std::numeric_limits<float>::quiet_NaN()), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(time_tag(1e30f), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(int(intensity_byte(-1.0f)), 255);
  EXPECT_EQ(int(intensity_byte(std::numeric_limits<float>::infinity())), 0);
}

TEST(ColorizeCellForLas, UsesTheMapRangeDropsOriginPointsUncountedAndGrowsTheBounds) {
  Cloud::Ptr cell(new Cloud);
  cell->push_back(point(0.005f, -0.01f, 0.0f, 5, 1.0f));  // at the origin: dropped, not counted
  cell->push_back(point(4.0f, -2.0f, 1.0f, 5, 1.0f));
  cell->push_back(point(-1.0f, 6.0f, 3.0f, 5, 2.0f));
  cell->push_back(point(0.0f, 0.0f, 26.0f, 5, 3.5f));     // above the map's range: previous colour
  cell->push_back(point(50.0f, 50.0f, 50.0f, 5, 0.42f));  // excluded by tag 42, counted
  Coloured::Ptr output(new Coloured);
  Eigen::Vector3d running_max = Eigen::Vector3d::Constant(-999999);
  Eigen::Vector3d running_min = Eigen::Vector3d::Constant(999999);

  testing::internal::CaptureStdout();
  // The map spans z -3 to 25; a cell uses lo + 0.2 and lo + 0.24 of that range
  // even beyond 10 m (limits 2.6 and 3.72).
  ASSERT_TRUE(colorize_cell_for_las(cell, output, {42}, 25.0f, -3.0f, running_max, running_min));
  const std::string out = testing::internal::GetCapturedStdout();

  ASSERT_EQ(output->size(), 3u);
  expect_colour((*output)[0], {141, 189, 9});
  expect_colour((*output)[1], {82, 255, 0});
  expect_colour((*output)[2], {82, 255, 0});
  EXPECT_TRUE(cell->empty());
  EXPECT_EQ(running_min, Eigen::Vector3d(-1, -2, 1));
  EXPECT_EQ(running_max, Eigen::Vector3d(4, 6, 26));
  EXPECT_NE(out.find("[WEMBO][INFO] num_test = 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[WEMBO][INFO] coloring  successed\n"), std::string::npos) << out;
}
