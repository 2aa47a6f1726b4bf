// The ICP registration of the core library and the reference cloud it
// registers subsets through.
#include "VKCoreLib/ReferenceCloud.h"
#include "VKCoreLib/RegistrationTools.h"
#include "vkPointCloud.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using VKCoreLib::ICPRegistrationTools;
using VKCoreLib::ReferenceCloud;
using VKCoreLib::ScaledTransformation;

// n points spread through a 10 x 6 x 3 m box.
std::vector<Eigen::Vector3d> boxPoints(int n, unsigned seed = 7) {
  // A fixed seed makes repeated calls with the same arguments return the same points in the same
  // order.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Eigen::Vector3d> pts;
  for (int i = 0; i < n; ++i)
    pts.emplace_back(10.0 * u(rng), 6.0 * u(rng), 3.0 * u(rng));
  return pts;
}

// The move is applied in double and only its result is rounded to float. Point i of the cloud is
// always pts[i] moved, which lets the tests address points by index.
std::unique_ptr<vkPointCloud> cloudOf(const std::vector<Eigen::Vector3d>& pts,
                                      const Eigen::Isometry3d& move = Eigen::Isometry3d::Identity()) {
  auto c = std::make_unique<vkPointCloud>();
  for (const auto& p : pts) {
    const Eigen::Vector3d q = move * p;
    c->addPoint(CCVector3(static_cast<float>(q.x()), static_cast<float>(q.y()), static_cast<float>(q.z())));
  }
  return c;
}

// ICP refines a pose that is already close, so the move is small: a 3 degree turn about a tilted
// axis and a shift of about 0.31 m. AngleAxisd needs a unit axis, hence the normalization.
Eigen::Isometry3d knownMove() {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = Eigen::AngleAxisd(3.0 * M_PI / 180.0, Eigen::Vector3d(0.3, -0.2, 1.0).normalized()).toRotationMatrix();
  t.translation() = Eigen::Vector3d(0.25, -0.15, 0.1);
  return t;
}

// Takes over rotation and translation but drops the scale, which a test has to check on its own. R
// is left invalid when nothing was registered, so callers assert ICP_APPLY_TRANSFO before they
// convert.
Eigen::Isometry3d asIsometry(const ScaledTransformation& t) {
  Eigen::Isometry3d r = Eigen::Isometry3d::Identity();
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      r.linear()(i, j) = t.R.getValue(i, j);
  r.translation() = Eigen::Vector3d(t.T.x, t.T.y, t.T.z);
  return r;
}

// The transpose of a rotation is its inverse, so the product is the turn that remains between a
// and b, and its angle is 0 when they agree. Translations play no part and are compared
// separately.
double angleBetween(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b) {
  return Eigen::AngleAxisd(a.linear() * b.linear().transpose()).angle();
}

// A tiny minimum decrease lets the run continue until the error has practically stopped falling,
// with 200 iterations as the upper bound. Tests start from this set and change only the parameters
// they are about.
ICPRegistrationTools::Parameters converging() {
  ICPRegistrationTools::Parameters p;
  p.nbMaxIterations = 200;
  p.minRMSDecrease = 1e-9;
  return p;
}

// The RMS starts at -1, a value no real RMS can have.
struct Outcome {
  ICPRegistrationTools::RESULT_TYPE code;
  ScaledTransformation trans;
  double rms = -1.0;
  unsigned count = 0;
};

// The data parameter has the indexed-cloud base type, so a whole cloud and a ReferenceCloud subset
// go through the same call.
Outcome run(vkPointCloud& model, VKCoreLib::GenericIndexedCloudPersist& data,
            const ICPRegistrationTools::Parameters& p) {
  Outcome o;
  o.code = ICPRegistrationTools::Register(&model, nullptr, &data, p, o.trans, o.rms, o.count);
  return o;
}

