// The toolbox's primitive tests and measures: equality, NaN, distances,
// angles, rotations, ray set-up and small constructions.
#include "OneToOneView.h"

#include "vectorcanvas/LengthAnnotation.h"
#include "vectorcanvas/Line.h"
#include "vectorcanvas/TextLayer.h"
#include "vectorcanvas/VectorMainipulation.h"

#include "ql_test/PythonOracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <random>

namespace {

using namespace KT::GraphicsVector;
using VM = VectorMainipulation;
using V = Vector3Tpl<double>;
using ToolboxMeasures = toolbox_test::OneToOneView;

TEST(ToolboxTests, EqualityAndNanAtTheirTolerances) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    bool got;
    bool want;
  };
  // Rows mostly come in pairs on either side of a limit. The point and vector comparisons exclude
  // the limit itself, while isAlmostEqual includes it: 1.0 and 1.5 with 0.5 are equal. The
  // perpendicular rows have direction dot products of 10 * 0.149 = 1.49 and 10 * 0.15 = 1.5, so
  // the lengths of the lines matter as well as their angle. For the segment rows, the way through
  // the point is longer than the segment by about 0.0005 when accepted, and by 0.002 and 0.02 when
  // rejected.
  const Case cases[] = {
      {"point equal just inside", VM::isPointEqual(V(1, 2, 3), V(1, 2, 3 + 0.99e-4)), true},
      {"point equal at exactly 1e-4", VM::isPointEqual(V(0, 0, 0), V(0, 1e-4, 0)), false},
      {"point equal with tolerance", VM::isPointEqual(V(0, 0, 0), V(0.4, 0, 0), 0.5), true},
      {"point equal at the tolerance", VM::isPointEqual(V(0, 0, 0), V(0, 0, 0.5), 0.5), false},
      {"2-D equal ignores z", VM::is2DPointEqual(V(1, 1, 0), V(1, 1, 9), 0.1), true},
      {"2-D equal sees y", VM::is2DPointEqual(V(1, 1, 0), V(1, 1.1, 0), 0.1), false},
      {"vector equal ignores z", VM::isVectorEqual(V(1, 2, 0), V(1, 2, 5)), true},
      {"vector equal at 1e-4 in x", VM::isVectorEqual(V(0, 0, 0), V(1e-4, 0, 0)), false},
      {"equalV sees z 1e-4", VM::isEqualV(V(1, 2, 0), V(1, 2, 1e-4)), false},
      {"equalV below 1e-4", VM::isEqualV(V(1, 2, 0), V(1, 2, 0.5e-4)), true},
      {"equalV on the 3-D distance", VM::isEqualV(V(0, 0, 0), V(0.7e-4, 0.7e-4, 0)), true},
      {"almost equal at the tolerance", VM::isAlmostEqual(1.0, 1.5, 0.5), true},
      {"almost equal past the tolerance", VM::isAlmostEqual(1.0, 1.5000001, 0.5), false},
      {"NaN in z", VM::isPointNan(V(0, 0, nan)), true},
      {"no NaN", VM::isPointNan(V(1, 2, 3)), false},
      {"empty list", VM::isListPointNan({}), false},
      {"NaN in the list", VM::isListPointNan({V(1, 1, 1), V(nan, 0, 0)}), true},
      {"perpendicular below 1.5", VM::isLinePerpendicular(V(0, 0, 0), V(10, 0, 0), V(0, 0, 0), V(0.149, 10, 0)), true},
      {"perpendicular at 1.5", VM::isLinePerpendicular(V(0, 0, 0), V(10, 0, 0), V(0, 0, 0), V(0.15, 10, 0)), false},
      {"on segment 0.05 off the middle", VM::isPointOnSegment(V(5, 0.05, 0), V(0, 0, 0), V(10, 0, 0)), true},
      {"on segment 0.1 off the middle", VM::isPointOnSegment(V(5, 0.1, 0), V(0, 0, 0), V(10, 0, 0)), false},
      {"on segment beyond an end", VM::isPointOnSegment(V(10.01, 0, 0), V(0, 0, 0), V(10, 0, 0)), false},
      // The clamp of calcAngle's cosine keeps a NaN a NaN.
      {"angle of a zero vector and another", std::isnan(VM::calcAngle(V(), V(1, 0, 0))), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, c.got) << c.what;
}

