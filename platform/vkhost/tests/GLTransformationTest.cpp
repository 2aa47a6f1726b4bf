// GL transformations applied to a tree of clouds, against numpy, and the
// boxes of a tree.
#include "vkhost_testkit/CloudBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "ql_test/PythonOracle.h"

namespace {

// A rotation of `degrees` about x followed by a translation, in float as the
// scene keeps it.
vkGLMatrix glTestRotationAboutX(double degrees, const CCVector3& t) {
  // Just the y and z block and the translation are filled in, so this relies on a new matrix being
  // the identity: the x axis and the last row keep their values. The angle is worked out in double
  // and rounded to float once.
  const float a = static_cast<float>(degrees * M_PI / 180.0);
  vkGLMatrix m;
  m(1, 1) = std::cos(a);
  m(1, 2) = -std::sin(a);
  m(2, 1) = std::sin(a);
  m(2, 2) = std::cos(a);
  m.setTranslation(t);
  return m;
}

// The points lie between -50 and 50 in x and y and between 50 and 150 in z. The order in which the
// three arguments draw from the generator is left open by the language, so points can differ
// between compilers. That does no harm, since the expected values are computed from the points
// actually built.
std::vector<CCVector3> glTestPoints(unsigned seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-50.0f, 50.0f);
  std::vector<CCVector3> pts;
  for (int i = 0; i < count; ++i)
    pts.emplace_back(d(rng), d(rng), d(rng) + 100.0f);
  return pts;
}

TEST(GLTransformation, FiveDegreesAboutXMovesTheTreeAsNumpyDoes) {
  const std::vector<CCVector3> rootPts = glTestPoints(1, 500), childPts = glTestPoints(2, 300);
  auto root = vkhost_testkit::CloudBuilder("root").points(rootPts).build();
  // release() gives up the local ownership because the tree takes the cloud over; the raw pointer
  // is kept to read its points later.
  auto* child = vkhost_testkit::CloudBuilder("child").points(childPts).build().release();
  ASSERT_TRUE(root->addChild(child, 24));
  const vkGLMatrix trans = glTestRotationAboutX(5.0, CCVector3(0.5f, -2.0f, 10.0f));
  // Set on the root alone: the child has nothing pending, yet its points must move by the same
  // matrix.
  root->setGLTransformation(trans);

  ql_test::PythonOracle oracle;
  {
    // The block around these streams closes both files before Python opens them; without it, the
    // last bytes could still sit in a buffer.
    std::ofstream m(oracle.path("m.bin"), std::ios::binary);
    // The 16 floats lie column by column, while numpy fills its array row by row. That is why the
    // script transposes the array after reshaping it.
    m.write(reinterpret_cast<const char*>(trans.data()), 16 * sizeof(float));
    std::ofstream p(oracle.path("p.bin"), std::ios::binary);
    // A point is three packed floats, 12 bytes. The 500 root points come first and the 300 child
    // points after them, an order the comparison below depends on.
    p.write(reinterpret_cast<const char*>(rootPts.data()), static_cast<std::streamsize>(rootPts.size() * 12));
    p.write(reinterpret_cast<const char*>(childPts.data()), static_cast<std::streamsize>(childPts.size() * 12));
  }
  ASSERT_EQ(0, oracle.run("import numpy as np\n"
                          "m=np.fromfile('m.bin',dtype=np.float32).astype(np.float64).reshape(4,4).T\n"
                          "p=np.fromfile('p.bin',dtype=np.float32).astype(np.float64).reshape(-1,3)\n"
                          "h=np.hstack([p,np.ones((len(p),1))])\n"
                          "(h@m.T)[:,:3].astype(np.float32).tofile('q.bin')\n"))
      << oracle.log();
  std::vector<CCVector3> expected(rootPts.size() + childPts.size());
  std::ifstream(oracle.path("q.bin"), std::ios::binary)
      .read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * 12));

  // Before applying, the box through the transformation already shows the move.
  const vkBBox before = root->getBB_recursive(true);
  root->applyGLTransformation_recursive();
  const vkBBox after = root->getBB_recursive(false);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(after.minCorner()[k], before.minCorner()[k], 1e-5);
    EXPECT_NEAR(after.maxCorner()[k], before.maxCorner()[k], 1e-5);
  }

  for (std::size_t i = 0; i < expected.size(); ++i) {
    const bool inRoot = i < rootPts.size();
    // Index 499 is the last root point and index 500 is point 0 of the child.
    const CCVector3& got = *(inRoot ? root->getPoint(static_cast<unsigned>(i))
                                    : child->getPoint(static_cast<unsigned>(i - rootPts.size())));
    for (int k = 0; k < 3; ++k)
      ASSERT_NEAR(expected[i][k], got[k], 1e-5) << i << " " << k;
  }
  // Applying must also clear the pending state, or a second call would move the points twice.
  for (const vkHObject* o : {static_cast<vkHObject*>(root.get()), static_cast<vkHObject*>(child)}) {
    EXPECT_FALSE(o->isGLTransEnabled());
    // In a 4 by 4 matrix the diagonal sits at 0, 5, 10 and 15, the indices divisible by 5, so this
    // compares with the identity.
    for (int e = 0; e < 16; ++e)
      EXPECT_EQ(e % 5 == 0 ? 1.0f : 0.0f, o->getGLTransformation().data()[e]) << e;
  }

  // A given transformation moves a tree that has none pending; a child's own
  // pending move comes first, its parent's after.
  auto solo = vkhost_testkit::CloudBuilder().point(0, 1, 0).build();
  auto* inner = vkhost_testkit::CloudBuilder().point(0, 1, 0).build().release();
  ASSERT_TRUE(solo->addChild(inner, 24));
  vkGLMatrix up;
  up.setTranslation(CCVector3(0, 0, 1));
  inner->setGLTransformation(up);
  const vkGLMatrix quarter = glTestRotationAboutX(90.0, CCVector3(0, 0, 0));
  // The order matters for inner: its own shift first takes (0, 1, 0) to (0, 1, 1), and the quarter
  // turn then gives (0, -1, 1). The other way round, the turn would give (0, 0, 1) and the shift
  // (0, 0, 2).
  solo->applyGLTransformation_recursive(&quarter);
  // The cosine of a quarter turn in float is tiny but not exactly zero, hence the tolerance.
  EXPECT_NEAR(0.0f, solo->getPoint(0)->y, 1e-6);
  EXPECT_NEAR(1.0f, solo->getPoint(0)->z, 1e-6);
  EXPECT_NEAR(-1.0f, inner->getPoint(0)->y, 1e-6);  // (0, 1, 1) turned a quarter about x
  EXPECT_NEAR(1.0f, inner->getPoint(0)->z, 1e-6);
  EXPECT_FALSE(inner->isGLTransEnabled());
}

