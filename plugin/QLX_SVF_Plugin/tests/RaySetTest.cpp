// The light directions: the equal-area partition of the sphere and the
// choice of its lower half.
#include "SVFRays.h"
#include "SVFTestSupport.h"

#include "ql_test/PythonOracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <numeric>
#include <string>

namespace {

TEST(RaySet, CollarCountsAndOffsetsOfTheWorkedTable) {
  struct Case {
    unsigned n;
    std::vector<unsigned> counts;
  };
  // The two poles are not part of the counts, so each row adds up to n - 2: for 10 that is 4 + 4.
  // For 2 there is still one collar, but it is empty.
  const Case cases[] = {
      {2, {0}},
      {4, {2}},
      {10, {4, 4}},
      {256, {6, 11, 16, 20, 23, 25, 26, 26, 25, 23, 20, 16, 11, 6}},
      {512, {7, 13, 18, 24, 28, 32, 36, 38, 39, 40, 39, 38, 36, 32, 28, 24, 18, 13, 7}},
  };
  for (const Case& c : cases) {
    SphereCollars collars;
    ASSERT_TRUE(sphereCollars(c.n, collars)) << c.n;
    EXPECT_EQ(collars.counts, c.counts) << "N " << c.n;
    EXPECT_EQ(collars.southCap, 1u) << "N " << c.n;
  }
  // Offsets are fractions of a full turn. From the pole to a collar of 4 the step is gcd(1, 4) /
  // (2 * 1 * 4) = 0.125. Between the two collars of 4 it is 4 / 32 plus a twist of 1 / 4, which
  // gives 0.125 + 0.375 = 0.5.
  SphereCollars ten;
  ASSERT_TRUE(sphereCollars(10, ten));
  ASSERT_EQ(ten.offsets.size(), 2u);
  EXPECT_DOUBLE_EQ(ten.offsets[0], 0.125);
  EXPECT_DOUBLE_EQ(ten.offsets[1], 0.5);
}

TEST(RaySet, CollarsFillEveryEntryBetweenThePolesUpTo200000) {
  // One object serves every n, so this also shows that a call replaces the collars of the call
  // before.
  SphereCollars collars;
  for (unsigned n = 2; n <= 200000; ++n) {
    ASSERT_TRUE(sphereCollars(n, collars));
    // The start value 0ull makes the sum unsigned long long, matching the type of n - 2ull below.
    const unsigned long long sum = std::accumulate(collars.counts.begin(), collars.counts.end(), 0ull);
    ASSERT_EQ(sum, n - 2ull) << "N " << n;
    ASSERT_EQ(collars.southCap, 1u) << "N " << n;
  }
}

TEST(RaySet, SmallCountsAndRefusals) {
  std::vector<CCVector3> out;
  // Zero directions are refused, while one direction is valid and gives the north pole alone.
  EXPECT_FALSE(partitionSphere(0, out));
  EXPECT_FALSE(generateRays(0, out, true));
  EXPECT_FALSE(generateRays(0, out, false));
  ASSERT_TRUE(partitionSphere(1, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], CCVector3(0, 0, 1));
  ASSERT_TRUE(partitionSphere(2, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], CCVector3(0, 0, 1));
  EXPECT_EQ(out[1], CCVector3(0, 0, -1));
  // A vector that held something is replaced, north pole first.
  out.assign(5, CCVector3(1, 0, 0));
  ASSERT_TRUE(partitionSphere(3, out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], CCVector3(0, 0, 1));
  // A count whose double does not fit.
  EXPECT_FALSE(generateRays(0x80000000u, out, false));
}

TEST(RaySet, UnitDirectionsFallingCollarByCollar) {
  for (unsigned n : {3u, 10u, 256u, 512u, 2000u, 20001u}) {
    std::vector<CCVector3> dirs;
    ASSERT_TRUE(partitionSphere(n, dirs));
    ASSERT_EQ(dirs.size(), n);
    EXPECT_EQ(dirs.front(), CCVector3(0, 0, 1));
    EXPECT_EQ(dirs.back(), CCVector3(0, 0, -1));
    for (const CCVector3& d : dirs)
      ASSERT_NEAR(d.norm(), 1.0f, 1e-6f) << "N " << n;
    SphereCollars collars;
    ASSERT_TRUE(sphereCollars(n, collars));
    // Entry 0 is the north pole, so the first collar starts at 1.
    std::size_t index = 1;
    float previous = 1.0f;
    for (unsigned count : collars.counts) {
      // An empty collar owns no entry; reading dirs[index] for it would pick up the next collar or
      // the south pole.
      if (count == 0)
        continue;
      // The first direction stands for its whole collar. The comparison is exact because the
      // height is shared by the collar and not worked out per direction.
      const float z = dirs[index].z;
      for (unsigned k = 0; k < count; ++k, ++index)
        ASSERT_EQ(dirs[index].z, z) << "one z per collar, N " << n;
      EXPECT_LT(z, previous) << "N " << n;
      previous = z;
    }
    EXPECT_GT(previous, -1.0f);
    // After the last collar the index must rest on the south pole, so no entry is left over or
    // counted twice.
    EXPECT_EQ(index, n - 1);
  }
}

TEST(RaySet, LowerHalfOfTheDoublePartition) {
  std::vector<CCVector3> whole;
  // The middle one of the 19 collars, with 40 directions, lies at the equator. It falls on one
  // side as a whole, so the lower half holds 236 or 276 directions and not 256. This is why no
  // size is asserted for it.
  ASSERT_TRUE(partitionSphere(512, whole));
  std::vector<CCVector3> expected;
  for (const CCVector3& d : whole)
    if (d.z < 0.0f)
      expected.push_back(d);
  std::vector<CCVector3> lower;
  ASSERT_TRUE(generateRays(256, lower, false));
  // Comparing whole vectors also checks that the order of the partition is kept.
  EXPECT_EQ(lower, expected);
  EXPECT_EQ(lower.back(), CCVector3(0, 0, -1));
  for (const CCVector3& d : lower)
    ASSERT_LT(d.z, 0.0f);
  std::vector<CCVector3> all;
  // With the full sphere the count is taken as it is, without doubling.
  ASSERT_TRUE(generateRays(256, all, true));
  EXPECT_EQ(all.size(), 256u);
}

// numpy's own reading of the partition's algorithm, and the spacing of its
// directions.
TEST(RaySet, AgreesWithNumpyAndIsEvenlySpaced) {
  // The script repeats this list by hand and opens the files by their number, so both lists must
  // change together.
  const unsigned counts[] = {2, 3, 4, 10, 99, 256, 512, 2000, 7777};
  ql_test::PythonOracle oracle;
  for (unsigned n : counts) {
    std::vector<CCVector3> dirs;
    ASSERT_TRUE(partitionSphere(n, dirs));
    svf_test::writeVectors(oracle.path("dirs_" + std::to_string(n) + ".f32"), dirs);
  }
  // Exit code 1 means a wrong shape or a component off by more than 1e-7, and 2 means uneven
  // spacing. The ideal angle is sqrt(4 pi / N), about 0.222 rad for 256, so the nearest neighbour
  // must lie between roughly 0.177 and 0.266 rad.
  const std::string script = R"PY(
import math, sys
import numpy as np

def partition(N):
    out = np.tile([0.0, 0.0, 1.0], (N, 1))
    if N == 1:
        return out
    tc = math.acos(1 - 2.0 / N)
    delta = math.sqrt(12.566370614359172 / N)
    B = 3.141592653589793 - 2 * tc
    eps = N * 4.4408e-16
    M = max(1, int(math.ceil(B / delta - eps)))
    r = [1.0] + [(math.cos(B / M * (i - 1) + tc) - math.cos(B / M * i + tc)) * N * 0.5 for i in range(1, M + 1)] + [1.0]
    m = [1] + [0] * (M + 1)
    a = 0.0
    for i in range(1, M + 2):
        x = r[i] + a
        f = math.floor(x + eps)
        if r[i] - f >= 0.5:
            f = math.ceil(x - eps)
        m[i] = f
        a += r[i] - m[i]
    o = [0.0] * (M + 1)
    for j in range(1, M + 1):
        p, c = m[j - 1], m[j]
        o[j] = o[j - 1] + math.gcd(p, c) / (2.0 * p * c) + min(math.floor(p * 0.25), 4.0) / p if p and c else 0.0
    g = 1 - (m[1] + 2.0) / N
    k = 1
    for j in range(1, M + 1):
        c = m[j]
        z = math.cos((math.acos(g + c / N) + math.acos(g - c / N)) / 2)
        rho = math.sqrt(1 - z * z)
        for q in range(c):
            phi = 6.283185307179586 * (q / c + o[j])
            out[k] = (math.cos(phi) * rho, math.sin(phi) * rho, z)
            k += 1
        g -= (m[j] + m[j + 1]) / N
    out[N - 1] = (0, 0, -1)
    return out

worst = 0.0
for N in [2, 3, 4, 10, 99, 256, 512, 2000, 7777]:
    got = np.fromfile("dirs_%d.f32" % N, dtype=np.float32).reshape(-1, 3).astype(np.float64)
    ref = partition(N)
    if got.shape != ref.shape:
        print("shape", N, got.shape, ref.shape); sys.exit(1)
    worst = max(worst, np.abs(got - ref).max())
print("largest difference %.3g" % worst)
if worst > 1e-7:
    sys.exit(1)
for N in [256, 512, 2000]:
    d = np.fromfile("dirs_%d.f32" % N, dtype=np.float32).reshape(-1, 3).astype(np.float64)
    dots = d @ d.T
    np.fill_diagonal(dots, -2)
    nearest = np.arccos(np.clip(dots.max(axis=1), -1, 1))
    ideal = math.sqrt(4 * math.pi / N)
    lo, hi = nearest.min() / ideal, nearest.max() / ideal
    print("N %d nearest-neighbour angle %.3f .. %.3f of the ideal" % (N, lo, hi))
    if lo < 0.8 or hi > 1.2:
        sys.exit(2)
)PY";
  EXPECT_EQ(oracle.run(script), 0) << oracle.log();
  std::cout << oracle.log();
}

}  // namespace
