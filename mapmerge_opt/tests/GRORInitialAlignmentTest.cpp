// GROR alignment: recovery of a known transform from correspondences with
// many outliers, the node selection, the strict consistency tests, the
// hypothesis thresholds, the angle sweep and its geometry helpers, the
// refinement, and the sound handling of a second run, bad indices and
// opposite vectors.
#include "mapmerge_opt/GRORInitialAlignment.h"

#include "ql_test/Open3dOracle.h"
#include "ql_test/RunCommand.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace {

using Cloud = pcl::PointCloud<pcl::PointXYZ>;
using Gror = pcl::registration::GRORInitialAlignment<pcl::PointXYZ, pcl::PointXYZ, float>;

// Reaches the stages and state the search is built from.
struct GrorProbe : Gror {
  using Gror::best_consistent_count_;
  using Gror::calEdgeReliabilityInTCFS;
  using Gror::circleIntersection;
  using Gror::correspondence_pairs_;
  using Gror::enumeratePairOfCorrespondence;
  using Gror::inlier_correspondences_;
  using Gror::insertInterval;
  using Gror::intervalStab;
  using Gror::kept_source_indices_;
  using Gror::kept_target_indices_;
  using Gror::obtainMaximumConsistentSetBasedOnEdgeReliability;
  using Gror::optimalSelectionBasedOnNodeReliability;
  using Gror::refineTransformationMatrix;
  using Gror::selected_correspondences_;
  using Gror::source_working_cloud_;
  using Gror::target_working_cloud_;
  using Gror::twoVectorsAlign;
  using Gror::vl_fast_atan2_f;

  // Sets the input clouds the way initCompute would and the working state the
  // way node selection leaves it: every given correspondence selected.
  void useClouds(const Cloud::Ptr& source, const Cloud::Ptr& target, const pcl::Correspondences& selected) {
    input_ = source;
    target_ = target;
    *source_working_cloud_ = *source;
    *target_working_cloud_ = *target;
    *selected_correspondences_ = selected;
  }
};

Eigen::Matrix4f makeTransform(float yaw, float pitch, const Eigen::Vector3f& t) {
  Eigen::Affine3f a = Eigen::Affine3f::Identity();
  a.linear() = (Eigen::AngleAxisf(yaw, Eigen::Vector3f::UnitZ()) * Eigen::AngleAxisf(pitch, Eigen::Vector3f::UnitY()))
                   .toRotationMatrix();
  a.translation() = t;
  return a.matrix();
}

Cloud::Ptr movedXyz(const Cloud& cloud, const Eigen::Matrix4f& m) {
  Cloud::Ptr out(new Cloud);
  for (const auto& p : cloud) {
    const Eigen::Vector4f q = m * Eigen::Vector4f(p.x, p.y, p.z, 1.0f);
    out->push_back(pcl::PointXYZ(q.x(), q.y(), q.z()));
  }
  return out;
}

// Key points scattered in a 20 m box, their images under a transform, and
// correspondences: the first `inliers` true, then `outliers` random ones.
struct Scene {
  Scene(int points, int inliers, int outliers, const Eigen::Matrix4f& truth_, unsigned seed = 7) : truth(truth_) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coord(-10.0f, 10.0f);
    std::uniform_int_distribution<int> any(0, points - 1);
    for (int i = 0; i < points; ++i) source->push_back(pcl::PointXYZ(coord(rng), coord(rng), coord(rng)));
    target = movedXyz(*source, truth);
    for (int i = 0; i < inliers; ++i) correspondences->emplace_back(i, i, 0.0f);
    for (int k = 0; k < outliers; ++k) {
      const int i = any(rng);
      int j = any(rng);
      if (j == i) j = (j + 1) % points;
      correspondences->emplace_back(i, j, 0.0f);
    }
  }

  Eigen::Matrix4f align(Gror& gror, const Eigen::Matrix4f& guess = Eigen::Matrix4f::Identity(), int selection = 800) {
    gror.setInputSource(source);
    gror.setInputTarget(target);
    gror.setInputCorrespondences(correspondences);
    gror.setResolution(0.1f);
    gror.setOptimalSelectionNumber(selection);
    gror.setNumberOfThreads(1);
    gror.align(output, guess);
    return gror.getFinalTransformation();
  }

  Eigen::Matrix4f truth;
  Cloud::Ptr source{new Cloud};
  Cloud::Ptr target;
  pcl::CorrespondencesPtr correspondences{new pcl::Correspondences};
  Cloud output;
};

