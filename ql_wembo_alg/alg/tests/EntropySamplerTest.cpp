/*
 * Exercises the thinning of a point cloud stage by stage and then as a whole. A voxel filter
 * reduces the cloud to candidate indices, each candidate is scored by its mean offset to its
 * neighbours, a histogram hands out candidates by score bin, and a second voxel filter may thin
 * the result. Several tests run the first stages themselves to predict what the complete sample()
 * call must return. Clouds are built from fixed seeds, and the scoring is also compared with an
 * independent Python computation.
 */
#include "frontend/EntropySampler.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "PoseTestSupport.h"
#include "frontend/Histogram1D.h"

namespace {

using Point = EntropySampler::Point;
using Cloud = EntropySampler::Cloud;

// Every field is set, including those the tests do not look at, so no point carries undefined
// values.
Point make_point(float x, float y, float z) {
  Point p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.intensity = 1.0f;
  p.normal_x = p.normal_y = p.normal_z = 0.0f;
  p.curvature = 0.0f;
  return p;
}

// A scan-like scene: a floor, a wall and a box corner with some noise.
Cloud::Ptr scene(std::uint32_t seed, int n) {
  // A fixed seed makes the scene repeatable within one build. The order of the draws inside each
  // make_point call is up to the compiler, so tests should rely on properties of the scene and not
  // on particular coordinates.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 2.0f);
  std::normal_distribution<float> noise(0.0f, 0.003f);
  auto cloud = std::make_shared<Cloud>();
  for (int i = 0; i < n; ++i) {
    // A third of the points each: a floor near z = 0, a wall near y = 2, and a patch at y = 0.5
    // with x from 0.5 to 0.9 and z from 0 to 0.4. The patch has a fifth of the side length and is
    // therefore much denser.
    switch (i % 3) {
      case 0: cloud->push_back(make_point(u(rng), u(rng), noise(rng))); break;
      case 1: cloud->push_back(make_point(u(rng), 2.0f + noise(rng), u(rng))); break;
      default: cloud->push_back(make_point(0.5f + 0.2f * u(rng), 0.5f + noise(rng), 0.2f * u(rng))); break;
    }
  }
  return cloud;
}

using Key = std::tuple<float, float, float>;
// Points are identified by their exact float coordinates, which works because the sampler copies
// points without recomputing them. NaN would break the ordering, so keys are made from finite
// points only.
Key key_of(const Point& p) { return {p.x, p.y, p.z}; }

}  // namespace

TEST(EntropySampler, EmptyInputGivesEmptyOutput) {
  auto out = std::make_shared<Cloud>();
  // The output starts with a point in it, so the test also shows that old contents are dropped
  // when there is no input.
  out->push_back(make_point(1, 2, 3));
  EntropySampler().sample(std::make_shared<Cloud>(), out);
  EXPECT_TRUE(out->empty());
  EXPECT_EQ(out->width, 0u);
  EXPECT_EQ(out->height, 1u);
}

TEST(EntropySampler, UnusableSettingsGiveEmptyOutput) {
  // In turn these have K = 0, voxel_input = 0 and voxel_input = NaN. NaN needs its own case
  // because it makes every ordered comparison false, so a test for <= 0 alone would let it
  // through.
  for (const EntropySampler::Settings s : {EntropySampler::Settings{0, 2, 0.004f, 0.02f, 0.02f},
                                           EntropySampler::Settings{10, 2, 0.004f, 0.0f, 0.02f},
                                           EntropySampler::Settings{10, 2, 0.004f, std::nanf(""), 0.02f}}) {
    auto out = std::make_shared<Cloud>();
    EntropySampler(s).sample(scene(1, 300), out);
    EXPECT_TRUE(out->empty()) << "K " << s.K << " voxel_input " << s.voxel_input;
  }
}

