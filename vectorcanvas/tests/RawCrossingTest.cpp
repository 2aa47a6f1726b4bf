// Crossings of two lines in raw 2-D coordinates, against sympy's exact
// segment and line intersections.
#include "vectorcanvas/VectorMainipulation.h"

#include "ql_test/PythonOracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using VM = KT::GraphicsVector::VectorMainipulation;
using V = Vector3Tpl<double>;
using Lines = std::vector<V>;

// All three functions get the same pair, and each output starts as (-7, -7, -7), which no row has
// as its crossing. A refusal must therefore leave the output alone as well as return false.
TEST(RawCrossings, BoundedAndExtendedCrossingsAndTheParallelRule) {
  const V untouched(-7, -7, -7);
  struct Case {
    const char* what;
    Lines first;
    Lines second;
    bool within;    // line2DLineIntersection and segment2DSegmentIntersection
    bool extended;  // line2DLineBoundedIntersection
    V at;
  };
  // The parallel rule bounds the plain cross product of the two directions by 0.1. Directions (10,
  // 0) and (10, 0.009) give 0.09 and are refused, while (10, 0) and (10, 0.011) give 0.11 and
  // cross at x = -1 / 0.0011, about -909. The product grows with length, so the 2000 long line
  // counts as crossing at a similarly slight slope.
  const Case cases[] = {
      {"crossing inside both", {{0, 0, 5}, {10, 10, 5}}, {{0, 10, 1}, {10, 0, 1}}, true, true, {5, 5, 0}},
      {"crossing only when extended", {{0, 0, 0}, {1, 1, 0}}, {{4, 0, 0}, {3, 1, 0}}, false, true, {2, 2, 0}},
      {"parallel by 0.09", {{0, 0, 0}, {10, 0, 0}}, {{0, 1, 0}, {10, 1.009, 0}}, false, false, untouched},
      {"not parallel by 0.11", {{0, 0, 0}, {10, 0, 0}}, {{0, 1, 0}, {10, 1.011, 0}}, false, true, {-1.0 / 0.0011, 0, 0}},
      {"not parallel, crossing within", {{-1000, 0, 0}, {1000, 0, 0}}, {{-10, -0.1, 0}, {10, 0.11, 0}}, true, true, {-10 + 0.1 * 20 / 0.21, 0, 0}},
      {"one point", {{0, 0, 0}}, {{0, 10, 0}, {10, 0, 0}}, false, false, untouched},
      {"no points", {}, {{0, 10, 0}, {10, 0, 0}}, false, false, untouched},
      {"only the first two points count", {{0, 0, 0}, {1, 1, 0}, {10, 0, 0}}, {{0, 10, 0}, {10, 0, 0}}, false, true, {5, 5, 0}},
  };
  for (const Case& c : cases) {
    V within = untouched, segment = untouched, extended = untouched;
    EXPECT_EQ(c.within, VM::line2DLineIntersection(c.first, c.second, within)) << c.what;
    EXPECT_EQ(c.within, VM::segment2DSegmentIntersection(c.first, c.second, segment)) << c.what;
    EXPECT_EQ(c.extended, VM::line2DLineBoundedIntersection(c.first, c.second, extended)) << c.what;
    const V wantWithin = c.within ? c.at : untouched;
    const V wantExtended = c.extended ? c.at : untouched;
    for (const auto& [got, want] : {std::pair<V, V>{within, wantWithin}, {segment, wantWithin}, {extended, wantExtended}}) {
      // The tolerance grows with the expected x, as the crossing near -909 has fewer correct
      // decimals than one near 5. The expected y values stay small enough for a fixed bound.
      EXPECT_NEAR(want.x, got.x, 1e-9 * std::max(1.0, std::fabs(want.x))) << c.what;
      EXPECT_NEAR(want.y, got.y, 1e-9) << c.what;
      // An exact match: a hit writes z = 0 even where the inputs lie at z = 5 and z = 1, and a
      // refusal keeps -7.
      EXPECT_EQ(want.z, got.z) << c.what;
    }
  }
}