float maxDiff4f(const Eigen::Matrix4f& a, const Eigen::Matrix4f& b) { return (a - b).cwiseAbs().maxCoeff(); }

TEST(GRORInitialAlignment, RecoversTheTransformAmongManyOutliers) {
  const Eigen::Matrix4f truth = makeTransform(2.1f, 0.3f, Eigen::Vector3f(5.0f, -3.0f, 1.5f));
  Scene scene(400, 60, 600, truth);
  GrorProbe gror;
  // The guess is ignored and the output stays the untransformed source.
  const Eigen::Matrix4f result = scene.align(gror, makeTransform(-1.0f, 0.0f, Eigen::Vector3f(9, 9, 9)));
  EXPECT_LT(maxDiff4f(result, truth), 1e-4f) << result;
  ASSERT_EQ(scene.output.size(), scene.source->size());
  for (std::size_t i = 0; i < scene.output.size(); ++i) {
    ASSERT_EQ(scene.output[i].x, (*scene.source)[i].x);
    ASSERT_EQ(scene.output[i].z, (*scene.source)[i].z);
  }
  // The fit uses only true pairs: those the coarse transform confirms.
  ASSERT_GE(gror.inlier_correspondences_->size(), 3u);
  for (const auto& c : *gror.inlier_correspondences_) EXPECT_EQ(c.index_query, c.index_match);
  EXPECT_FALSE(gror.hasConverged());
}

double rotationErrorDeg(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
  return Eigen::AngleAxisd(a.block<3, 3>(0, 0).transpose() * b.block<3, 3>(0, 0)).angle() * 180.0 / M_PI;
}

double translationError(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
  return (a.block<3, 1>(0, 3) - b.block<3, 1>(0, 3)).norm();
}

TEST(GRORInitialAlignment, EightyPercentOutliersAgreeWithOpen3dRansac) {
  // 500 key points, 35 degrees about a tilted axis and 6 m; 100 true and 400
  // random correspondences; target points jittered by 1 cm.
  Eigen::Affine3f motion = Eigen::Affine3f::Identity();
  motion.linear() = Eigen::AngleAxisf(35.0f * static_cast<float>(M_PI) / 180.0f, Eigen::Vector3f(0.2f, -0.3f, 1.0f).normalized())
                        .toRotationMatrix();
  motion.translation() = Eigen::Vector3f(3.0f, -4.0f, 2.0f).normalized() * 6.0f;
  Scene scene(500, 100, 400, motion.matrix(), 23);
  std::mt19937 rng(5);
  std::normal_distribution<float> jitter(0.0f, 0.01f);
  for (auto& p : scene.target->points) p.x += jitter(rng), p.y += jitter(rng), p.z += jitter(rng);
  const Eigen::Matrix4d truth = motion.matrix().cast<double>();

  Gror gror;
  const Eigen::Matrix4d ours = scene.align(gror).cast<double>();

  // Open3D's usual pruning of samples: without it, a poor first hypothesis
  // ends the unchecked search early in Debian's Open3D (0.16).
  ql_test::PythonOracle oracle;
  ql_test::writeXyz(oracle, "source.txt", *scene.source);
  ql_test::writeXyz(oracle, "target.txt", *scene.target);
  {
    std::ofstream f(oracle.path("pairs.txt"));
    for (const auto& c : *scene.correspondences) f << c.index_query << ' ' << c.index_match << '\n';
  }
  ASSERT_EQ(oracle.run(R"(
import numpy as np, open3d as o3d
reg = o3d.pipelines.registration
o3d.utility.random.seed(1)
def cloud(name):
    return o3d.geometry.PointCloud(o3d.utility.Vector3dVector(np.loadtxt(name)))
pairs = o3d.utility.Vector2iVector(np.loadtxt('pairs.txt', dtype=np.int32))
result = reg.registration_ransac_based_on_correspondence(
    cloud('source.txt'), cloud('target.txt'), pairs, 0.2, reg.TransformationEstimationPointToPoint(False), 3,
    [reg.CorrespondenceCheckerBasedOnEdgeLength(0.9), reg.CorrespondenceCheckerBasedOnDistance(0.2)],
    reg.RANSACConvergenceCriteria(100000, 0.999))
np.savetxt('open3d.txt', result.transformation, fmt='%.17g')
)"),
            0)
      << oracle.log();
  Eigen::Matrix4d open3d;
  ASSERT_TRUE(ql_test::readMatrix4d(oracle, "open3d.txt", open3d));

  const struct {
    const char* who;
    Eigen::Matrix4d result;
  } results[] = {{"GROR", ours}, {"Open3D", open3d}};
  for (const auto& r : results) {
    EXPECT_LT(rotationErrorDeg(r.result, truth), 0.5) << r.who << "\n"
                                                      << r.result;
    EXPECT_LT(translationError(r.result, truth), 0.2) << r.who << "\n"
                                                      << r.result;
  }
}

