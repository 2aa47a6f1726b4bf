// Breakpoint registration on generated breakpoint clouds (the end of one
// span, the start of the next): known errors of the pose guess are found,
// other places are refused, and the scoring, refinement gate, method choice
// and GROR plausibility rule decide as they should.
#include "BreakpointChainSupport.h"

#include "pipeline/Breakpoint.h"

#include "ql_test/SpdlogCapture.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

namespace {

using chain_test::expectNear;
using chain_test::generated;
using chain_test::kA;
using chain_test::kB;
using chain_test::kFar;
using chain_test::LoadedChain;
using chain_test::transformError;
using chain_test::truthTransform;
using mapmerge::Breakpoint;
using merge_test::contains;

// Registers the start of B's walk against the end of A's and compares the result with the
// generator's own truth. The fixture loads the data sets once, and its tests only read them. Most
// tests spoil the true pose with a known error through curPoseOffBy, pass it to a new worker, then
// check the outputs and the captured log, which tells which method or refusal was reached. The two
// scoring tests at the end need no fixture and use hand-made numbers.
Eigen::Matrix4d yawAndShift(double degrees, const Eigen::Vector3d& shift) {
  Eigen::Matrix4d g = Eigen::Matrix4d::Identity();
  g.topLeftCorner<3, 3>() = Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  g.block<3, 1>(0, 3) = shift;
  return g;
}

// The breakpoint records of the chain A <- B and of the far data set,
// loaded once.
class BreakpointRegistration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chain_ = new LoadedChain({kA, kB});
    // A result of 1 means that the breakpoint check and the loader both returned 1. A failed
    // assertion leaves this function at once, so far_ can still be null at teardown, where
    // deleting it does nothing.
    ASSERT_EQ(chain_->load(), 1);
    far_ = new LoadedChain({kFar});
    ASSERT_EQ(far_->load(), 1);
  }
  static void TearDownTestSuite() {
    delete chain_;
    delete far_;
    chain_ = far_ = nullptr;
  }
  // Indexes the position after loading. The reference points into chain_ and is valid until
  // TearDownTestSuite.
  static const BreakpointData& a() { return chain_->merge.each_data[0].breakpoint; }
  static const BreakpointData& b() { return chain_->merge.each_data[1].breakpoint; }
  // B's breakpoint pose as a guess that is wrong by `error` (applied in
  // B's breakpoint frame): truth = R * error * C^-1.
  static Eigen::Matrix4d curPoseOffBy(const Eigen::Matrix4d& error) {
    // With T the truth, this is C = T^-1 * R * error, so R * C^-1 works out as R * error^-1 * R^-1
    // * T. An identity error gives T back, and a pure shift of 15 m gives a guess 15 m away from
    // T.
    return truthTransform(kA, kB).inverse() * a().ref_breakpoint_pose * error;
  }

  static LoadedChain* chain_;
  static LoadedChain* far_;
};
LoadedChain* BreakpointRegistration::chain_ = nullptr;
LoadedChain* BreakpointRegistration::far_ = nullptr;

