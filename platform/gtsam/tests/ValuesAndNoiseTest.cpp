// Value sets and their errors, noise models and their guard against
// vanishing variances, and the factors' checks of their models.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "Access.h"
#include "gtsam/BetweenFactor.h"
#include "gtsam/GPSFactor.h"
#include "gtsam/NoiseModel.h"
#include "gtsam/PriorFactor.h"
#include "gtsam/Values.h"
#include "ql_test/SpdlogCapture.h"

namespace {

using namespace gtsam;

// Counts newline characters, so a captured warning counts once it ends in one; a last line without
// a newline would be missed.
int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

const Matrix& whitening(const noiseModel::Base::shared_ptr& m) { return detail::Access::whitening(*m); }

// Keys 1 and 2 hold different types, so each can serve as the wrong-type case for the other. The
// size and the vector are read again after the failed calls to show that nothing was added or
// overwritten.
TEST(Values, InsertAndLookupErrorsAreTypedAndLeaveTheSetAlone) {
  Values v;
  v.insert(1, Pose3(Rot3::RzRyRx(0.1, 0.2, 0.3), Point3(1, 2, 3)));
  v.insert(2, Vector3(4, 5, 6));
  EXPECT_DOUBLE_EQ(v.at<Pose3>(1).y(), 2.0);
  // A taken key is refused whatever the type of the new value: here a vector meets a pose, in the
  // next line a pose meets a vector.
  EXPECT_THROW(v.insert(1, Vector3::Zero()), ValuesKeyAlreadyExists);
  EXPECT_THROW(v.insert(2, Pose3()), ValuesKeyAlreadyExists);
  EXPECT_THROW(v.at<Pose3>(3), ValuesKeyDoesNotExist);
  EXPECT_THROW(v.at<Vector3>(1), ValuesIncorrectType);
  EXPECT_THROW(v.at<Pose3>(2), ValuesIncorrectType);
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(v.at<Vector3>(2), Vector3(4, 5, 6));
  // The two halves differ in every entry, so a swap of accelerometer and gyroscope would show
  // below.
  const imuBias::ConstantBias bias(Vector3(0.1, 0.2, 0.3), Vector3(-1, -2, -3));
  v.insert(3, bias);
  EXPECT_EQ(v.at<imuBias::ConstantBias>(3).accelerometer(), Vector3(0.1, 0.2, 0.3));
  EXPECT_EQ(v.at<imuBias::ConstantBias>(3).gyroscope(), Vector3(-1, -2, -3));
  EXPECT_THROW(v.insert(3, bias), ValuesKeyAlreadyExists);
  EXPECT_THROW(v.at<imuBias::ConstantBias>(1), ValuesIncorrectType);
  EXPECT_THROW(v.at<Vector3>(3), ValuesIncorrectType);
  v.clear();
  EXPECT_EQ(v.size(), 0u);
  EXPECT_THROW(v.at<Pose3>(1), ValuesKeyDoesNotExist);
}

TEST(NoiseModel, WhiteningIsTheInverseSquareRootOfTheCovariance) {
  const Vector3 variances(4e-4, 4e-4, 2.5e-3);
  // A weight is 1/sqrt(variance): 1/sqrt(4e-4) = 50 and 1/sqrt(2.5e-3) = 20. Sigmas need no root:
  // 1/0.1 = 10.
  EXPECT_TRUE(whitening(noiseModel::Diagonal::Variances(variances)).isApprox(Vector3(50, 50, 20).asDiagonal().toDenseMatrix(), 1e-12));
  EXPECT_TRUE(whitening(noiseModel::Diagonal::Sigmas(Vector3(0.1, 0.2, 0.5))).isApprox(Vector3(10, 5, 2).asDiagonal().toDenseMatrix(), 1e-12));
  EXPECT_TRUE(whitening(noiseModel::Isotropic::Sigma(6, 0.5)).isApprox(2 * Matrix::Identity(6, 6), 1e-12));

  Matrix A(3, 3);
  A << 2, 0.3, -0.1, 0.5, 1, 0.2, -0.4, 0.1, 3;
  // A is invertible (determinant about 5.44), so this product is symmetric positive definite and
  // the variance floor stays out of play.
  const Matrix covariance = A * A.transpose();
  const Matrix W = whitening(noiseModel::Gaussian::Covariance(covariance));
  // Checked through W^T W = covariance^-1 because the square root is not unique: W times any
  // rotation from the left whitens as well. Comparing W with fixed numbers would tie the test to
  // one factorisation.
  EXPECT_TRUE((W.transpose() * W * covariance).isApprox(Matrix::Identity(3, 3), 1e-12));
  EXPECT_THROW(noiseModel::Gaussian::Covariance(Matrix::Identity(3, 2)), std::invalid_argument);
}

TEST(NoiseModel, SmartVariancesGiveAnIsotropicModelOnlyForEqualEntries) {
  struct Case {
    Vector variances;
    bool smart;
    bool isotropic;
  };
  // The first two rows differ only in the smart flag, and the last has smart set but unequal
  // entries, so both conditions are tested apart.
  const Case cases[] = {
      {Vector::Constant(6, 0.01), true, true},
      {Vector::Constant(6, 0.01), false, false},
      {(Vector(3) << 1e-8, 1e-8, 1e-8).finished(), true, true},
      {(Vector(3) << 4e-4, 4e-4, 2.5e-3).finished(), true, false},
  };
  for (const Case& c : cases) {
    const auto model = noiseModel::Diagonal::Variances(c.variances, c.smart);
    EXPECT_EQ(std::dynamic_pointer_cast<noiseModel::Isotropic>(model) != nullptr, c.isotropic) << c.variances.transpose();
    // The weights must be the same whichever class comes back; the smart flag may change the type
    // but not the numbers.
    EXPECT_TRUE(whitening(model).isApprox(Matrix(c.variances.cwiseSqrt().cwiseInverse().asDiagonal()), 1e-12));
  }
}

// A variance or pivot below 1e-12 (zero, negative, or a semi-definite
// covariance) becomes 1e-12: finite weights, one warning per model.
TEST(NoiseModel, VanishingVariancesAreRaisedTo1e12WithOneWarningPerModel) {
  // largestWeight is 1/sqrt(1e-12) = 1e6, the weight of an entry raised to the floor.
  struct Case {
    const char* what;
    std::function<noiseModel::Base::shared_ptr()> make;
    double largestWeight;
  };
  // Rank 1: the second row repeats the first and the third is zero, so elimination gives pivots 1,
  // 0, 0. Two pivots need raising, yet one warning is expected.
  Matrix semiDefinite(3, 3);
  semiDefinite << 1, 1, 0, 1, 1, 0, 0, 0, 0;
  // The sigma case uses 1e-7, whose square 1e-14 lies below the floor, so the limit applies to the
  // variance and not to the sigma.
  const Case cases[] = {
      {"variances with zeros", [] { return noiseModel::Diagonal::Variances(Vector3(0, 0, 1)); }, 1e6},
      {"equal zero variances", [] { return noiseModel::Diagonal::Variances(Vector::Zero(6)); }, 1e6},
      {"negative variance", [] { return noiseModel::Diagonal::Variances(Vector3(-1, 1, 1)); }, 1e6},
      {"zero sigma", [] { return noiseModel::Diagonal::Sigmas(Vector3(1e-7, 1, 1)); }, 1e6},
      {"isotropic zero", [] { return noiseModel::Isotropic::Sigma(3, 0.0); }, 1e6},
      {"semi-definite covariance", [&] { return noiseModel::Gaussian::Covariance(semiDefinite); }, 1e6},
  };
  for (const Case& c : cases) {
    // A new capture for each case, made before the model, keeps the lines of earlier cases out of
    // the count.
    ql_test::SpdlogCapture log;
    // W has to be a copy: the pointer returned by make() is gone at the end of this statement, and
    // a reference into its model could dangle.
    const Matrix W = whitening(c.make());
    EXPECT_EQ(lineCount(log.text()), 1) << c.what << ": " << log.text();
    EXPECT_TRUE(W.allFinite()) << c.what;
    EXPECT_NEAR(W.cwiseAbs().maxCoeff(), c.largestWeight, 1e-6 * c.largestWeight) << c.what;
  }
  // A variance of exactly 1e-12 counts as large enough, so nothing is logged.
  ql_test::SpdlogCapture log;
  noiseModel::Diagonal::Variances(Vector3(1e-12, 1e-6, 1));
  EXPECT_EQ(log.text(), "");
}

// A pose residual has 6 entries, a vector or GNSS position residual 3; the model must match the
// residual. The final accepted factor shows that the same between arguments pass once the
// dimension is right.
TEST(Factors, RejectAMissingModelOrOneOfTheWrongDimension) {
  const auto six = noiseModel::Isotropic::Sigma(6, 0.1), three = noiseModel::Isotropic::Sigma(3, 0.1);
  EXPECT_THROW(PriorFactor<Pose3>(0, Pose3(), three), std::invalid_argument);
  EXPECT_THROW(PriorFactor<Vector3>(0, Vector3::Zero(), six), std::invalid_argument);
  EXPECT_THROW(BetweenFactor<Pose3>(0, 1, Pose3(), three), std::invalid_argument);
  EXPECT_THROW(GPSFactor(0, Point3::Zero(), six), std::invalid_argument);
  EXPECT_THROW(GPSFactor(0, Point3::Zero(), nullptr), std::invalid_argument);
  EXPECT_NO_THROW(BetweenFactor<Pose3>(0, 1, Pose3(), six));
}

}  // namespace