// Data = the model moved by the inverse of a known transform, with far
// outliers that the overlap ratio, zero weights or the damping of far pairs
// must keep out.
TEST(IcpRegister, RecoversAKnownRigidTransform) {
  struct Case {
    const char* name;
    int outliers;
    double ratio;
    bool weightOutliersZero;
  };
  // With 1500 outliers the data holds 6500 points, and a ratio of 0.75 keeps 4875 pairs. That is
  // fewer than the 5000 true points, so the kept share can be filled without a single outlier.
  const Case cases[] = {{"plain", 0, 1.0, false},
                        {"outliers cut by the overlap ratio", 1500, 0.75, false},
                        {"outliers weighted zero", 1500, 1.0, true},
                        {"a few far outliers damped", 300, 1.0, false}};
  const auto model_pts = boxPoints(5000);
  auto model = cloudOf(model_pts);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Registration yields the transform that carries data onto model. As the data was moved by the
    // inverse, the expected answer is knownMove() itself.
    auto data = cloudOf(model_pts, knownMove().inverse());
    for (int i = 0; i < c.outliers; ++i)
      data->addPoint(CCVector3(60.0f + 0.01f * i, -40.0f, 5.0f));
    const int w = data->addScalarField("weights");
    // The condition groups as (i < 5000 || !weightOutliersZero) ? 1 : 0. The true points come
    // first in the cloud and weigh 1 in each case; points from 5000 on drop to 0 only in the
    // weighted case.
    for (unsigned i = 0; i < data->size(); ++i)
      data->getScalarField(w)->setValue(i, i < 5000 || !c.weightOutliersZero ? 1.0f : 0.0f);
    auto p = converging();
    p.finalOverlapRatio = c.ratio;
    p.dataWeights = data->getScalarField(w);
    const Outcome o = run(*model, *data, p);
    ASSERT_EQ(o.code, ICPRegistrationTools::ICP_APPLY_TRANSFO);
    const Eigen::Isometry3d found = asIsometry(o.trans);
    EXPECT_LT(angleBetween(found, knownMove()), 1e-3);
    EXPECT_LT((found.translation() - knownMove().translation()).norm(), 1e-3);
    EXPECT_EQ(o.trans.s, 1.0);
    // In the last case the 300 outliers are among the 5300 counted pairs. A plain mean over them,
    // at 50 m or more each, would give an RMS above 11 m, so this limit holds only if far pairs
    // are damped in the error too.
    EXPECT_LT(o.rms, 1e-3);
    // Pairs of zero weight are not counted, which leaves 5000 of 6500. Otherwise the count is the
    // rounded share of the data size, such as 0.75 * 6500 = 4875.
    EXPECT_EQ(o.count, c.weightOutliersZero ? 5000u : static_cast<unsigned>(std::lround(c.ratio * data->size())));
  }
}

TEST(IcpRegister, FewerThanThreePairsLeaveTheTransformUntouched) {
  struct Case {
    const char* name;
    int points;
    double ratio;
    float weight;
  };
  // The three ways to fall short of three pairs: 2 points, 0.4 * 5 = 2 pairs kept, and 10 points
  // of which none has any weight.
  const Case cases[] = {{"two points", 2, 1.0, 1.0f}, {"ratio keeps two of five", 5, 0.4, 1.0f}, {"every weight zero", 10, 1.0, 0.0f}};
  auto model = cloudOf(boxPoints(100));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = cloudOf(boxPoints(c.points, 3));
    const int w = data->addScalarField("w");
    data->getScalarField(w)->fill(c.weight);
    auto p = converging();
    p.finalOverlapRatio = c.ratio;
    p.dataWeights = data->getScalarField(w);
    Outcome o;
    // Marker values set before the call, so that the checks below can tell an untouched output
    // from one that was reset to a default.
    o.trans.T = CCVector3d(7, 7, 7);
    o.trans.s = 3.0;
    o.count = 99;
    o.code = ICPRegistrationTools::Register(model.get(), nullptr, data.get(), p, o.trans, o.rms, o.count);
    EXPECT_EQ(o.code, ICPRegistrationTools::ICP_NOTHING_TO_DO);
    EXPECT_FALSE(o.trans.R.isValid());
    EXPECT_EQ(o.trans.T, CCVector3d(7, 7, 7));
    EXPECT_EQ(o.trans.s, 3.0);
    EXPECT_EQ(o.count, 99u);
  }
}

