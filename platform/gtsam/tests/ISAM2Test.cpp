// The incremental solver's semantics: what an update solves, what it skips,
// and what it keeps when an update is refused or its solve fails.
#include <gtest/gtest.h>

#include <Eigen/LU>

#include <functional>
#include <string>
#include <vector>

#include "GtsamTestSupport.h"
#include "SquareSurvey.h"
#include "gtsam/ISAM2.h"
#include "gtsam/Symbol.h"
#include "ql_test/SpdlogCapture.h"

namespace {

using namespace gtsam;
using gtsam_test::rotationGap;
using gtsam_test::translationGap;

int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// Every key of b within the tolerances of a's; the same key set.
void expectPosesNear(const Values& a, const Values& b, double tolerance, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_LT(translationGap(a.at<Pose3>(k), b.at<Pose3>(k)), tolerance) << what << " key " << k;
    EXPECT_LT(rotationGap(a.at<Pose3>(k), b.at<Pose3>(k)), tolerance) << what << " key " << k;
  }
}

// Bit for bit.
void expectPosesEqual(const Values& a, const Values& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const Pose3 &p = a.at<Pose3>(k), &q = b.at<Pose3>(k);
    EXPECT_EQ(p.translation(), q.translation()) << what << " key " << k;
    EXPECT_EQ(p.rotation().matrix(), q.rotation().matrix()) << what << " key " << k;
  }
}

ISAM2Params runParams() {
  ISAM2Params p;
  p.relinearizeThreshold = 0.1;
  p.relinearizeSkip = 1;
  return p;
}

const Pose3 kAway(Rot3::RzRyRx(0.3, -0.2, 1.0), Point3(5, -3, 2));

TEST(ISAM2, PriorsOnlyGraphGivesThePriorMeansAfterOneUpdate) {
  const Pose3 p0(Rot3::RzRyRx(0.1, 0.2, -2.9), Point3(1, 2, 3)), p1(Rot3::RzRyRx(-1.0, 1.2, 3.0), Point3(-4, 0, 9));
  NonlinearFactorGraph graph;
  graph.add(PriorFactor<Pose3>(0, p0, noiseModel::Diagonal::Variances((Vector(6) << 1e-12, 1e-12, 1e-12, 1e-8, 1e-8, 1e-8).finished())));
  graph.add(PriorFactor<Pose3>(1, p1, noiseModel::Isotropic::Sigma(6, 0.5)));
  graph.add(PriorFactor<Vector3>(symbol_shorthand::V(1), Vector3(1, -2, 3), noiseModel::Isotropic::Sigma(3, 0.1)));
  Values initial;
  initial.insert(0, kAway);
  initial.insert(1, kAway);
  initial.insert(symbol_shorthand::V(1), Vector3(7, 7, 7));
  ISAM2 isam(runParams());
  ASSERT_TRUE(isam.update(graph, initial).ok);
  const Values estimate = isam.calculateEstimate();
  EXPECT_LT(translationGap(estimate.at<Pose3>(0), p0), 1e-9);
  EXPECT_LT(rotationGap(estimate.at<Pose3>(0), p0), 1e-9);
  EXPECT_LT(translationGap(estimate.at<Pose3>(1), p1), 1e-9);
  EXPECT_LT(rotationGap(estimate.at<Pose3>(1), p1), 1e-9);
  EXPECT_LT((estimate.at<Vector3>(symbol_shorthand::V(1)) - Vector3(1, -2, 3)).norm(), 1e-9);
}

void append(NonlinearFactorGraph& to, const NonlinearFactorGraph& from) {
  for (const auto& f : detail::Access::factors(from)) to.add(f);
}

void append(Values& to, const Values& from) {
  for (const auto& [key, entry] : detail::Access::entries(from)) detail::Access::entries(to).insert({key, entry});
}

const auto kPriorNoise = noiseModel::Diagonal::Variances((Vector(6) << 1e-12, 1e-12, 1e-12, 1e-8, 1e-8, 1e-8).finished());
const auto kOdomNoise = noiseModel::Diagonal::Variances((Vector(6) << 1e-6, 1e-6, 1e-6, 1e-4, 1e-4, 1e-4).finished());