TEST(GRORInitialAlignment, RefinementCountsCorrespondencesTheSelectionDropped) {
  // 30 of 100 true correspondences selected; the fit confirms every input
  // correspondence within 2 x resolution of the coarse transform.
  const Eigen::Matrix4f truth = makeTransform(-0.7f, 0.1f, Eigen::Vector3f(-2.0f, 4.0f, 0.5f));
  Scene scene(300, 100, 200, truth, 11);
  GrorProbe g;
  g.setResolution(0.1f);
  g.setInputCorrespondences(scene.correspondences);
  g.useClouds(scene.source, scene.target,
              pcl::Correspondences(scene.correspondences->begin(), scene.correspondences->begin() + 30));
  // A coarse transform 5 cm off along x still confirms them all.
  Eigen::Matrix4f coarse = truth;
  coarse(0, 3) += 0.05f;
  EXPECT_LT(maxDiff4f(g.refineTransformationMatrix(coarse), truth), 1e-4f);
  EXPECT_EQ(g.inlier_correspondences_->size(), 100u);
  // Fewer than three confirmed pairs leave the coarse transform as it is.
  coarse(0, 3) += 5.0f;
  EXPECT_EQ(g.refineTransformationMatrix(coarse), coarse);
}

TEST(GRORInitialAlignment, SecondAlignOnOneObjectRepeatsTheFirst) {
  const Eigen::Matrix4f truth = makeTransform(0.4f, -0.2f, Eigen::Vector3f(1.0f, 2.0f, 3.0f));
  Scene scene(200, 40, 150, truth, 3);
  Gror gror;
  const Eigen::Matrix4f first = scene.align(gror);
  const Eigen::Matrix4f second = scene.align(gror);
  EXPECT_LT(maxDiff4f(first, truth), 1e-4f);
  EXPECT_EQ(first, second);
}

TEST(GRORInitialAlignment, CorrespondenceOutsideTheCloudsGivesIdentity) {
  Scene scene(50, 20, 0, makeTransform(0.3f, 0.0f, Eigen::Vector3f(1, 0, 0)));
  for (const auto& bad : {pcl::Correspondence(50, 0, 0.f), pcl::Correspondence(0, -1, 0.f)}) {
    scene.correspondences->push_back(bad);
    Gror gror;
    EXPECT_EQ(scene.align(gror), Eigen::Matrix4f::Identity());
    scene.correspondences->pop_back();
  }
  Gror gror;
  scene.correspondences->clear();
  EXPECT_EQ(scene.align(gror), Eigen::Matrix4f::Identity());
}

// Points on the x axis at the given positions, in both clouds.
Cloud::Ptr onXAxis(const std::vector<float>& xs) {
  Cloud::Ptr c(new Cloud);
  for (float x : xs) c->push_back(pcl::PointXYZ(x, 0.0f, 0.0f));
  return c;
}

TEST(GRORInitialAlignment, NodeSelectionKeepsInputOrderBelowTheCountAndDegreeOrderAtIt) {
  // Correspondence 2 agrees with both others; 0 and 1 disagree (edge lengths
  // 1 against 1.5: a difference of exactly 2 x 0.25 is not an agreement).
  GrorProbe g;
  g.setResolution(0.25f);
  // The distance field tags each correspondence (indices are rewritten).
  const pcl::Correspondences input = {{0, 0, 0.f}, {1, 1, 1.f}, {2, 2, 2.f}};
  g.useClouds(onXAxis({0.0f, 1.0f, 0.5f}), onXAxis({0.0f, 1.5f, 0.75f}), {});
  const auto order = [](const pcl::Correspondences& c) {
    std::vector<int> q;
    for (const auto& x : c) q.push_back(static_cast<int>(x.distance));
    return q;
  };
  struct Case {
    int count;
    std::vector<int> expected;
  };
  for (const Case& c : {Case{4, {0, 1, 2}}, Case{3, {2, 0, 1}}, Case{1, {2}}, Case{0, {}}, Case{-5, {}}}) {
    pcl::Correspondences in = input;
    pcl::Correspondences out;
    g.kept_source_indices_.clear();
    g.kept_target_indices_.clear();
    g.optimalSelectionBasedOnNodeReliability(in, out, c.count);
    EXPECT_EQ(order(out), c.expected) << "count " << c.count;
  }
}