// One iteration, and an error decrease that can never be met, stop after the
// first update; without the error criterion the run goes on and gets closer.
TEST(IcpRegister, StopsAtTheIterationLimitOrTheMinimumDecrease) {
  const auto pts = boxPoints(3000);
  auto model = cloudOf(pts);
  auto data = cloudOf(pts, knownMove().inverse());
  auto once = converging();
  once.nbMaxIterations = 1;
  auto hugeDecrease = converging();
  hugeDecrease.minRMSDecrease = 1e9;
  // Copied from hugeDecrease, so the 1e9 threshold is still set. Only the convergence type differs
  // in kind, and the run gets past the first update because that type ignores the threshold.
  auto iterationsOnly = hugeDecrease;
  iterationsOnly.nbMaxIterations = 60;
  iterationsOnly.convType = ICPRegistrationTools::MAX_ITER_CONVERGENCE;

  const Outcome a = run(*model, *data, once);
  const Outcome b = run(*model, *data, hugeDecrease);
  const Outcome c = run(*model, *data, iterationsOnly);
  ASSERT_EQ(a.code, ICPRegistrationTools::ICP_APPLY_TRANSFO);
  ASSERT_EQ(b.code, ICPRegistrationTools::ICP_APPLY_TRANSFO);
  ASSERT_EQ(c.code, ICPRegistrationTools::ICP_APPLY_TRANSFO);
  EXPECT_TRUE(asIsometry(a.trans).isApprox(asIsometry(b.trans), 1e-12));
  // Exact equality is meant: both runs make the same single update from the same input, and only
  // their reason to stop differs.
  EXPECT_EQ(a.rms, b.rms);
  // One update still leaves more than 1 cm of error, which proves that the two short runs really
  // stopped early.
  EXPECT_GT(a.rms, 0.01);
  EXPECT_LT(c.rms, 1e-3);
  EXPECT_LT(angleBetween(asIsometry(c.trans), knownMove()), 1e-3);
}

TEST(IcpRegister, SamplingLimitAndOverlapRatioBoundThePairs) {
  const auto pts = boxPoints(5000);
  auto model = cloudOf(pts);
  auto data = cloudOf(pts, knownMove().inverse());
  struct Case {
    unsigned limit;
    double ratio;
    unsigned pairs;
  };
  // The sampling limit applies first and the ratio to what is left: 1000 sampled points at 0.5
  // give 500 pairs. A limit of 0 means no sampling, so 0.3 * 5000 = 1500, and a limit above the
  // cloud size uses all 5000 points.
  for (const Case& c : {Case{1000, 1.0, 1000}, Case{1000, 0.5, 500}, Case{0, 0.3, 1500}, Case{9000, 1.0, 5000}}) {
    auto p = converging();
    p.samplingLimit = c.limit;
    p.finalOverlapRatio = c.ratio;
    const Outcome o = run(*model, *data, p);
    ASSERT_EQ(o.code, ICPRegistrationTools::ICP_APPLY_TRANSFO) << c.limit << " " << c.ratio;
    EXPECT_EQ(o.count, c.pairs) << c.limit << " " << c.ratio;
  }
}