// Key frames added one by one with odometry only take the composition; the
// same chain solved in one update from initial values far from it must give
// the same poses.
TEST(ISAM2, OdometryChainGrownByTheShortcutEqualsAFullSolve) {
  const gtsam_test::SquareSurvey survey = gtsam_test::makeSquareSurvey();
  std::mt19937 rng(5);
  std::normal_distribution<double> n(0.0, 0.05);
  ISAM2 grown(runParams()), batch(runParams());
  NonlinearFactorGraph all;
  Values allInitial;
  std::vector<Pose3> chain{survey.truth[0]};
  for (int k = 0; k < 100; ++k) {
    NonlinearFactorGraph f;
    if (k == 0) {
      f.add(PriorFactor<Pose3>(0, survey.truth[0], kPriorNoise));
    } else {
      const Pose3 odom = survey.truth[k - 1].between(survey.truth[k]);
      chain.push_back(gtsam_test::compose(chain.back(), odom));
      f.add(BetweenFactor<Pose3>(k - 1, k, odom, kOdomNoise));
    }
    // Initial values off the chain: the extension must not keep them.
    Values v;
    v.insert(k, gtsam_test::compose(survey.truth[k], Pose3(Rot3::RzRyRx(n(rng), n(rng), n(rng)), Point3(n(rng), n(rng), n(rng)))));
    ASSERT_TRUE(grown.update(f, v).ok);
    append(all, f);
    append(allInitial, v);
  }
  ASSERT_TRUE(batch.update(all, allInitial).ok);
  const Values a = grown.calculateEstimate(), b = batch.calculateEstimate();
  expectPosesNear(a, b, 1e-9, "grown vs batch");
  for (int k = 0; k < 100; ++k) {
    EXPECT_LT(translationGap(a.at<Pose3>(k), chain[k]), 1e-9) << k;
    EXPECT_LT(rotationGap(a.at<Pose3>(k), chain[k]), 1e-9) << k;
  }
}

bool bitEqual(const Values& a, const Values& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const Pose3 &p = a.at<Pose3>(k), &q = b.at<Pose3>(k);
    if (p.translation() != q.translation() || p.rotation().matrix() != q.rotation().matrix()) return false;
  }
  return true;
}

// Empty updates until one changes nothing; their number, or -1 after 50.
int emptyUpdatesUntilSettled(ISAM2& isam) {
  Values last = isam.calculateEstimate();
  for (int i = 1; i <= 50; ++i) {
    EXPECT_TRUE(isam.update().ok);
    Values now = isam.calculateEstimate();
    if (bitEqual(now, last)) return i;
    last = std::move(now);
  }
  return -1;
}

// The survey's factors fed in 1, 3, 7 or 100 batches (key frame by key
// frame) reach one solution once the empty updates have finished the solve a
// warm update starts (one iteration per update), and from then on empty
// updates change nothing.
TEST(ISAM2, BatchesEqualOneBatchAndEmptyUpdatesChangeNothing) {
  const gtsam_test::SquareSurvey survey = gtsam_test::makeSquareSurvey();
  auto solve = [&](std::size_t batches) {
    auto isam = std::make_unique<ISAM2>(runParams());
    const std::size_t n = survey.steps.size();
    for (std::size_t b = 0; b < batches; ++b) {
      NonlinearFactorGraph f;
      Values v;
      for (std::size_t k = b * n / batches; k < (b + 1) * n / batches; ++k) {
        append(f, survey.steps[k].factors);
        append(v, survey.steps[k].values);
      }
      EXPECT_TRUE(isam->update(f, v).ok) << batches << " batches, batch " << b;
    }
    const int settled = emptyUpdatesUntilSettled(*isam);
    EXPECT_GT(settled, 0) << batches << " batches: still moving after 50 empty updates";
    RecordProperty("empty_updates_" + std::to_string(batches), settled);
    return isam;
  };
  const auto one = solve(1);
  const Values reference = one->calculateEstimate();
  for (const std::size_t batches : {3u, 7u, 100u}) {
    const auto isam = solve(batches);
    const Values estimate = isam->calculateEstimate();
    expectPosesNear(estimate, reference, 1e-8, std::to_string(batches) + " batches");
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(isam->update().ok);
    expectPosesEqual(isam->calculateEstimate(), estimate, std::to_string(batches) + " batches, further empty updates");
  }
}