// Random pairs on a grid of 1/1000 (exact rationals for sympy), in two runs
// so that CTest can run the slow oracle halves side by side.
void compareWithSympy(bool segments) {
  // Each mode has its own fixed seed, so a failing pair number can be run again and the two modes
  // see different pairs.
  std::mt19937 rng(segments ? 1571 : 1572);
  std::uniform_int_distribution<int> grid(-10000, 10000);
  ql_test::PythonOracle oracle;
  std::ofstream in(oracle.path("pairs.txt"));
  struct Found {
    bool hit;
    V at;
  };
  // Entry i belongs to line i of pairs.txt and so to line i of out.txt.
  std::vector<Found> found;
  int parallel = 0;
  while (found.size() < 1000) {
    int raw[8];
    Lines first(2), second(2);
    for (int& r : raw)
      r = grid(rng);
    first[0] = V(raw[0] / 1000.0, raw[1] / 1000.0, 0);
    first[1] = V(raw[2] / 1000.0, raw[3] / 1000.0, 0);
    second[0] = V(raw[4] / 1000.0, raw[5] / 1000.0, 0);
    second[1] = V(raw[6] / 1000.0, raw[7] / 1000.0, 0);
    Found f{false, V(-1, -1, -1)};
    f.hit = segments ? VM::line2DLineIntersection(first, second, f.at)
                     : VM::line2DLineBoundedIntersection(first, second, f.at);
    const V d1 = first[1] - first[0], d2 = second[1] - second[0];
    // The same cross product and bound as the toolbox's own rule. Such a pair is skipped before it
    // is stored or written, which keeps the two lists in step.
    if (std::fabs(d2.y * d1.x - d2.x * d1.y) < 0.1) {
      // Parallel to the toolbox, whatever an exact answer says.
      EXPECT_FALSE(f.hit);
      ++parallel;
      continue;
    }
    found.push_back(f);
    for (int r : raw)
      in << r << ' ';
    in << '\n';
  }
  // Closing flushes the last lines; the script must find all 1000.
  in.close();
  const std::string script = std::string("SEGMENTS = ") + (segments ? "True" : "False") + R"(
from sympy import Point2D, Segment2D, Line2D, Rational
kind = Segment2D if SEGMENTS else Line2D
with open("out.txt", "w") as out:
    for line in open("pairs.txt"):
        v = [Rational(int(s), 1000) for s in line.split()]
        a = kind(Point2D(v[0], v[1]), Point2D(v[2], v[3]))
        b = kind(Point2D(v[4], v[5]), Point2D(v[6], v[7]))
        hits = [h for h in a.intersection(b) if isinstance(h, Point2D)]
        if hits:
            out.write("1 %.17g %.17g\n" % (float(hits[0].x), float(hits[0].y)))
        else:
            out.write("0 0 0\n")
)";
  // The script opens its files by bare name, so it has to run in the directory that path() points
  // into.
  ASSERT_EQ(0, oracle.run(script)) << oracle.log();
  std::ifstream out(oracle.path("out.txt"));
  int hits = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    int hit;
    V want;
    ASSERT_TRUE(out >> hit >> want.x >> want.y) << i;
    // Stops at the first disagreement, since without a common hit there are no coordinates to
    // compare.
    ASSERT_EQ(hit == 1, found[i].hit) << "pair " << i;
    if (!hit)
      continue;
    ++hits;
    // Lines just above the parallel bound can cross far outside the grid, so the allowed error
    // scales with the answer: 2e-6 at x = 2000.
    EXPECT_NEAR(want.x, found[i].at.x, 1e-9 * std::max(1.0, std::fabs(want.x))) << "pair " << i;
    EXPECT_NEAR(want.y, found[i].at.y, 1e-9 * std::max(1.0, std::fabs(want.y))) << "pair " << i;
    EXPECT_EQ(0.0, found[i].at.z);
  }
  ::testing::Test::RecordProperty("crossings", hits);
  ::testing::Test::RecordProperty("parallel_skipped", parallel);
  // Both outcomes are well represented.
  EXPECT_GT(hits, 100);
  // The upper limit is for segments only: two infinite lines that are not parallel always cross,
  // so the other run hits on every pair.
  if (segments)
    EXPECT_LT(hits, 900);
}

TEST(RawCrossings, SegmentCrossingsEqualSympy) { compareWithSympy(true); }

TEST(RawCrossings, LineCrossingsEqualSympy) { compareWithSympy(false); }

}  // namespace