// A subset is registered through its cloud: its final distances land in the
// cloud's current field at the subset's indices, other values stay.
TEST(IcpRegister, WritesFinalDistancesThroughASubset) {
  const auto pts = boxPoints(2000);
  auto model = cloudOf(pts);
  auto data = cloudOf(pts, knownMove().inverse());
  data->addPoint(CCVector3(0.0f, 0.0f, 50.0f));  // 47 m above the box's top
  const int field = data->addScalarField("distances");
  data->getScalarField(field)->fill(-1.0f);
  data->setCurrentScalarField(field);
  ReferenceCloud subset(data.get());
  for (unsigned i = 0; i < data->size(); i += 2)
    ASSERT_TRUE(subset.addPointIndex(i));  // 2000, the outlier, included

  auto p = converging();
  // The subset holds the 1001 even indices from 0 to 2000. A ratio of 0.99 keeps 991 pairs, which
  // leaves room to drop the outlier from the fit.
  p.finalOverlapRatio = 0.99;
  const Outcome o = run(*model, subset, p);
  ASSERT_EQ(o.code, ICPRegistrationTools::ICP_APPLY_TRANSFO);
  const auto& values = data->getScalarField(field)->values();
  for (unsigned i = 0; i < 2000; ++i) {
    if (i % 2 == 0)
      ASSERT_LT(values[i], 2e-3f) << i;
    else
      ASSERT_EQ(values[i], -1.0f) << i;
  }
  // The outlier takes no part in the fit, yet its distance is written as well: the field covers
  // the whole subset, not just the kept pairs.
  EXPECT_GT(values[2000], 40.0f) << "the outlier's own distance";
}

// Result codes from 100 up are errors, unlike ICP_NOTHING_TO_DO for valid input with too few
// pairs. A null model, an empty model and a weight field whose size differs from its cloud, here
// 49 for 50 points, all count as errors.
TEST(IcpRegister, InvalidInputIsAnError) {
  auto model = cloudOf(boxPoints(50));
  auto empty = std::make_unique<vkPointCloud>();
  auto data = cloudOf(boxPoints(50, 2));
  VKCoreLib::ScalarField shortWeights("w");
  shortWeights.resizeSafe(49, 1.0f);
  auto p = converging();
  Outcome o;
  EXPECT_GE(ICPRegistrationTools::Register(nullptr, nullptr, data.get(), p, o.trans, o.rms, o.count), 100);
  EXPECT_GE(ICPRegistrationTools::Register(empty.get(), nullptr, data.get(), p, o.trans, o.rms, o.count), 100);
  p.dataWeights = &shortWeights;
  EXPECT_GE(ICPRegistrationTools::Register(model.get(), nullptr, data.get(), p, o.trans, o.rms, o.count), 100);
  // Cleared so that the next error can come only from the model weights.
  p.dataWeights = nullptr;
  p.modelWeights = &shortWeights;
  EXPECT_GE(ICPRegistrationTools::Register(model.get(), nullptr, data.get(), p, o.trans, o.rms, o.count), 100);
  // One Outcome serves all four calls, so this shows that none of them set a rotation.
  EXPECT_FALSE(o.trans.R.isValid());
}

TEST(ReferenceCloud, HoldsIndicesOfItsCloud) {
  auto cloud = cloudOf(boxPoints(10));
  ReferenceCloud subset(cloud.get());
  ASSERT_TRUE(subset.reserve(4));
  EXPECT_GE(subset.capacity(), 4u);
  EXPECT_TRUE(subset.addPointIndex(9));
  EXPECT_TRUE(subset.addPointIndex(3));
  EXPECT_FALSE(subset.addPointIndex(10)) << "no such point";
  ASSERT_EQ(subset.size(), 2u);
  // Subset positions follow the order of adding, not the order in the cloud: position 0 is cloud
  // point 9.
  EXPECT_EQ(*subset.getPoint(0), *cloud->getPoint(9));
  EXPECT_EQ(subset.getPoint(2), nullptr);
  // Shrinking keeps the first index and also trims the capacity, from at least 4 to exactly 1.
  ASSERT_TRUE(subset.resize(1));
  EXPECT_EQ(subset.capacity(), 1u);
  EXPECT_EQ(subset.getPointGlobalIndex(0), 9u);
  ASSERT_TRUE(subset.enableScalarField());
  // A subset stores no values of its own. Position 0 maps to index 9, and the value lands in the
  // cloud's field there.
  subset.setPointScalarValue(0, 2.5f);
  EXPECT_EQ(cloud->getPointScalarValue(9), 2.5f);
  // Position 1 went away with the resize. Writing a value past the end throws, while getPoint past
  // the end returns null.
  EXPECT_THROW(subset.setPointScalarValue(1, 0.0f), std::out_of_range);
}

}  // namespace