// A refused update throws before anything changes: the same later update
// gives bit-equal estimates on the refused solver and on a twin that never
// saw the refused ones.
TEST(ISAM2, RefusedUpdatesThrowAndLeaveGraphAndEstimateUnchanged) {
  const gtsam_test::SquareSurvey survey = gtsam_test::makeSquareSurvey();
  ISAM2 isam(runParams()), twin(runParams());
  for (int k = 0; k < 10; ++k) {
    isam.update(survey.steps[k].factors, survey.steps[k].values);
    twin.update(survey.steps[k].factors, survey.steps[k].values);
  }
  const Values before = isam.calculateEstimate();
  const auto gnss = noiseModel::Diagonal::Variances(Vector3(4e-4, 4e-4, 2.5e-3));
  struct Case {
    const char* what;
    std::function<void(NonlinearFactorGraph&, Values&)> build;
    std::function<void(ISAM2&, const NonlinearFactorGraph&, const Values&)> expectThrow;
  };
  auto throws = [](auto exceptionTag) {
    using E = decltype(exceptionTag);
    return [](ISAM2& s, const NonlinearFactorGraph& f, const Values& v) { EXPECT_THROW(s.update(f, v), E); };
  };
  const Case cases[] = {
      {"factor on an unknown key",
       [&](NonlinearFactorGraph& f, Values& v) {
         f.add(BetweenFactor<Pose3>(9, 10, Pose3(), kOdomNoise));
         v.insert(10, Pose3());
         f.add(GPSFactor(11, Point3(1, 2, 3), gnss));
       },
       throws(ValuesKeyDoesNotExist(0))},
      {"new value on a known key",
       [&](NonlinearFactorGraph& f, Values& v) {
         f.add(GPSFactor(3, Point3(1, 2, 3), gnss));
         v.insert(4, Pose3());
       },
       throws(ValuesKeyAlreadyExists(0))},
      {"pose factor on a vector",
       [&](NonlinearFactorGraph& f, Values& v) {
         v.insert(symbol_shorthand::V(1), Vector3::Zero());
         f.add(GPSFactor(symbol_shorthand::V(1), Point3(1, 2, 3), gnss));
       },
       throws(ValuesIncorrectType(0))},
      {"factor naming one key twice",
       [&](NonlinearFactorGraph& f, Values&) { f.add(BetweenFactor<Pose3>(3, 3, Pose3(), kOdomNoise)); },
       throws(std::invalid_argument(""))},
  };
  for (const Case& c : cases) {
    NonlinearFactorGraph f;
    Values v;
    c.build(f, v);
    c.expectThrow(isam, f, v);
    expectPosesEqual(isam.calculateEstimate(), before, c.what);
  }
  NonlinearFactorGraph later;
  later.add(GPSFactor(7, survey.truth[7].translation() + Point3(0.3, 0, 0), gnss));
  ASSERT_TRUE(isam.update(later).ok);
  ASSERT_TRUE(twin.update(later).ok);
  expectPosesEqual(isam.calculateEstimate(), twin.calculateEstimate(), "after the refused updates");
}

// A NaN measurement, on the odometry extension or in a full solve: the
// update reports failure once, the older keys keep their estimates, the new
// key holds its initial value.
TEST(ISAM2, NonFiniteSolveKeepsOldEstimatesAndNewInitialValues) {
  const gtsam_test::SquareSurvey survey = gtsam_test::makeSquareSurvey();
  const auto gnss = noiseModel::Diagonal::Variances(Vector3(4e-4, 4e-4, 2.5e-3));
  struct Case {
    const char* what;
    bool nanOdometry;
  };
  for (const Case c : {Case{"NaN odometry (extension)", true}, Case{"NaN GNSS fix (solve)", false}}) {
    ISAM2 isam(runParams());
    for (int k = 0; k < 10; ++k) ASSERT_TRUE(isam.update(survey.steps[k].factors, survey.steps[k].values).ok);
    const Values before = isam.calculateEstimate();
    NonlinearFactorGraph f;
    Values v;
    const Pose3 initial = survey.initial[10];
    v.insert(10, initial);
    const Pose3 odom = survey.truth[9].between(survey.truth[10]);
    f.add(BetweenFactor<Pose3>(9, 10, c.nanOdometry ? Pose3(odom.rotation(), Point3(NAN, 0, 0)) : odom, kOdomNoise));
    if (!c.nanOdometry) f.add(GPSFactor(10, Point3(NAN, 1, 2), gnss));
    ql_test::SpdlogCapture log;
    EXPECT_FALSE(isam.update(f, v).ok) << c.what;
    EXPECT_EQ(lineCount(log.text()), 1) << c.what << ": " << log.text();
    const Values after = isam.calculateEstimate();
    ASSERT_EQ(after.size(), 11u) << c.what;
    for (int k = 0; k < 10; ++k) {
      EXPECT_EQ(after.at<Pose3>(k).translation(), before.at<Pose3>(k).translation()) << c.what << " key " << k;
      EXPECT_EQ(after.at<Pose3>(k).rotation().matrix(), before.at<Pose3>(k).rotation().matrix()) << c.what;
    }
    EXPECT_EQ(after.at<Pose3>(10).translation(), initial.translation()) << c.what;
    EXPECT_EQ(after.at<Pose3>(10).rotation().matrix(), initial.rotation().matrix()) << c.what;
  }
}