TEST(ToolboxTests, DistancesAnglesAndRayEnds) {
  // Twice u exactly: the cosine rounds to just above 1.
  const V u(3.3, 3.3, 7.7);
  const V twice(6.6, 6.6, 15.4);
  // Guards the row that uses these vectors: unless the plain quotient exceeds 1, where acos gives
  // NaN, that row would pass without any clamping. Changing the numbers of u can lose this
  // property.
  ASSERT_GT(u.dot(twice) / std::fabs(u.norm() * twice.norm()), 1.0);
  struct Case {
    const char* what;
    double got;
    double want;
    // Zero demands an exact match, since EXPECT_NEAR accepts a difference equal to the tolerance.
    double tolerance;
  };
  // Near 100000 neighbouring floats lie about 0.008 apart, so the first row's two points become
  // one and the distance is 0. The opposite vectors get a wide 1e-7 because acos is steep at -1: a
  // rounding error of 1e-16 in the cosine moves the angle by about 1e-8. On ties the second end
  // wins. The ray direction runs from the farther end to the nearer one, hence 10 for a tie and
  // -10 near a.
  const Case cases[] = {
      {"single-precision distance", VM::calcDistance(V(100000.001, 0, 0), V(100000.002, 0, 0)), 0.0, 0.0},
      {"distance", VM::calcDistance(V(1, 2, 3), V(4, 6, 3)), 5.0, 0.0},
      {"float vector distance", VM::calcDistance(QVector3D(1, 2, 3), QVector3D(4, 6, 3)), 5.0, 0.0},
      {"angle of identical vectors", VM::calcAngle(V(1, 2, 3), V(1, 2, 3)), 0.0, 0.0},
      {"angle of zero vectors", VM::calcAngle(V(), V()), 0.0, 0.0},
      {"angle whose cosine rounds above 1", VM::calcAngle(u, twice), 0.0, 0.0},
      {"right angle", VM::calcAngle(V(2, 0, 0), V(0, 0, 3)), M_PI / 2, 1e-15},
      {"opposite", VM::calcAngle(V(1, 1, 0), V(-2, -2, 0)), M_PI, 1e-7},
      {"crossing angle of parallel lines", VM::calcLineCrossAngle({V(0, 0, 0), V(10, 0, 0)}, {V(0, 1, 0), V(10, 1.009, 0)}), 0.0, 0.0},
      {"crossing angle with a one-point list", VM::calcLineCrossAngle({V(0, 0, 0)}, {V(0, 0, 0), V(0, 1, 0)}), 0.0, 0.0},
      // Qt counts angles counter-clockwise with y down.
      {"crossing angle", VM::calcLineCrossAngle({V(0, 0, 0), V(10, 0, 0)}, {V(0, 0, 0), V(0, 10, 0)}), 270.0, 1e-12},
      {"crossing angle back", VM::calcLineCrossAngle({V(0, 0, 0), V(0, 10, 0)}, {V(0, 0, 0), V(10, 0, 0)}), 90.0, 1e-12},
      {"ray end on a tie", double(VM::rayOriginate(V(0, 0, 0), V(10, 0, 0), V(5, 3, 0)).x), 10.0, 0.0},
      {"ray end near a", double(VM::rayOriginate(V(0, 0, 0), V(10, 0, 0), V(4.9, 3, 0)).x), 0.0, 0.0},
      {"ray direction on a tie", VM::rayDirection(V(0, 0, 0), V(10, 0, 0), V(5, -3, 0)).x, 10.0, 0.0},
      {"ray direction near a", VM::rayDirection(V(0, 0, 0), V(10, 0, 0), V(1, 0, 0)).x, -10.0, 0.0},
      {"nearest index on a tie", double(VM::segmentNearestPointIndex(V(0, 0, 0), V(10, 0, 0), V(5, 1, 0))), 1.0, 0.0},
      {"nearest index near a", double(VM::segmentNearestPointIndex(V(0, 0, 0), V(10, 0, 0), V(4, 1, 0))), 0.0, 0.0},
      // Ties in single precision: both ends are the same float distance away.
      {"nearest index on a float tie", double(VM::segmentNearestPointIndex(V(0, 0, 0), V(10, 0, 0), V(4.9999999999, 0, 0))), 1.0, 0.0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(c.want, c.got, c.tolerance) << c.what;
}

TEST_F(ToolboxMeasures, ViewAnglesAndRotationsFromTheMouse) {
  auto adapter = GraphicsVectorAdapter::instance();
  VectorMainipulation toolbox;
  // Legs equal in x and y: no angle, even with different z.
  EXPECT_EQ(0.0, VM::calcAngle3DPoint(V(1, 1, 0), V(0, 0, 0), V(1, 1, 5)));
  // The middle argument is the corner. The angle runs from the first leg to the third point's leg
  // in the same sense as the crossing angles above, so a quarter turn to the left reads 270 and an
  // eighth to the right reads 45.
  EXPECT_NEAR(270.0, VM::calcAngle3DPoint(V(10, 0, 0), V(0, 0, 0), V(0, 10, 0)), 1e-9);
  EXPECT_NEAR(45.0, VM::calcAngle3DPoint(V(10, 10, 0), V(0, 0, 0), V(10, 0, 0)), 1e-9);

  struct Case {
    const char* what;
    QVector3D centre;
    QVector3D last;
    QVector3D current;
    // The expected value is the sine of the turn, not the angle: a quarter turn gives 1, not pi /
    // 2. In the eighth turn the legs are (2, 0) and (2, 2), so it is 4 / (2 * 2.828) = 0.7071. A
    // cross product of no more than 1e-6 counts as no turn.
    double want;
  };
  const Case cases[] = {
      {"one ray", {0, 0, 0}, {1, 0, 0}, {3, 0, 0}, 0.0},
      {"quarter turn counter-clockwise", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1.0},
      {"quarter turn clockwise", {0, 0, 0}, {1, 0, 0}, {0, -1, 0}, -1.0},
      {"eighth turn about another centre", {1, 2, 0}, {3, 2, 0}, {3, 4, 0}, std::sqrt(0.5)},
      {"cross product at 1e-6", {0, 0, 0}, {1, 0, 0}, {1, 1e-6f, 0}, 0.0},
      {"cross product above 1e-6", {0, 0, 0}, {1, 0, 0}, {1, 2e-6f, 0}, double(2e-6f)},
  };
  for (const Case& c : cases) {
    // calcRotationAngle takes only the centre as an argument and reads the two mouse positions
    // from these properties. Both are overwritten for each row before the call, so no row sees the
    // positions of the one before.
    adapter->setProperty("mouselastpvp", c.last);
    adapter->setProperty("mouseviewpoint", c.current);
    EXPECT_NEAR(c.want, toolbox.calcRotationAngle(VM::toVKVector3d(c.centre)), 1e-12) << c.what;
  }
}

TEST(ToolboxTests, RotateEqualsScipysRotationVector) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  VectorMainipulation toolbox;
  ql_test::PythonOracle oracle;
  std::ofstream in(oracle.path("cases.txt"));
  in << std::setprecision(17);
  // Results are kept in the order of the lines written to the file, which is the only link between
  // them and scipy's answers.
  std::vector<V> got;
  for (int i = 0; i < 200; ++i) {
    V axis(unit(rng), unit(rng), unit(rng));
    // A unit axis is needed for the comparison: scipy reads the angle from the length of axis *
    // angle, which equals the size of the angle only when the axis has length 1.
    axis.normalize();
    V v(unit(rng) * 10, unit(rng) * 10, unit(rng) * 10);
    // Up to 4 radians either way, so some turns go beyond half a circle.
    const double angle = unit(rng) * 4.0;
    const V before = v;
    got.push_back(toolbox.rotate(v, axis, angle));
    // The vector passed in must come back unchanged; the file line below also writes it as the
    // input for scipy.
    EXPECT_EQ(before, v);
    in << v.x << ' ' << v.y << ' ' << v.z << ' ' << axis.x << ' ' << axis.y << ' ' << axis.z << ' ' << angle << '\n';
  }
  // Closing flushes the buffered lines; the script would otherwise read a cut-off file.
  in.close();
  ASSERT_EQ(0, oracle.run(R"(
import numpy as np
from scipy.spatial.transform import Rotation
with open("out.txt", "w") as out:
    for line in open("cases.txt"):
        v = [float(s) for s in line.split()]
        r = Rotation.from_rotvec(np.array(v[3:6]) * v[6]).apply(v[0:3])
        out.write("%.17g %.17g %.17g\n" % tuple(r))
)")) << oracle.log();
  std::ifstream out(oracle.path("out.txt"));
  for (const V& r : got) {
    V want;
    // A missing or unreadable line ends the test here, before its values could be compared.
    ASSERT_TRUE(out >> want.x >> want.y >> want.z);
    EXPECT_NEAR(want.x, r.x, 1e-12);
    EXPECT_NEAR(want.y, r.y, 1e-12);
    EXPECT_NEAR(want.z, r.z, 1e-12);
  }
}

TEST_F(ToolboxMeasures, ConstructionsInTheView) {
  VectorMainipulation toolbox;
  // The angle is in degrees and positive turns run counter-clockwise, taking (10, 0) to (0, 10).
  const V turned = toolbox.create3DRotatelLine(V(10, 0, 0), V(0, 0, 0), 90.0);
  EXPECT_NEAR(0.0, turned.x, 1e-4);
  EXPECT_NEAR(10.0, turned.y, 1e-4);
  EXPECT_EQ(0.0, turned.z);
  // Relative to the centre the point is (10, 0); turned by -90 it becomes (0, -10), and adding (5,
  // 5) gives (5, -5).
  const V aboutCentre = toolbox.create3DRotatelLine(V(15, 5, 0), V(5, 5, 0), -90.0);
  EXPECT_NEAR(5.0, aboutCentre.x, 1e-4);
  EXPECT_NEAR(-5.0, aboutCentre.y, 1e-4);

  // a, the corner in b's column and a's row, b, the corner in a's column and
  // b's row; a and b are returned as given.
  const V a(-20, 30, 0.25);
  const V b(40, -10, 0.5);
  // The different z values show which corners are copied: a and b keep 0.25 and 0.5, while the
  // constructed corner (40, 30) has z = 0.
  const std::vector<V> rect = toolbox.crateAxisRectangle(a, b);
  // Stops the test on a wrong count, since the checks below index up to 3.
  ASSERT_EQ(4u, rect.size());
  EXPECT_EQ(a, rect[0]);
  EXPECT_NEAR(40.0, rect[1].x, 1e-4);
  EXPECT_NEAR(30.0, rect[1].y, 1e-4);
  EXPECT_EQ(0.0, rect[1].z);
  EXPECT_EQ(b, rect[2]);
  EXPECT_NEAR(-20.0, rect[3].x, 1e-4);
  EXPECT_NEAR(-10.0, rect[3].y, 1e-4);
}

// A shape with a box of its own.
class BoxedLine : public Line {
 public:
  explicit BoxedLine(const vkBBox& box) : m_box(box) {}
  // Returns the fixed box whatever the flag says, so the test decides exactly what the toolbox
  // sees.
  vkBBox getBBox(bool) override { return m_box; }

 private:
  vkBBox m_box;
};

// Its box from 100 to 200 lies far from the others, so a layer counted by mistake would shift the
// centre visibly.
class BoxedLayer : public TextLayer {
 public:
  vkBBox getBBox(bool) override { return vkBBox(CCVector3(100, 100, 100), CCVector3(200, 200, 200)); }
};

TEST(ToolboxTests, BoundingBoxCentreOfTheShapesOnly) {
  std::vector<std::shared_ptr<GraphicsDrawObject>> objects = {
      std::make_shared<BoxedLayer>(), std::make_shared<LengthAnnotation>(), nullptr};
  // A layer, an annotation and a null pointer contribute nothing, and without a shape the centre
  // is the zero vector.
  EXPECT_EQ(V(), VM::getBoundingBoxCenter(objects));

  objects.push_back(std::make_shared<BoxedLine>(vkBBox(CCVector3(0, 0, 0), CCVector3(2, 4, 0))));
  objects.push_back(std::make_shared<BoxedLine>(vkBBox()));
  objects.push_back(std::make_shared<BoxedLine>(vkBBox(CCVector3(-2, 1, -1), CCVector3(0.1f, 2, 1))));
  // The valid boxes join to (-2, 0, -1) up to (2, 4, 1), whose middle is (0, 2, 0). Averaging the
  // two centres would give about (0.025, 1.75) in x and y instead. The default-constructed box
  // does not alter the result.
  EXPECT_EQ(V(0, 2, 0), VM::getBoundingBoxCenter(objects));
}

}  // namespace