TEST_F(BreakpointRegistration, KnownOffsetsAreFoundAndAccepted) {
  struct Case {
    const char* name;
    Eigen::Matrix4d error;
  };
  const std::vector<Case> cases = {
      {"1 m / 20 degrees, a round-1 candidate", yawAndShift(20.0, Eigen::Vector3d(1.0, 0.0, 0.0))},
      {"0.4 m / 35 degrees, between the candidates", yawAndShift(-35.0, Eigen::Vector3d(0.0, 0.4, 0.0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ql_test::SpdlogCapture log;
    Breakpoint worker;
    worker.calculate_transform(curPoseOffBy(c.error), b().cur_breakpoint_cloud, a().ref_breakpoint_pose,
                               a().ref_breakpoint_cloud);
    ASSERT_TRUE(worker.succeed) << log.text();
    EXPECT_EQ(log.countLine("breakpoint_succeed"), 1);
    expectNear(worker.transform, truthTransform(kA, kB), c.name);

    // The candidate search on its own (method1, before refinement) gets there
    // too, whichever method was chosen.
    mapmerge::BreakpointClouds clouds;
    mapmerge::prepare_breakpoint_clouds(b().cur_breakpoint_cloud, a().ref_breakpoint_cloud, clouds);
    // Starting values that the search has to replace. OnlyGoodRoughResultsAreRefined shows that
    // this pair is turned down for refinement, so leaving it unchanged cannot pass as a good
    // result.
    double fitness = 1000.0, overlap = 0.1;
    Eigen::Matrix4d rough = Eigen::Matrix4d::Identity();
    worker.calculate_transform_rough(curPoseOffBy(c.error), a().ref_breakpoint_pose, clouds, fitness, overlap, rough);
    const auto [metres, degrees] = transformError(rough, truthTransform(kA, kB));
    // Wider limits than the 0.05 m and 0.5 degrees of expectNear, since this pose is not refined
    // yet.
    EXPECT_LT(metres, 0.2) << rough;
    EXPECT_LT(degrees, 1.0) << rough;
    EXPECT_GT(overlap, 0.7);
  }
}

TEST_F(BreakpointRegistration, OtherPlacesAndEmptyCloudsAreNotAccepted) {
  const BreakpointData& far = far_->merge.each_data[0].breakpoint;
  const auto empty = std::make_shared<MergeCloud>();
  struct Case {
    const char* name;
    MergeCloud::ConstPtr cur, ref;
    Eigen::Matrix4d ref_pose;
    // Text the log must hold, which ties each refusal to its own path: an empty and a null
    // reference are both refused but log different lines.
    const char* line;
  };
  const std::vector<Case> cases = {
      {"another place", b().cur_breakpoint_cloud, far.ref_breakpoint_cloud, far.ref_breakpoint_pose, "method2"},
      {"empty reference", b().cur_breakpoint_cloud, empty, a().ref_breakpoint_pose,
       "ref_breakpoint_cloud is empty: every current point counts as an outlier"},
      {"null reference", b().cur_breakpoint_cloud, nullptr, a().ref_breakpoint_pose,
       "ref_breakpoint_cloud_ds1->points.size() = 0"},
      {"empty current", empty, a().ref_breakpoint_cloud, a().ref_breakpoint_pose,
       "cur_breakpoint_cloud_ds1->points.size() = 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ql_test::SpdlogCapture log;
    Breakpoint worker;
    worker.calculate_transform(b().cur_breakpoint_pose, c.cur, c.ref_pose, c.ref);
    EXPECT_FALSE(worker.succeed) << log.text();
    // Compared exactly: a refused registration must leave the identity, not a rough correction
    // that a caller could apply.
    EXPECT_EQ(worker.transform, Eigen::Matrix4d::Identity());
    EXPECT_EQ(log.countLine("breakpoint_succeed"), 0);
    EXPECT_TRUE(contains(log.text(), c.line)) << log.text();
  }
}

// Identical clouds at the same pose: both methods end refined with every
// point an inlier, and the tie goes to GROR.
TEST_F(BreakpointRegistration, EqualOverlapsChooseMethod2) {
  ql_test::SpdlogCapture log;
  Breakpoint worker;
  worker.calculate_transform(a().ref_breakpoint_pose, a().ref_breakpoint_cloud, a().ref_breakpoint_pose,
                             a().ref_breakpoint_cloud);
  EXPECT_EQ(log.countLine("breakpoint use method2"), 1) << log.text();
  const std::string text = log.text();
  // The line break after the 1 makes it mean exactly 1; without it a rate printed as 1e-05 would
  // match too.
  const std::regex refined_whole("fitness_score_refined: [0-9.e+-]+, overlap_rate_refined: 1\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), refined_whole), std::sregex_iterator()), 2)
      << text;
  EXPECT_TRUE(worker.succeed);
}

// A pose guess 15 m away from where GROR puts the clouds: the GROR result
// is dropped unscored and method2 keeps its starting values.
TEST_F(BreakpointRegistration, GrorResultFarFromThePoseGuessIsIgnored) {
  mapmerge::BreakpointClouds clouds;
  mapmerge::prepare_breakpoint_clouds(b().cur_breakpoint_cloud, a().ref_breakpoint_cloud, clouds);
  ql_test::SpdlogCapture log;
  Breakpoint worker;
  double fitness = 1000.0, overlap = 0.1;
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
  // The error has no yaw, so the guess is the truth moved by 15 m. A GROR result near the truth is
  // then about 15 m from the guess, clear of the 10 checked below.
  worker.calculate_transform_rough_gror(curPoseOffBy(yawAndShift(0.0, Eigen::Vector3d(15.0, 0.0, 0.0))),
                                        a().ref_breakpoint_pose, clouds, fitness, overlap, transform);
  EXPECT_EQ(fitness, 1000.0);
  EXPECT_EQ(overlap, 0.1);
  EXPECT_EQ(transform, Eigen::Matrix4d::Identity());
  std::smatch m;
  const std::string text = log.text();
  // Must stop the test when nothing matches, because m[1] would be empty and std::stod throws on
  // an empty string.
  ASSERT_TRUE(std::regex_search(text, m, std::regex("rough gror\\. temp_transform_rough_gror_dist: ([0-9.e+-]+)")))
      << text;
  EXPECT_GE(std::stod(m[1]), 10.0);
  EXPECT_FALSE(contains(text, "rough gror. fitness_score_rough"));
  EXPECT_TRUE(contains(text, "breakpoint_rough_gror_time_diff: "));
}

TEST(BreakpointScoring, FitnessAndOverlapOverTheNearestNeighbours) {
  MergeCloud::Ptr target(new MergeCloud);
  target->push_back(pcl::PointXYZL{});
  pcl::PointXYZL far_point;
  far_point.x = 10.0f;
  target->push_back(far_point);
  pcl::KdTreeFLANN<pcl::PointXYZL> tree, no_target;
  tree.setInputCloud(target);

  const auto at = [](float x) {
    pcl::PointXYZL p;
    p.x = x;
    return p;
  };
  const double kMax = std::numeric_limits<double>::max();
  struct Case {
    const char* name;
    std::vector<float> xs;
    bool with_target;
    double fitness, overlap;
  };
  // Fitness is the mean squared distance of the inliers alone, (0.0625 + 0.25) / 2 = 0.15625,
  // while overlap divides by all points, 2 / 3. In the second case the nearest squared distances
  // are 9 and 25, so nothing is left to average and fitness becomes the largest double.
  const std::vector<Case> cases = {
      // Squared distances 0.0625 and 0.25 (the threshold itself) count,
      // 0.5625 does not.
      {"two of three within 0.25", {0.25f, 0.5f, 0.75f}, true, 0.15625, 2.0 / 3.0},
      {"no inlier", {3.0f, 5.0f}, true, kMax, 0.0},
      {"empty cloud", {}, true, kMax, 0.0},
      {"empty target", {0.0f, 0.25f}, false, kMax, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeCloud cloud;
    for (float x : c.xs) cloud.push_back(at(x));
    // Neither output can rightly be -1, so a call that returns without writing them fails the
    // comparison.
    double fitness = -1.0, overlap = -1.0;
    Breakpoint::calculate_fitness_score(cloud, c.with_target ? tree : no_target, 0.25, fitness, overlap);
    EXPECT_DOUBLE_EQ(fitness, c.fitness);
    EXPECT_DOUBLE_EQ(overlap, c.overlap);
  }
  EXPECT_EQ(kMax, 1.7976931348623157e308);
}

// Both limits are strict and both must hold: 0.3 with 0.9 fails on fitness alone, 0.1 with 0.5 on
// overlap alone, and 0.2999 with 0.5001 just passes.
TEST(BreakpointScoring, OnlyGoodRoughResultsAreRefined) {
  struct Case {
    double fitness, overlap;
    bool refined;
  };
  const std::vector<Case> cases = {
      {0.3, 0.9, false}, {0.1, 0.5, false}, {0.2999, 0.5001, true}, {1000.0, 0.1, false}, {0.0, 1.0, true}};
  for (const Case& c : cases)
    EXPECT_EQ(Breakpoint::refinement_wanted(c.fitness, c.overlap), c.refined) << c.fitness << " " << c.overlap;
}

}  // namespace