// A zero variance becomes 1e-12 (sigma 1e-6) with one warning: two priors on
// one vector, at 0 with variance 0 and at 1 with variance 1e-12, meet half
// way. An infinite or dropped weight would give 0 or 1, a NaN a failure.
TEST(ISAM2, ZeroVarianceSolvesAsSigma1e6WithOneWarning) {
  ql_test::SpdlogCapture log;
  NonlinearFactorGraph f;
  f.add(PriorFactor<Vector3>(1, Vector3::Zero(), noiseModel::Diagonal::Variances(Vector3(0, 0, 0))));
  f.add(PriorFactor<Vector3>(1, Vector3::Ones(), noiseModel::Diagonal::Variances(Vector3(1e-12, 1e-12, 1e-12))));
  Values v;
  v.insert(1, Vector3(5, 5, 5));
  ISAM2 isam(runParams());
  ASSERT_TRUE(isam.update(f, v).ok);
  EXPECT_LT((isam.calculateEstimate().at<Vector3>(1) - Vector3::Constant(0.5)).norm(), 1e-9);
  EXPECT_EQ(lineCount(log.text()), 1) << log.text();
}

// Biases are 6-vectors, accelerometer first: a prior on b0, a measured
// change b1 - b0 and a prior on b1, with weights that differ between the
// accelerometer and the gyroscope half, solved per component from the 2 x 2
// normal equations of w0 (b0 - p)^2 + wm (b1 - b0 - m)^2 + w1 (b1 - q)^2.
TEST(ISAM2, BiasPriorsAndBetweenSolveAsWeightedLeastSquares) {
  using imuBias::ConstantBias;
  const ConstantBias p(Vector3(0.1, -0.2, 0.3), Vector3(0.01, 0.02, -0.03));
  const ConstantBias m(Vector3(0.05, 0.05, -0.1), Vector3(-0.002, 0.001, 0.0));
  const ConstantBias q(Vector3(0.3, 0.0, 0.1), Vector3(0.0, 0.05, 0.0));
  const Vector sigma0 = (Vector(6) << 0.1, 0.1, 0.1, 0.01, 0.01, 0.01).finished();
  const Vector sigmaM = (Vector(6) << 0.05, 0.05, 0.05, 0.02, 0.02, 0.02).finished();
  const Vector sigma1 = (Vector(6) << 0.2, 0.2, 0.2, 0.005, 0.005, 0.005).finished();
  NonlinearFactorGraph f;
  f.add(PriorFactor<ConstantBias>(symbol_shorthand::B(0), p, noiseModel::Diagonal::Sigmas(sigma0)));
  f.add(BetweenFactor<ConstantBias>(symbol_shorthand::B(0), symbol_shorthand::B(1), m, noiseModel::Diagonal::Sigmas(sigmaM)));
  f.add(PriorFactor<ConstantBias>(symbol_shorthand::B(1), q, noiseModel::Diagonal::Sigmas(sigma1)));
  Values v;
  v.insert(symbol_shorthand::B(0), ConstantBias());
  v.insert(symbol_shorthand::B(1), ConstantBias());
  ISAM2 isam(runParams());
  ASSERT_TRUE(isam.update(f, v).ok);
  const Values e = isam.calculateEstimate();
  auto stacked = [](const ConstantBias& b) { return (Vector(6) << b.accelerometer(), b.gyroscope()).finished(); };
  const Vector b0 = stacked(e.at<ConstantBias>(symbol_shorthand::B(0))), b1 = stacked(e.at<ConstantBias>(symbol_shorthand::B(1)));
  for (int i = 0; i < 6; ++i) {
    const double w0 = 1 / (sigma0[i] * sigma0[i]), wm = 1 / (sigmaM[i] * sigmaM[i]), w1 = 1 / (sigma1[i] * sigma1[i]);
    Eigen::Matrix2d N;
    N << w0 + wm, -wm, -wm, wm + w1;
    const Eigen::Vector2d x = N.inverse() * (Eigen::Vector2d(w0 * stacked(p)[i] - wm * stacked(m)[i], wm * stacked(m)[i] + w1 * stacked(q)[i]));
    EXPECT_NEAR(b0[i], x[0], 1e-12) << i;
    EXPECT_NEAR(b1[i], x[1], 1e-12) << i;
  }
  // A bias factor on a pose key is refused like any other type mismatch.
  NonlinearFactorGraph wrong;
  wrong.add(PriorFactor<ConstantBias>(symbol_shorthand::X(0), p, noiseModel::Isotropic::Sigma(6, 1.0)));
  Values pose;
  pose.insert(symbol_shorthand::X(0), Pose3());
  EXPECT_THROW(isam.update(wrong, pose), ValuesIncorrectType);
}

}  // namespace
