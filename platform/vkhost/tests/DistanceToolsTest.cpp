// Cloud-to-cloud and cloud-to-mesh distances of the core library.
#include "VKCoreLib/DistanceComputationTools.h"
#include "vkGenericMesh.h"
#include "vkhost_testkit/CloudBuilder.h"
#include "vkhost_testkit/RecordingProgress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using VKCoreLib::DistanceComputationTools;
using vkhost_testkit::CloudBuilder;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(CloudToCloudDistance, NearestNeighbourDistancesInTheCurrentField) {
  // The third reference point is not finite and must be passed over, so that it neither becomes a
  // nearest neighbour nor spoils the distances to the other two.
  auto reference = CloudBuilder().point(0, 0, 0).point(10, 0, 0).point(kNaN, 0, 0).build();
  auto compared = CloudBuilder().point(3, 4, 0).point(9, 0, 2).point(0, 0, 0).point(0, kNaN, 0).point(5, 100, 0).build();
  // No current field: one is enabled.
  ASSERT_EQ(0, DistanceComputationTools::computeApproxCloud2CloudDistance(compared.get(), reference.get(), 8));
  ASSERT_TRUE(compared->isScalarFieldEnabled());
  // Point (9, 0, 2) is nearest to (10, 0, 0), giving the root of 1 + 4. Point (5, 100, 0) is
  // equally far from both finite references. A compared point that is not finite gets NaN.
  const float expected[] = {5.0f, std::sqrt(5.0f), 0.0f, kNaN, std::sqrt(25.0f + 10000.0f)};
  for (unsigned i = 0; i < 5; ++i) {
    // NaN is not equal to itself, so it needs a test of its own.
    if (std::isnan(expected[i]))
      EXPECT_TRUE(std::isnan(compared->getPointScalarValue(i))) << i;
    else
      EXPECT_FLOAT_EQ(compared->getPointScalarValue(i), expected[i]) << i;
  }
  // A positive search distance caps the values.
  ASSERT_EQ(0, DistanceComputationTools::computeApproxCloud2CloudDistance(compared.get(), reference.get(), 8, 3.0f));
  // The distance of 5 is cut to the limit of 3, while the root of 5, about 2.24, lies below the
  // limit and stays exact.
  EXPECT_FLOAT_EQ(compared->getPointScalarValue(0), 3.0f);
  EXPECT_FLOAT_EQ(compared->getPointScalarValue(1), std::sqrt(5.0f));
}

TEST(CloudToCloudDistance, FailuresAreNegative) {
  auto some = CloudBuilder().point(1, 2, 3).build();
  auto empty = CloudBuilder().build();
  // This cloud is not empty, but it has no finite point to measure against, which counts as a
  // failure just the same.
  auto notFinite = CloudBuilder().point(kNaN, 0, 0).build();
  EXPECT_LT(DistanceComputationTools::computeApproxCloud2CloudDistance(some.get(), empty.get(), 8), 0);
  EXPECT_LT(DistanceComputationTools::computeApproxCloud2CloudDistance(empty.get(), some.get(), 8), 0);
  EXPECT_LT(DistanceComputationTools::computeApproxCloud2CloudDistance(some.get(), notFinite.get(), 8), 0);
  EXPECT_LT(DistanceComputationTools::computeApproxCloud2CloudDistance(nullptr, some.get(), 8), 0);
  std::vector<CCVector3> many(5000, CCVector3(1, 1, 1));
  auto big = CloudBuilder().points(many).build();
  // A cancelled run must also report a negative result, so callers cannot take its partly computed
  // field for a finished one.
  vkhost_testkit::RecordingProgress cancel(1);
  EXPECT_LT(DistanceComputationTools::computeApproxCloud2CloudDistance(big.get(), some.get(), 8, -1.0f, &cancel), 0);
}

// The closest point of a triangle inside, on an edge or at a corner.
TEST(CloudToMeshDistance, PointToTriangleByRegion) {
  // A right triangle in the plane z = 0 whose long edge runs from b to c. The degenerate check at
  // the end reuses a and b with a third point on the line between them.
  const CCVector3d a(0, 0, 0), b(2, 0, 0), c(0, 2, 0);
  struct Case {
    const char* region;
    CCVector3d p;
    double distance;
  };
  // For (2, 2, 1) the closest point is (1, 1, 0), the middle of the long edge; the offset (1, 1,
  // 1) gives the root of 3.
  const Case cases[] = {
      {"above the face", {0.5, 0.5, 3.0}, 3.0},
      {"below the face", {0.5, 0.5, -2.0}, 2.0},
      {"beyond edge ab", {1.0, -1.0, 0.0}, 1.0},
      {"beyond the long edge", {2.0, 2.0, 1.0}, std::sqrt(3.0)},
      {"beyond corner a", {-1.0, -1.0, 0.0}, std::sqrt(2.0)},
      {"beyond corner b", {3.0, -1.0, 1.0}, std::sqrt(3.0)},
  };
  for (const Case& k : cases)
    EXPECT_NEAR(std::sqrt(DistanceComputationTools::squaredDistanceToTriangle(k.p, a, b, c)), k.distance, 1e-12)
        << k.region;
  // A degenerate triangle counts as its edges.
  EXPECT_NEAR(DistanceComputationTools::squaredDistanceToTriangle({1, 1, 0}, a, b, {1, 0, 0}), 1.0, 1e-12);
}

TEST(CloudToMeshDistance, NearestTriangleOfTheMesh) {
  // The mesh is built on a pointer to these vertices, so they are declared first and outlive both
  // meshes.
  vkPointCloud vertices;
  for (const CCVector3& v : {CCVector3(0, 0, 0), CCVector3(2, 0, 0), CCVector3(0, 2, 0), CCVector3(10, 0, 0),
                             CCVector3(12, 0, 0), CCVector3(10, 2, 0)})
    vertices.addPoint(v);
  vkMesh mesh(&vertices);
  ASSERT_TRUE(mesh.addTriangle(0, 1, 2));
  ASSERT_TRUE(mesh.addTriangle(3, 4, 5));
  // The first two points lie over and under the insides of different triangles. The third is 4
  // away from both, at the corners (2, 0, 0) and (10, 0, 0).
  auto points = CloudBuilder().point(0.5f, 0.5f, 1.0f).point(10.5f, 0.5f, -4.0f).point(6, 0, 0).build();
  DistanceComputationTools::Cloud2MeshDistancesComputationParams params;
  params.octreeLevel = 8;
  ASSERT_EQ(0, DistanceComputationTools::computeCloud2MeshDistances(points.get(), &mesh, params));
  EXPECT_FLOAT_EQ(points->getPointScalarValue(0), 1.0f);
  // The point lies at z = -4, yet the expected value is positive: these distances carry no sign
  // for the side of the triangle.
  EXPECT_FLOAT_EQ(points->getPointScalarValue(1), 4.0f);
  EXPECT_FLOAT_EQ(points->getPointScalarValue(2), 4.0f);

  // Vertices alone are not enough: a mesh without triangles has no surface to measure to, so the
  // call must fail.
  vkMesh bare(&vertices);
  EXPECT_LT(DistanceComputationTools::computeCloud2MeshDistances(points.get(), &bare, params), 0);
}

}  // namespace