TEST(TreeBoxes, DisabledChildrenAndEmptyTrees) {
  auto root = vkhost_testkit::CloudBuilder().point(0, 0, 0).point(1, 1, 1).build();
  auto* far = vkhost_testkit::CloudBuilder().point(10, 10, 10).build().release();
  auto* group = new vkHObject("group");
  auto* nested = vkhost_testkit::CloudBuilder().point(-5, 0, 0).build().release();
  ASSERT_TRUE(root->addChild(far, 24));
  ASSERT_TRUE(root->addChild(group, 24));
  ASSERT_TRUE(group->addChild(nested, 24));

  // The lowest corner comes from the cloud nested below a group that has no points itself, so an
  // empty object must not stop the walk.
  EXPECT_EQ(CCVector3(-5, 0, 0), root->getBB_recursive().minCorner());
  EXPECT_EQ(CCVector3(10, 10, 10), root->getBB_recursive().maxCorner());
  far->setEnabled(false);
  group->setEnabled(false);  // and with it the nested cloud
  EXPECT_EQ(CCVector3(0, 0, 0), root->getBB_recursive().minCorner());
  EXPECT_EQ(CCVector3(1, 1, 1), root->getBB_recursive().maxCorner());
  // With false as the second argument disabled children count again, so the far cloud is back in
  // the box.
  EXPECT_EQ(CCVector3(10, 10, 10), root->getBB_recursive(false, false).maxCorner());
  // The own box leaves out children, whether enabled or not.
  EXPECT_EQ(CCVector3(1, 1, 1), root->getOwnBB().maxCorner());

  vkHObject empty("empty");
  ASSERT_TRUE(empty.addChild(new vkHObject("leaf"), 24));
  ASSERT_TRUE(empty.addChild(new vkPointCloud("no points"), 24));
  // A tree without points must give an invalid box, not one around the origin, which a caller
  // could take for a real extent.
  EXPECT_FALSE(empty.getBB_recursive().isValid());
  EXPECT_FALSE(empty.getBB_recursive(true, false).isValid());
  EXPECT_FALSE(empty.getOwnBB().isValid());

  // A cloud's own box skips non-finite points; with its transformation pending
  // the box moves with it.
  auto cloud = vkhost_testkit::CloudBuilder().point(1, 2, 3).point(NAN, 0, 0).build();
  vkGLMatrix shift;
  shift.setTranslation(CCVector3(1, 0, 0));
  cloud->setGLTransformation(shift);
  EXPECT_EQ(CCVector3(1, 2, 3), cloud->getOwnBB().maxCorner());
  // The pending shift adds 1 to x, from 1 to 2, while the call without the argument still reports
  // the stored points.
  EXPECT_EQ(CCVector3(2, 2, 3), cloud->getOwnBB(true).maxCorner());
}

}  // namespace