TEST(GRORInitialAlignment, WorkingCloudsKeepOnlyUsedPointsInInputOrder) {
  GrorProbe g;
  g.setResolution(0.25f);
  g.useClouds(onXAxis({0, 1, 2, 3, 4, 5}), onXAxis({10, 11, 12, 13, 14, 15}), {});
  pcl::Correspondences in = {{4, 1, 0.f}, {1, 5, 0.f}, {4, 3, 0.f}};
  pcl::Correspondences out;
  g.optimalSelectionBasedOnNodeReliability(in, out, 10);
  EXPECT_EQ(g.kept_source_indices_, (std::vector<int>{1, 4}));
  EXPECT_EQ(g.kept_target_indices_, (std::vector<int>{1, 3, 5}));
  ASSERT_EQ(g.source_working_cloud_->size(), 2u);
  ASSERT_EQ(g.target_working_cloud_->size(), 3u);
  // Every rewritten correspondence still names the same pair of points.
  for (std::size_t k = 0; k < out.size(); ++k) {
    EXPECT_EQ((*g.source_working_cloud_)[out[k].index_query].x, static_cast<float>(in[k].index_query));
    EXPECT_EQ((*g.target_working_cloud_)[out[k].index_match].x, 10.0f + static_cast<float>(in[k].index_match));
  }
}

TEST(GRORInitialAlignment, PairsAgreeOnlyStrictlyWithinTwiceTheResolution) {
  GrorProbe g;
  g.setResolution(0.25f);
  // Source edge 0-k has length 1; target edge lengths 1.5 (equal to the
  // bound), 1.4375 and 0.5625 (just inside it).
  g.useClouds(onXAxis({0, 1, 1, 1}), onXAxis({0, 1.5f, 1.4375f, 0.5625f}),
              {{0, 0, 0.f}, {1, 1, 0.f}, {2, 2, 0.f}, {3, 3, 0.f}});
  GrorProbe::CorrespondencePairs pairs;
  g.enumeratePairOfCorrespondence(pairs);
  ASSERT_EQ(pairs.size(), 4u);
  std::vector<int> partners;
  for (const auto& p : pairs[0]) partners.push_back(p[1].index_query);
  EXPECT_EQ(partners, (std::vector<int>{2, 3}));
}

// n correspondences that agree with one another (a rigid copy of n scattered
// points) and the pair lists of the working state.
struct Consistent {
  explicit Consistent(int n, float pitch = 0.2f) {
    Scene s(n, n, 0, makeTransform(0.5f, pitch, Eigen::Vector3f(1, 2, 3)), 5);
    g.setResolution(0.1f);
    g.useClouds(s.source, s.target, *s.correspondences);
    g.enumeratePairOfCorrespondence(g.correspondence_pairs_);
  }
  bool search() {
    Eigen::Matrix4f m = Eigen::Matrix4f::Zero();
    float angle = -1.0f;
    g.obtainMaximumConsistentSetBasedOnEdgeReliability(*g.selected_correspondences_, g.correspondence_pairs_, m,
                                                       element, angle);
    return m != Eigen::Matrix4f::Zero();
  }
  GrorProbe::RotationElement element;
  GrorProbe g;
};

TEST(GRORInitialAlignment, HypothesesNeedTenPairsAndACountAboveTheBest) {
  // With 10 points the best entry holds 9 pairs, with 11 it holds 10.
  Consistent nine(10);
  EXPECT_EQ(nine.g.correspondence_pairs_[0].size(), 9u);
  EXPECT_FALSE(nine.search());
  EXPECT_EQ(nine.g.best_consistent_count_, 3);

  Consistent ten(11);
  EXPECT_TRUE(ten.search());
  EXPECT_EQ(ten.g.best_consistent_count_, 11);

  // A count equal to the running best is rejected, one above it accepted.
  Consistent equal(11);
  equal.g.best_consistent_count_ = 11;
  EXPECT_FALSE(equal.search());
  Consistent above(11);
  above.g.best_consistent_count_ = 10;
  EXPECT_TRUE(above.search());
}

