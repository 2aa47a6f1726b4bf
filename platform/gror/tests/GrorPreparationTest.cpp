// GROR preparation: thinned clouds, key points taken from them, pairs that
// index the key-point clouds with at most `count` partners each and enough
// true matches among them, and empty outputs for unusable input.
#include "ql_gror_alg/grorPreparation.h"

#include "ql_gror_testkit/BoxScene.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace {

using gror_test::Cloud;

// Holds one set of outputs, allocated empty, for a single call. The resolution is a member because
// the function takes it by reference, which lets a test see whether it was changed.
struct Prepared {
  Cloud::Ptr source_thinned{new Cloud};
  Cloud::Ptr target_thinned{new Cloud};
  Cloud::Ptr source_keys{new Cloud};
  Cloud::Ptr target_keys{new Cloud};
  pcl::CorrespondencesPtr pairs{new pcl::Correspondences};
  double resolution = 0.1;

  void run(const Cloud::Ptr& source, const Cloud::Ptr& target, int count) {
    grorPreparation(source, target, source_thinned, target_thinned, source_keys, target_keys, pairs, resolution,
                    count);
  }
};

// Rotates by 0.8 rad about the vertical axis, then shifts: the origin lands on (3, -2, 0.5).
Eigen::Matrix4f turnAndShift() {
  Eigen::Affine3f a = Eigen::Affine3f::Identity();
  a.linear() = Eigen::AngleAxisf(0.8f, Eigen::Vector3f::UnitZ()).toRotationMatrix();
  a.translation() = Eigen::Vector3f(3.0f, -2.0f, 0.5f);
  return a.matrix();
}

// Exact float comparison is intended, since a key point is a copy of a thinned point and not a
// recomputed one.
bool isPointOf(const Cloud& thinned, const pcl::PointXYZ& key) {
  for (const auto& p : thinned) {
    if (p.x == key.x && p.y == key.y && p.z == key.z) return true;
  }
  return false;
}

// The target is the source moved by a known transform, so each proposed pair can be checked
// against the truth.
TEST(GrorPreparation, KeyPointsComeFromTheThinnedCloudsAndPairsIndexThem) {
  const Cloud::Ptr source(new Cloud(gror_test::boxScene()));
  const Eigen::Matrix4f truth = turnAndShift();
  const Cloud::Ptr target = gror_test::transformed(*source, truth);
  Prepared out;
  out.run(source, target, 5);

  EXPECT_EQ(out.resolution, 0.1);
  // One point per 0.1 m voxel: far fewer points than the 5 cm sampling.
  ASSERT_FALSE(out.source_thinned->empty());
  // A 0.1 m voxel on a flat face sampled every 5 cm takes in about four points, so the limit of
  // one half leaves room for partly filled voxels.
  EXPECT_LT(out.source_thinned->size(), source->size() / 2);
  EXPECT_LT(out.target_thinned->size(), target->size() / 2);
  ASSERT_GE(out.source_keys->size(), 10u);
  ASSERT_GE(out.target_keys->size(), 10u);
  for (const auto& k : *out.source_keys) ASSERT_TRUE(isPointOf(*out.source_thinned, k));
  for (const auto& k : *out.target_keys) ASSERT_TRUE(isPointOf(*out.target_thinned, k));

  ASSERT_FALSE(out.pairs->empty());
  std::map<int, int> partners;
  std::set<std::pair<int, int>> distinct;
  int true_matches = 0;
  for (const pcl::Correspondence& c : *out.pairs) {
    ASSERT_GE(c.index_query, 0);
    ASSERT_LT(static_cast<std::size_t>(c.index_query), out.source_keys->size());
    ASSERT_GE(c.index_match, 0);
    ASSERT_LT(static_cast<std::size_t>(c.index_match), out.target_keys->size());
    ++partners[c.index_query];
    // A repeated pair would leave this set smaller than the pair list, which the size comparison
    // after the loop detects.
    distinct.insert({c.index_query, c.index_match});
    const auto& s = (*out.source_keys)[c.index_query];
    const auto& t = (*out.target_keys)[c.index_match];
    const Eigen::Vector4f image = truth * Eigen::Vector4f(s.x, s.y, s.z, 1.0f);
    // The tolerance is two voxels wide. Each cloud is thinned on a grid along its own axes, so the
    // centroids of the same surface patch do not coincide exactly after the transform.
    if ((image.head<3>() - Eigen::Vector3f(t.x, t.y, t.z)).norm() < 0.2f) ++true_matches;
  }
  EXPECT_EQ(distinct.size(), out.pairs->size());
  for (const auto& [query, n] : partners) EXPECT_LE(n, 5) << "source key " << query;
  // The alignment needs a handful of true pairs among the outliers.
  EXPECT_GE(true_matches, 12) << "of " << out.pairs->size();
}

// A count of 0 is raised to one neighbour. The insertion reports false for a source key point seen
// before, so a second partner would fail the test.
TEST(GrorPreparation, CountBelowOneStillGivesOnePartner) {
  const Cloud::Ptr source(new Cloud(gror_test::boxScene()));
  Prepared out;
  out.run(source, gror_test::transformed(*source, turnAndShift()), 0);
  ASSERT_FALSE(out.pairs->empty());
  std::set<int> queries;
  for (const auto& c : *out.pairs) EXPECT_TRUE(queries.insert(c.index_query).second);
}

// The coarser 0.1 m scene is enough here, because each case is turned away before any thinning
// starts.
TEST(GrorPreparation, UnusableInputLeavesEveryOutputEmpty) {
  const Cloud::Ptr scene(new Cloud(gror_test::boxScene(0.1f)));
  const Cloud::Ptr empty(new Cloud);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Cloud::Ptr source;
    Cloud::Ptr target;
    double resolution;
  };
  // Each case spoils one argument and keeps the others usable, so a failure points to the check
  // for that argument.
  const Case cases[] = {
      {"empty source", empty, scene, 0.1},
      {"null target", scene, Cloud::Ptr(), 0.1},
      {"zero resolution", scene, scene, 0.0},
      {"negative resolution", scene, scene, -0.1},
      {"resolution not a number", scene, scene, nan},
  };
  for (const Case& c : cases) {
    Prepared out;
    // Stale content from an earlier call must not survive.
    out.source_thinned->push_back(pcl::PointXYZ(1, 2, 3));
    out.target_keys->push_back(pcl::PointXYZ(1, 2, 3));
    out.pairs->emplace_back(0, 0, 0.f);
    out.resolution = c.resolution;
    out.run(c.source, c.target, 5);
    EXPECT_TRUE(out.source_thinned->empty() && out.target_thinned->empty() && out.source_keys->empty() &&
                out.target_keys->empty() && out.pairs->empty())
        << c.name;
    // NaN does not equal itself, so an unchanged NaN resolution needs its own test beside the
    // plain comparison.
    EXPECT_TRUE(out.resolution == c.resolution || (std::isnan(c.resolution) && std::isnan(out.resolution)))
        << c.name;
  }
}

}  // namespace