// Voxel coordinates are truncated toward zero: the voxels next to a
// coordinate plane reach from -size to +size.
TEST(EntropySampler, VoxelKeysTruncateTowardZero) {
  struct Case {
    Point a, b;
    std::size_t voxels;
  };
  const Case cases[] = {
      {make_point(0.015f, -0.015f, 0.0f), make_point(-0.015f, 0.015f, 0.0f), 1},
      {make_point(0.015f, 0.0f, 0.0f), make_point(0.025f, 0.0f, 0.0f), 2},
      {make_point(-0.015f, 0.0f, 0.0f), make_point(-0.025f, 0.0f, 0.0f), 2},
      {make_point(0.0f, 0.0f, -0.019f), make_point(0.0f, 0.0f, 0.019f), 1},
      {make_point(1e30f, 0.0f, 0.0f), make_point(-1e30f, 0.0f, 0.0f), 2},  // saturates, no overflow
  };
  for (const Case& c : cases) {
    Cloud cloud;
    cloud.push_back(c.a);
    cloud.push_back(c.b);
    // The indices are listed in reverse, so that keeping the first listed point can be told apart
    // from keeping the lowest index.
    pcl::Indices idx{1, 0};
    EntropySampler::voxel_filter(0.02f, cloud, idx, true);
    // With size 0.02, 0.015 and -0.015 give 0.75 and -0.75, which both truncate to 0 and share a
    // voxel; rounding down would separate them as 0 and -1. 0.025 gives 1.25 and falls into voxel
    // 1.
    ASSERT_EQ(idx.size(), c.voxels) << c.a.x << " " << c.b.x;
    // The first listed point represents its voxel.
    if (c.voxels == 1) EXPECT_EQ(idx[0], 1);
  }
}