TEST(GRORInitialAlignment, PairWithCoincidingTargetPointsProposesNoAxis) {
  // Correspondence 1 shares its target point with correspondence 0 and its
  // source point lies 5 cm from 0's: consistent, but without a direction.
  // A turn about the vertical would let its hypothesis score best.
  Consistent c(12, 0.0f);
  (*c.g.source_working_cloud_)[1] = (*c.g.source_working_cloud_)[0];
  (*c.g.source_working_cloud_)[1].x += 0.05f;
  (*c.g.target_working_cloud_)[1] = (*c.g.target_working_cloud_)[0];
  c.g.enumeratePairOfCorrespondence(c.g.correspondence_pairs_);
  ASSERT_EQ(c.g.correspondence_pairs_[0].size(), 11u);
  ASSERT_EQ(c.g.correspondence_pairs_[0].front()[1].index_query, 1);
  // The next entry, led by a proper pair, proposes the hypothesis instead.
  c.element.direction = Eigen::Vector3f::Zero();
  ASSERT_TRUE(c.search());
  EXPECT_NEAR(c.element.direction.norm(), 1.0f, 1e-5f);
}

TEST(GRORInitialAlignment, AngleSweepFindsTheTurnAboutTheAxis) {
  // Points turned about the z axis through the origin: every source point
  // must turn by the same angle, including across 2 pi; a point on the axis
  // agrees at every angle.
  for (float turn : {0.3f, 3.0f, -0.05f}) {
    Cloud::Ptr source(new Cloud);
    for (int i = 0; i < 12; ++i) {
      source->push_back(pcl::PointXYZ(1.0f + 0.3f * i, 0.5f * std::sin(1.7f * i), 0.2f * (i % 5)));
    }
    source->push_back(pcl::PointXYZ(0.0f, 0.0f, 1.0f));
    const Cloud::Ptr target = movedXyz(*source, makeTransform(turn, 0.0f, Eigen::Vector3f::Zero()));
    pcl::Correspondences all;
    for (int i = 0; i < static_cast<int>(source->size()); ++i) all.emplace_back(i, i, 0.f);
    GrorProbe g;
    g.setResolution(0.01f);
    g.useClouds(source, target, all);
    const auto [angle, count] = g.calEdgeReliabilityInTCFS(Eigen::Matrix4f::Identity(), GrorProbe::RotationElement());
    EXPECT_EQ(count, 13) << "turn " << turn;
    const float wrapped = std::remainder(angle - turn, 2.0f * static_cast<float>(M_PI));
    EXPECT_LT(std::abs(wrapped), 0.03f) << "turn " << turn << " angle " << angle;
  }
}

TEST(GRORInitialAlignment, IntervalSweepDefersClosingEndsAtARepeatedLocation) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> intervals;
    int count;
    double location;
  };
  const Case cases[] = {
      {"disjoint", {{1.0, 2.0}, {3.0, 4.0}}, 1, 1.0},
      {"nested", {{1.0, 4.0}, {2.0, 3.0}}, 2, 2.0},
      // The closing end at 1 follows an end at 1, so it is subtracted only
      // after the opening end at 1.5 has been counted.
      {"deferred close", {{1.0, 1.0}, {1.0, 2.0}, {1.5, 3.0}}, 3, 1.5},
      {"none", {}, 0, -7.0},
  };
  for (const Case& c : cases) {
    GrorProbe g;
    std::vector<GrorProbe::IntervalEnd> ends;
    for (std::size_t k = 0; k < c.intervals.size(); ++k) {
      g.insertInterval(ends, c.intervals[k].first, c.intervals[k].second, static_cast<int>(k));
    }
    double location = -7.0;
    int count = -1;
    g.intervalStab(ends, location, count, true);
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(location, c.location) << c.name;
  }
  // Counting each source index once: two intervals of index 0 overlap.
  GrorProbe g;
  std::vector<GrorProbe::IntervalEnd> ends;
  g.insertInterval(ends, 1.0, 3.0, 0);
  g.insertInterval(ends, 2.0, 4.0, 0);
  double location = 0.0;
  int count = 0;
  g.intervalStab(ends, location, count, false);
  EXPECT_EQ(count, 1);
}

