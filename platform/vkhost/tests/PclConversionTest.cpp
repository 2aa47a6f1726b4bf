// PCL clouds into host clouds: coordinates become points, other numeric
// fields scalar fields.
#include "pcl2vk.h"

#include <pcl/conversions.h>
#include <pcl/point_types.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(PclToHost, CoordinatesBecomePointsAndOtherFieldsScalarFields) {
  pcl::PointCloud<pcl::PointXYZL> labelled;
  pcl::PointXYZL p;
  p.x = 1.5f;
  p.y = -2.0f;
  p.z = 3.25f;
  // This label is above 2147483647, so reading it as a signed 32-bit number would make it
  // negative. Floats in this range are 256 apart, so it is stored as 4000000000, which is why the
  // check below casts the expected value too.
  p.label = 4000000001u;
  labelled.push_back(p);
  p.x = 7.0f;
  p.label = 7u;
  labelled.push_back(p);
  pcl::PCLPointCloud2 blob;
  pcl::toPCLPointCloud2(labelled, blob);
  // Convert returns a raw pointer that the caller has to delete, hence the unique_ptr.
  std::unique_ptr<vkPointCloud> c(pcl2vk::Convert(blob));
  ASSERT_TRUE(c);
  ASSERT_EQ(c->size(), 2u);
  EXPECT_EQ(*c->getPoint(0), CCVector3(1.5f, -2.0f, 3.25f));
  EXPECT_EQ(c->getPoint(1)->x, 7.0f);
  ASSERT_EQ(c->getNumberOfScalarFields(), 1u);
  EXPECT_EQ(c->getScalarField(0)->getName(), "label");
  EXPECT_EQ(c->getScalarField(0)->getValue(0), static_cast<float>(4000000001u));
  EXPECT_EQ(c->getScalarField(0)->getValue(1), 7.0f);

  // Only the last of three points gets values, so reading with a wrong stride or offset would not
  // find them.
  pcl::PointCloud<pcl::PointXYZRGBNormal> coloured(3, 1);
  coloured[2].normal_y = 0.5f;
  coloured[2].curvature = 0.25f;
  pcl::toPCLPointCloud2(coloured, blob);
  c.reset(pcl2vk::Convert(blob));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->size(), 3u);
  // A negative index means that no field has this name.
  EXPECT_LT(c->getScalarFieldIndexByName("rgb"), 0) << "packed colour is no number";
  const int ny = c->getScalarFieldIndexByName("normal_y");
  const int curvature = c->getScalarFieldIndexByName("curvature");
  ASSERT_GE(ny, 0);
  ASSERT_GE(curvature, 0);
  EXPECT_EQ(c->getScalarField(ny)->getValue(2), 0.5f);
  EXPECT_EQ(c->getScalarField(curvature)->getValue(2), 0.25f);
}

TEST(PclToHost, MalformedCloudsGiveNull) {
  // A point type without z cannot supply a full coordinate, so the result is null rather than a
  // flat cloud.
  pcl::PointCloud<pcl::PointXY> flat(2, 1);
  pcl::PCLPointCloud2 noZ;
  pcl::toPCLPointCloud2(flat, noZ);
  EXPECT_EQ(pcl2vk::Convert(noZ), nullptr);

  pcl::PointCloud<pcl::PointXYZ> points(4, 1);
  pcl::PCLPointCloud2 cut;
  pcl::toPCLPointCloud2(points, cut);
  // Four points of 16 bytes need 64. With 63, the last point would be read past the end of the
  // buffer.
  cut.data.resize(cut.data.size() - 1);
  EXPECT_EQ(pcl2vk::Convert(cut), nullptr);
}

}  // namespace
