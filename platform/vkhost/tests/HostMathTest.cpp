// Vector rules, rotations from an angle and an axis, and circles through
// three points, against scipy and sympy.
#include "geometryUtils.h"
#include "vkGLMatrix.h"

#include "ql_test/PythonOracle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>

namespace {

// Compares the host's vector, rotation and circle code with results worked out elsewhere. The
// vector test uses hand-made cases with exact equality. The rotation and circle tests draw inputs
// from a fixed seed, write them to a text file, let a Python script compute the expected values,
// and read these back in the same order. Each input line therefore has to match one stored result,
// and the input file must be closed before the script starts.
TEST(HostVectors, NormalizeLeavesVectorsAtOrBelowTheEpsilonAlone) {
  const double eps = 2.220446049250313e-16;
  struct Case {
    CCVector3d in;
    CCVector3d out;
  };
  // The limit itself stays as it is, while twice the limit is already scaled to length 1. In the
  // third case the length is 5, which gives 3 / 5 = 0.6 and 4 / 5 = 0.8.
  const Case cases[] = {
      {{eps, 0, 0}, {eps, 0, 0}},
      {{0, 0, 0}, {0, 0, 0}},
      {{3, 0, 4}, {0.6, 0, 0.8}},
      {{0, 2 * eps, 0}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    CCVector3d v = c.in;
    v.normalize();
    EXPECT_EQ(c.out, v) << c.in.x << " " << c.in.y;
  }
  CCVector3d v(1, 2, 3);
  v *= 2.0;
  EXPECT_EQ(CCVector3d(2, 4, 6), v);
  v /= 4.0;
  EXPECT_EQ(CCVector3d(0.5, 1, 1.5), v);
  const CCVector3 f(CCVector3d(0.1, 0.2, 0.3));
  EXPECT_EQ(CCVector3(0.1f, 0.2f, 0.3f), f);
  // Widening to double keeps the rounding of the float: the result equals 0.1f, not the closer
  // double 0.1.
  EXPECT_EQ(CCVector3d(0.1f, 0.2f, 0.3f), CCVector3d(f));
}

TEST(HostRotations, InitFromParametersMatchesScipyRotvecs) {
  std::mt19937 rng(155);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  ql_test::PythonOracle oracle;
  // With 17 significant digits a double survives the trip through text unchanged, so the script
  // starts from the very same numbers.
  std::ofstream in(oracle.path("cases.txt"));
  in << std::setprecision(17);
  std::vector<vkGLMatrixd> mats;
  for (int i = 0; i < 100; ++i) {
    CCVector3d axis(u(rng), u(rng), u(rng));
    // The script multiplies angle and axis into a rotation vector whose length is the angle, which
    // holds just for an axis of length 1.
    axis.normalize();
    // Angles run from -3.5 to 3.5 and so pass half a turn in both directions.
    const double angle = 3.5 * u(rng);
    const CCVector3d t(10 * u(rng), 10 * u(rng), 10 * u(rng));
    vkGLMatrixd m;
    m.initFromParameters(angle, axis, t);
    mats.push_back(m);
    in << angle << ' ' << axis.x << ' ' << axis.y << ' ' << axis.z << ' ' << t.x << ' ' << t.y << ' ' << t.z << '\n';
  }
  in.close();
  ASSERT_EQ(0, oracle.run(R"(
import numpy as np
from scipy.spatial.transform import Rotation
with open("out.txt", "w") as out:
    for line in open("cases.txt"):
        a, x, y, z, tx, ty, tz = map(float, line.split())
        m = np.eye(4)
        m[:3, :3] = Rotation.from_rotvec(a * np.array([x, y, z])).as_matrix()
        m[:3, 3] = [tx, ty, tz]
        out.write(" ".join(repr(v) for v in m.flatten(order="F")) + "\n")
)")) << oracle.log();
  std::ifstream out(oracle.path("out.txt"));
  // The script writes its matrix column by column, so number k is row k % 4 of column k / 4, as in
  // data(). The translation is therefore found at 12, 13 and 14.
  for (const vkGLMatrixd& m : mats) {
    for (int k = 0; k < 16; ++k) {
      double expected = 0;
      ASSERT_TRUE(out >> expected);
      EXPECT_NEAR(expected, m.data()[k], 1e-12) << k;
    }
  }
}

TEST(HostCircles, CentreMatchesSympyAndCollinearPointsAreRefused) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> u(-50.0, 50.0);
  ql_test::PythonOracle oracle;
  std::ofstream in(oracle.path("points.txt"));
  in << std::setprecision(17);
  std::vector<std::pair<CCVector3d, double>> found;
  for (int i = 0; i < 20; ++i) {
    std::vector<CCVector3d> p;
    for (int k = 0; k < 3; ++k)
      p.emplace_back(u(rng), u(rng), u(rng));
    if (i == 0)
      p.emplace_back(1e6, 1e6, 1e6);  // a fourth point is not used
    CCVector3d centre;
    double radius = 0;
    ASSERT_TRUE(geometryUtils::getCenterOfCircle(p, centre, radius));
    found.emplace_back(centre, radius);
    for (int k = 0; k < 3; ++k)
      in << p[k].x << ' ' << p[k].y << ' ' << p[k].z << ' ';
    in << '\n';
  }
  in.close();
  // The script reads the decimals as exact fractions and solves for the centre without rounding;
  // numbers are rounded only when printed with 20 digits.
  ASSERT_EQ(0, oracle.run(R"(
import sympy as sp
with open("out.txt", "w") as out:
    for line in open("points.txt"):
        v = [sp.Rational(s) for s in line.split()]
        a, b, c = (sp.Matrix(v[i:i + 3]) for i in (0, 3, 6))
        n = (b - a).cross(c - a)
        # the centre x: in the plane of the points, as far from a as from b and c
        x = sp.Matrix(sp.symbols("x0:3"))
        eqs = [n.dot(x - a), (x - a).dot(x - a) - (x - b).dot(x - b), (x - a).dot(x - a) - (x - c).dot(x - c)]
        sol = sp.solve(eqs, list(x), dict=True)[0]
        centre = [sol[s] for s in x]
        r = sp.sqrt(sum((centre[i] - a[i]) ** 2 for i in range(3)))
        out.write(" ".join(str(sp.N(q, 20)) for q in centre + [r]) + "\n")
)")) << oracle.log();
  std::ifstream out(oracle.path("out.txt"));
  for (const auto& [centre, radius] : found) {
    double cx, cy, cz, r;
    ASSERT_TRUE(out >> cx >> cy >> cz >> r);
    EXPECT_NEAR(cx, centre.x, 1e-9);
    EXPECT_NEAR(cy, centre.y, 1e-9);
    EXPECT_NEAR(cz, centre.z, 1e-9);
    EXPECT_NEAR(r, radius, 1e-9);
  }

  // In turn: no points, two points, three on a line through the origin, two that coincide, and
  // three on the x axis with very uneven spacing. None of them fixes a single circle.
  const std::vector<std::vector<CCVector3d>> refused = {
      {},
      {{0, 0, 0}, {1, 1, 1}},
      {{0, 0, 0}, {1, 2, 3}, {2, 4, 6}},
      {{1, 1, 1}, {1, 1, 1}, {3, 0, 0}},
      {{-5, 0, 0}, {0, 0, 0}, {1e3, 0, 0}},
  };
  for (const auto& points : refused) {
    // The sevens are markers: a refused call must leave both outputs as the caller set them.
    CCVector3d centre(7, 7, 7);
    double radius = 7;
    EXPECT_FALSE(geometryUtils::getCenterOfCircle(points, centre, radius)) << points.size();
    EXPECT_EQ(CCVector3d(7, 7, 7), centre);
    EXPECT_EQ(7, radius);
  }

  // The nearest circle point lies towards the point at the radius.
  EXPECT_EQ(CCVector3d(1, 2, 5), geometryUtils::getCircleClosestPoint({1, 2, 3}, 2, {1, 2, 10}));
  // From the centre no direction stands out, and the result is the point along x: 1 + 2 = 3. In
  // the case above the direction is z, so 3 + 2 = 5.
  EXPECT_EQ(CCVector3d(3, 2, 3), geometryUtils::getCircleClosestPoint({1, 2, 3}, 2, {1, 2, 3}));
}

}  // namespace
