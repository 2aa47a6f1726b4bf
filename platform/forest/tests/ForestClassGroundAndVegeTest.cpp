// Ground and vegetation split: precision and recall of the ground against the
// labelled forest's ground code, and the rule on a small slope.
#include "ql_forest_alg/forestClassGroundAndVege.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

#include "ForestSceneFixture.h"

namespace {

using forest_test::Cloud;

TEST(ForestClassGroundAndVegeOnForest, GroundPrecisionAndRecall) {
  forest_test::ForestScene scene;
  ASSERT_TRUE(forest_test::loadForest(&scene));
  // Intensity carries the point's position, to find its truth code again.
  Cloud cloud = scene.points;
  for (std::size_t i = 0; i < cloud.size(); ++i) cloud[i].intensity = static_cast<float>(i);
  Cloud ground, vege;
  ASSERT_TRUE(forestClassGroundAndVege(cloud, ground, vege));
  EXPECT_EQ(ground.size() + vege.size(), cloud.size());
  std::size_t truthGround = 0, hit = 0;
  for (std::uint8_t c : scene.code) truthGround += c == 2;
  for (const pcl::PointXYZI& p : ground) hit += scene.code[static_cast<std::size_t>(p.intensity)] == 2;
  const double precision = static_cast<double>(hit) / static_cast<double>(ground.size());
  const double recall = static_cast<double>(hit) / static_cast<double>(truthGround);
  EXPECT_GE(precision, 0.95);
  EXPECT_GE(recall, 0.95);
  std::cout << "ground precision " << precision << ", recall " << recall << "\n";
}

// A 15 degree slope sampled every 0.1 m with a 1 m post on it: the slope is
// ground everywhere, the post above 0.3 m over its cell's lowest point is
// vegetation; order within each part follows the input.
TEST(ForestClassGroundAndVege, SlopeIsGroundAndPostIsVegetation) {
  Cloud cloud;
  const float rise = std::tan(15.0f * static_cast<float>(M_PI) / 180.0f);
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j) {
      const float x = 0.05f + 0.1f * i, y = 0.05f + 0.1f * j;
      cloud.push_back(pcl::PointXYZI(x, y, rise * (x + y) / std::sqrt(2.0f), 0.0f));
    }
  const std::size_t slope = cloud.size();
  for (int k = 1; k <= 10; ++k) cloud.push_back(pcl::PointXYZI(2.05f, 2.05f, 1.1f + 0.1f * k, 1.0f));
  cloud.push_back(pcl::PointXYZI(std::nanf(""), 1.0f, 1.0f, 2.0f));
  Cloud ground, vege;
  ASSERT_TRUE(forestClassGroundAndVege(cloud, ground, vege));
  EXPECT_EQ(ground.size(), slope);
  EXPECT_EQ(vege.size(), 10u);
  for (std::size_t i = 1; i < vege.size(); ++i) EXPECT_LT(vege[i - 1].z, vege[i].z);
  EXPECT_EQ(ground.width, ground.size());
  EXPECT_EQ(ground.height, 1u);
}

}  // namespace