TEST(GRORInitialAlignment, CircleIntersectionHalfWidths) {
  GrorProbe g;
  struct Case {
    double rs, rt, d, expected;
  };
  const Case cases[] = {
      {1.0, 0.0, 0.5, M_PI},                 // target on the axis
      {1.0, 1e-13, 0.5, M_PI},               // within 1e-12 of it
      {1.0, 1.0, 3.0, M_PI},                 // reach covers the whole circle
      {1.0, 1.0, std::sqrt(2.0), M_PI / 2},  // a quarter turn either way
      {1.0, 2.0, 1.0, 0.0},                  // circles touching at one angle
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(g.circleIntersection(c.rs, c.rt, c.d), c.expected, 1e-12) << c.rs << " " << c.rt << " " << c.d;
  }
  // Rounding past 1 gives the touching angle, not NaN.
  EXPECT_EQ(g.circleIntersection(3.0, 1.0, 1.9999999999999998), 0.0);
}

TEST(GRORInitialAlignment, FastArctangentMatchesItsFormulaInSinglePrecision) {
  // numpy evaluates the formula in float32 on a sweep of 720 directions at
  // three radii plus the axes and diagonals; each line: y x formula atan2.
  const ql_test::CommandResult oracle = ql_test::runPythonCode(R"(
import numpy as np
f = np.float32
a = np.linspace(-np.pi, np.pi, 721)[:-1]
pts = [(r * np.sin(t), r * np.cos(t)) for r in (1e-3, 1.0, 1e3) for t in a]
pts += [(0, 1), (1, 0), (0, -1), (-1, 0), (1, 1), (-1, 1), (1, -1), (-1, -1), (0.3, -2), (-2, 0.1), (-0.0, 1)]
y = np.array([p[0] for p in pts], dtype=f)
x = np.array([p[1] for p in pts], dtype=f)
ay = np.abs(y)
with np.errstate(all='ignore'):
    r = np.where(x >= 0, (x - ay) / (x + ay), (x + ay) / (ay - x)).astype(f)
base = np.where(x >= 0, f(0.7853981), f(2.3561945)).astype(f)
angle = (base + (f(0.1821) * r * r - f(0.9675)) * r).astype(f)
angle = np.where(y < 0, -angle, angle).astype(f)
for i in range(len(pts)):
    print('%.9g %.9g %.9g %.17g' % (y[i], x[i], angle[i], np.arctan2(np.float64(y[i]), np.float64(x[i]))))
)");
  ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
  GrorProbe g;
  std::istringstream lines(oracle.out);
  float y = 0.0f, x = 0.0f, formula = 0.0f;
  double exact = 0.0;
  int count = 0;
  while (lines >> y >> x >> formula >> exact) {
    const float angle = g.vl_fast_atan2_f(y, x);
    EXPECT_NEAR(angle, formula, 1e-6f) << y << ", " << x;
    EXPECT_NEAR(angle, exact, 0.007) << y << ", " << x;
    ++count;
  }
  EXPECT_EQ(count, 3 * 720 + 11);
}

TEST(GRORInitialAlignment, TwoVectorsAlignTurnsAOntoBEvenWhenOpposite) {
  GrorProbe g;
  const Eigen::Vector3f a = Eigen::Vector3f(1, 2, -0.5f).normalized();
  const Eigen::Vector3f cases[] = {Eigen::Vector3f(0, 0, 1), Eigen::Vector3f(-3, 1, 2).normalized(), a, -a,
                                   Eigen::Vector3f(-1, 0, 0)};
  for (const Eigen::Vector3f& b : cases) {
    for (const Eigen::Vector3f& from : {a, Eigen::Vector3f(1, 0, 0)}) {
      const Eigen::Matrix3f r = g.twoVectorsAlign(from, b);
      ASSERT_TRUE(r.allFinite()) << b.transpose();
      EXPECT_LT((r * from - b).norm(), 1e-5f) << from.transpose() << " -> " << b.transpose();
      EXPECT_LT((r * r.transpose() - Eigen::Matrix3f::Identity()).norm(), 1e-5f);
      EXPECT_NEAR(r.determinant(), 1.0f, 1e-5f);
    }
  }
}

}  // namespace