TEST(EntropySampler, NonFinitePointsNeverReachTheOutput) {
  auto cloud = scene(2, 600);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The bad points are appended behind the 600 good ones, so any index of 600 or more in the
  // result is one of them. Each has a bad value in a different coordinate.
  cloud->push_back(make_point(nan, 0.1f, 0.1f));
  cloud->push_back(make_point(0.3f, nan, 0.1f));
  cloud->push_back(make_point(0.3f, 0.1f, inf));
  pcl::Indices idx(cloud->size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<pcl::index_t>(i);
  EntropySampler::voxel_filter(0.02f, *cloud, idx, true);
  for (const pcl::index_t i : idx) EXPECT_LT(i, 600);

  auto out = std::make_shared<Cloud>();
  EntropySampler(EntropySampler::Settings{10, 2, 0.0f, 0.02f, 0.05f}).sample(cloud, out);  // lambda 0: keep all
  // An empty output would let the loop below pass without checking anything.
  ASSERT_FALSE(out->empty());
  for (const Point& p : *out) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}

TEST(Histogram1D, BinsOfScores) {
  const Histogram1D h(10, 0.0f, 1.0f, {});
  // Bins are 0.1 wide, so 0.55 falls into bin 5. A score of 1.0 would compute to 10 and is held at
  // the last bin, 9; values outside the range go to the nearest end, and NaN goes to bin 0, since
  // converting it to an integer is undefined in C++.
  const std::pair<float, int> cases[] = {{0.0f, 0}, {0.05f, 0}, {0.55f, 5}, {0.95f, 9}, {1.0f, 9}, {-0.1f, 0}, {1.5f, 9}, {std::nanf(""), 0}};
  for (const auto& [score, bin] : cases) EXPECT_EQ(h.getBin(score), bin) << score;
  EXPECT_EQ(Histogram1D(1, 0.0f, 1.0f, {}).getBin(1.0f), 0);
}

// Picks go round-robin from the top bin down, wrapping, each the highest
// remaining score of its bin; the entropy is that of the picks over the bins.
TEST(Histogram1D, SelectNextPicksRoundRobinFromTheTop) {
  // The scores 0.91, 0.99 and 0.95 fall into bin 9, and 0.15 and 0.12 into bin 1. The empty bins
  // between them are skipped.
  const std::vector<ScoredCandidate> c = {{0, 0.91f}, {1, 0.99f}, {2, 0.95f}, {3, 0.15f}, {4, 0.12f}};
  Histogram1D h(10, 0.0f, 1.0f, c);
  ASSERT_EQ(h.remaining(), 5u);
  std::vector<float> entropies;
  // Six calls for five candidates: the last one finds nothing left and must return the previous
  // entropy without counting a pick.
  for (int i = 0; i < 6; ++i) entropies.push_back(h.select_next());
  EXPECT_EQ(h.remaining(), 0u);
  EXPECT_EQ(h.selected(), 5u);
  // Pick order: 1 (bin 9), 3 (bin 1), 2 (bin 9), 4 (bin 1), 0 (bin 9).
  ASSERT_EQ(h.selected_lists()[9].size(), 3u);
  EXPECT_EQ(h.selected_lists()[9][0].index, 1u);
  EXPECT_EQ(h.selected_lists()[9][1].index, 2u);
  EXPECT_EQ(h.selected_lists()[9][2].index, 0u);
  ASSERT_EQ(h.selected_lists()[1].size(), 2u);
  EXPECT_EQ(h.selected_lists()[1][0].index, 3u);
  EXPECT_EQ(h.selected_lists()[1][1].index, 4u);
  const float h32 = -(2.0f / 3) * std::log10(2.0f / 3) - (1.0f / 3) * std::log10(1.0f / 3);
  const float h52 = -0.6f * std::log10(0.6f) - 0.4f * std::log10(0.4f);
  // Logarithms are base 10. The picks leave bin counts of 1, 1+1, 2+1, 2+2 and 3+2, giving about
  // 0, 0.301, 0.276, 0.301 and 0.292. The entropy may fall again as picks are added, so it is no
  // steadily growing measure.
  const float expected[] = {0.0f, std::log10(2.0f), h32, std::log10(2.0f), h52, h52};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(entropies[i], expected[i], 1e-6f) << i;
  // With no picks at all the result is 0 and not the NaN of a division by zero.
  EXPECT_FLOAT_EQ(Histogram1D(10, 0.0f, 1.0f, {}).select_next(), 0.0f);
}

TEST(EntropySampler, PointAloneWithinItsRadiusScoresZero) {
  auto cloud = std::make_shared<Cloud>();
  cloud->push_back(make_point(0, 0, 0));
  cloud->push_back(make_point(0.03f, 0, 0));  // within 0.04 of the first
  cloud->push_back(make_point(5.0f, 5, 5));   // alone
  cloud->push_back(make_point(0.0f, 0.0f, 0.039f));
  EntropySampler s;
  const auto scored = s.score_points(cloud, pcl::Indices{0, 1, 2, 3});
  ASSERT_EQ(scored.size(), 4u);
  EXPECT_EQ(scored[2].index, 2u);
  // The score must be exactly 0: a mean over no neighbours would be 0 / 0, and a NaN would also
  // spoil the normalisation of the others.
  EXPECT_EQ(scored[2].score, 0.0f);
  // Largest: point 3 with one neighbour at 0.039. Point 0 has two (mean offset
  // (0.015, 0, 0.0195)), point 1 one at 0.03 (point 3 is 0.049 away).
  EXPECT_FLOAT_EQ(scored[3].score, 1.0f);
  // The two offsets partly average out: the mean has length 0.0246, and 0.0246 / 0.039 gives about
  // 0.63, below the 0.77 of point 1 with its single neighbour.
  EXPECT_NEAR(scored[0].score, std::hypot(0.015f, 0.0195f) / 0.039f, 1e-6f);
  EXPECT_NEAR(scored[1].score, 0.03f / 0.039f, 1e-6f);
}

TEST(EntropySampler, OutputIsASubsetOfTheInputAndRepeatable) {
  auto cloud = scene(3, 6000);
  // The sampler is const, so the second run cannot depend on settings changed by the first.
  const EntropySampler sampler(EntropySampler::Settings{10, 2, 0.004f, 0.02f, 0.02f});
  auto a = std::make_shared<Cloud>();
  auto b = std::make_shared<Cloud>();
  sampler.sample(cloud, a);
  sampler.sample(cloud, b);
  ASSERT_FALSE(a->empty());
  EXPECT_LT(a->size(), cloud->size());
  EXPECT_EQ(a->width, a->size());
  EXPECT_EQ(a->height, 1u);
  std::map<Key, int> input;
  for (const Point& p : *cloud) ++input[key_of(p)];
  ASSERT_EQ(a->size(), b->size());
  for (std::size_t i = 0; i < a->size(); ++i) {
    EXPECT_EQ(key_of((*a)[i]), key_of((*b)[i])) << i;
    // A map holds a key at most once, so a count of 1 means that the point occurs in the input,
    // however often.
    EXPECT_EQ(input.count(key_of((*a)[i])), 1u) << i;
  }
  // The sample may be the input itself.
  auto self = std::make_shared<Cloud>(*cloud);
  // With the same cloud on both sides, the input has to be read completely before the output is
  // cleared.
  sampler.sample(self, self);
  ASSERT_EQ(self->size(), a->size());
  for (std::size_t i = 0; i < a->size(); ++i) EXPECT_EQ(key_of((*a)[i]), key_of((*self)[i]));
}

// With voxel_output equal to voxel_input the selection keeps its histogram
// order (bins upwards, each bin by descending score); a larger voxel_output
// thins it further.
TEST(EntropySampler, SecondFilterOnlyWithALargerOutputVoxel) {
  auto cloud = scene(4, 3000);
  EntropySampler s(EntropySampler::Settings{10, 2, 0.0f, 0.02f, 0.02f});  // lambda 0: every candidate
  pcl::Indices idx(cloud->size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<pcl::index_t>(i);
  // This repeats the sampler's own first stage. The scores are normalised by the largest among the
  // candidates, so they match those inside sample() only if the candidate list is the same.
  EntropySampler::voxel_filter(0.02f, *cloud, idx, true);
  std::map<Key, float> score_of;
  for (const ScoredCandidate& c : s.score_points(cloud, idx)) score_of[key_of((*cloud)[c.index])] = c.score;

  auto out = std::make_shared<Cloud>();
  s.sample(cloud, out);
  ASSERT_EQ(out->size(), idx.size());
  // The bin count and range must match the sampler's, K = 10 over 0 to 1, or the order check below
  // would use other borders.
  const Histogram1D bins(10, 0.0f, 1.0f, {});
  for (std::size_t i = 1; i < out->size(); ++i) {
    const float prev = score_of.at(key_of((*out)[i - 1])), cur = score_of.at(key_of((*out)[i]));
    const int pb = bins.getBin(prev), cb = bins.getBin(cur);
    // Equal scores are allowed within a bin, since their order among themselves is not fixed here.
    ASSERT_TRUE(pb < cb || (pb == cb && prev >= cur)) << i;
  }

  // Settings are read at each call, so the same sampler can be switched to the coarser output. Its
  // voxels are three times as wide, which makes the second filter run.
  s.settings.voxel_output = 0.06f;
  auto coarse = std::make_shared<Cloud>();
  s.sample(cloud, coarse);
  EXPECT_LT(coarse->size(), out->size());
}

// Scores against scipy's k-d tree: mean offset to the other points within the
// radius, normalised by the largest.
TEST(EntropySampler, ScoresMatchAScipyRecomputation) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 0.4f);
  auto cloud = std::make_shared<Cloud>();
  for (int i = 0; i < 3000; ++i) cloud->push_back(make_point(u(rng), u(rng), 0.25f * u(rng)));
  pcl::Indices idx;
  // Neighbours are searched among the listed points only. The 1500 points left out must not
  // influence a score, and the oracle is accordingly given just the listed ones.
  for (int i = 0; i < 3000; i += 2) idx.push_back(i);  // a subset, as after the voxel filter
  // The search radius is the second setting times the voxel size, 3 * 0.015 = 0.045, as in the
  // script.
  EntropySampler s(EntropySampler::Settings{10, 3, 0.004f, 0.015f, 0.015f});
  const auto scored = s.score_points(cloud, idx);
  ASSERT_EQ(scored.size(), idx.size());

  pose_test::PythonOracle oracle;
  {
    // The enclosing block closes both files before Python opens them. Nine significant digits are
    // enough to restore a float exactly, so the script works on the same coordinates.
    std::ofstream f(oracle.path("points.txt"));
    f.precision(9);
    for (const pcl::index_t i : idx) f << (*cloud)[i].x << " " << (*cloud)[i].y << " " << (*cloud)[i].z << "\n";
    std::ofstream g(oracle.path("scores.txt"));
    g.precision(9);
    for (const auto& c : scored) g << c.score << "\n";
  }
  // The script opens its files by bare name, so it has to run in the oracle's directory. It exits
  // with 0 only if the largest score difference is below 1e-5, and its printed figures appear in
  // the log on failure.
  const int rc = oracle.run(R"(
import numpy as np, sys
from scipy.spatial import cKDTree
p = np.loadtxt('points.txt', dtype=np.float32).astype(np.float64)
ours = np.loadtxt('scores.txt')
r = 3 * np.float32(0.015)
tree = cKDTree(p)
s = np.zeros(len(p))
ambiguous = 0
# 'ambiguous': points with a neighbour within 1e-6 of the radius, which single
# precision may put on either side (reported, then decided in double).
for i, nb in enumerate(tree.query_ball_point(p, r * (1 + 1e-6))):
    nb = [j for j in nb if j != i]
    d = np.linalg.norm(p[nb] - p[i], axis=1) if nb else np.zeros(0)
    if np.any(np.abs(d - r) < 1e-6): ambiguous += 1
    nb = [j for j, dj in zip(nb, d) if dj <= r]
    if nb: s[i] = np.linalg.norm((p[nb] - p[i]).mean(axis=0))
s /= s.max()
err = np.abs(s - ours).max()
print('max error', err, 'ambiguous', ambiguous, 'zero scores', int((s == 0).sum()))
sys.exit(0 if err < 1e-5 else 1)
)");
  EXPECT_EQ(rc, 0) << oracle.log();
}
