// The test kit's meshes: sizes, closure and orientation.
#include "vkhost_testkit/MeshBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

namespace {

// How many faces hold each undirected edge.
std::map<std::pair<unsigned, unsigned>, int> edgeUse(const vkMesh& mesh) {
  std::map<std::pair<unsigned, unsigned>, int> use;
  for (unsigned t = 0; t < mesh.size(); ++t) {
    const VKCoreLib::VerticesIndexes* f = mesh.getTriangleVertIndexes(t);
    const unsigned v[3] = {f->i1, f->i2, f->i3};
    // std::minmax puts the smaller index first, so an edge walked as 3-7 by one face and as 7-3 by
    // its neighbour counts under one key. The modulo closes the loop from the third corner back to
    // the first.
    for (int k = 0; k < 3; ++k)
      ++use[std::minmax(v[k], v[(k + 1) % 3])];
  }
  return use;
}

// The face normal's component along the direction from the centre.
double outwardness(const vkMesh& mesh, unsigned t, const CCVector3& centre) {
  CCVector3 a, b, c;
  mesh.getTriangleVertices(t, a, b, c);
  // The winding order a, b, c sets the direction of this normal. It is not normalised, so callers
  // may rely on the sign of the result but not on its size.
  const CCVector3 n = (b - a).cross(c - a);
  const CCVector3 m((a.x + b.x + c.x) / 3 - centre.x, (a.y + b.y + c.y) / 3 - centre.y, (a.z + b.z + c.z) / 3 - centre.z);
  return n.dot(m);
}

TEST(MeshBuilder, IcosphereIsClosedOnItsSphereAndFacesOutward) {
  struct Case {
    unsigned subdivisions;
    unsigned vertices;
    unsigned faces;
  };
  const CCVector3 centre(1.0f, 2.0f, 3.0f);
  // Each subdivision splits a triangle into four, so the faces number 20 * 4^n and the vertices 10
  // * 4^n + 2. For n = 2 that gives 320 and 162, which holds only if neighbouring faces share
  // their edge midpoints.
  for (const Case& c : {Case{0, 12, 20}, Case{1, 42, 80}, Case{2, 162, 320}}) {
    SCOPED_TRACE(c.subdivisions);
    const auto mesh = vkhost_testkit::makeIcosphere(c.subdivisions, 2.0f, centre);
    ASSERT_TRUE(mesh->getAssociatedCloud());
    EXPECT_EQ(mesh->getAssociatedCloud()->size(), c.vertices);
    EXPECT_EQ(mesh->size(), c.faces);
    EXPECT_TRUE(mesh->isOwnedChild(static_cast<vkPointCloud*>(mesh->getAssociatedCloud())));
    // On a closed surface each edge borders exactly two faces. A count of 1 would be a hole or an
    // unshared vertex.
    for (const auto& edge : edgeUse(*mesh))
      ASSERT_EQ(edge.second, 2) << "open edge " << edge.first.first << "-" << edge.first.second;
    for (unsigned i = 0; i < mesh->getAssociatedCloud()->size(); ++i) {
      const CCVector3* p = mesh->getAssociatedCloud()->getPoint(i);
      ASSERT_NEAR((*p - centre).norm(), 2.0, 1e-5);
    }
    for (unsigned t = 0; t < mesh->size(); ++t)
      ASSERT_GT(outwardness(*mesh, t, centre), 0.0) << "face " << t;
  }
}

TEST(MeshBuilder, OpenBowlIsTheLowerHalfWithAnOpenRimAndInsideFront) {
  const CCVector3 centre(0.0f, 0.0f, 1.0f);
  const unsigned rings = 4;
  const unsigned segments = 12;
  const auto mesh = vkhost_testkit::makeOpenBowl(rings, segments, 1.0f, centre);
  // One vertex at the bottom plus 4 rings of 12 make 49. The bottom fan has 12 triangles and each
  // of the 3 bands between rings has 24, so there are 84 faces.
  EXPECT_EQ(mesh->getAssociatedCloud()->size(), 1 + rings * segments);
  EXPECT_EQ(mesh->size(), segments + 2 * (rings - 1) * segments);
  for (unsigned i = 0; i < mesh->getAssociatedCloud()->size(); ++i)
    ASSERT_LE(mesh->getAssociatedCloud()->getPoint(i)->z, centre.z + 1e-6f);
  int rimEdges = 0;
  for (const auto& edge : edgeUse(*mesh)) {
    ASSERT_LE(edge.second, 2);
    rimEdges += edge.second == 1 ? 1 : 0;
  }
  EXPECT_EQ(rimEdges, static_cast<int>(segments)) << "only the rim is open";
  // The sign is the reverse of the icosphere's: the front of the bowl is its inside, so the
  // normals point towards the centre.
  for (unsigned t = 0; t < mesh->size(); ++t)
    ASSERT_LT(outwardness(*mesh, t, centre), 0.0) << "face " << t << " should face the centre";
}

}  // namespace
