#include "gtsam/NoiseModel.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace gtsam::noiseModel {

namespace {

// The smallest variance a model keeps; see the header.
constexpr double kMinVariance = 1e-12;

// Raises the entries below kMinVariance to it; warns once for the model.
Vector guardedVariances(Vector variances, const char* what) {
  int raised = 0;
  for (Eigen::Index i = 0; i < variances.size(); ++i) {
    if (variances[i] < kMinVariance) {
      variances[i] = kMinVariance;
      ++raised;
    }
  }
  if (raised > 0)
    spdlog::warn("noise model {}: {} of {} variances below {} raised to it", what, raised, variances.size(), kMinVariance);
  return variances;
}

Matrix diagonalWhitening(const Vector& variances) {
  return variances.cwiseSqrt().cwiseInverse().asDiagonal();
}

}  // namespace

Base::~Base() = default;

Gaussian::shared_ptr Gaussian::Covariance(const Matrix& covariance) {
  if (covariance.rows() != covariance.cols())
    throw std::invalid_argument("noiseModel::Gaussian::Covariance: the covariance is not square");
  // Covariance = L D L^T with unit lower-triangular L (no pivoting); a pivot
  // D_j below the bound is raised to it, so an only semi-definite covariance
  // still gives a finite whitening D^-1/2 L^-1.
  const Eigen::Index n = covariance.rows();
  Matrix L = Matrix::Identity(n, n);
  Vector d(n);
  int raised = 0;
  for (Eigen::Index j = 0; j < n; ++j) {
    double dj = covariance(j, j);
    for (Eigen::Index k = 0; k < j; ++k) dj -= L(j, k) * L(j, k) * d[k];
    if (dj < kMinVariance) {
      dj = kMinVariance;
      ++raised;
    }
    d[j] = dj;
    for (Eigen::Index i = j + 1; i < n; ++i) {
      double lij = covariance(i, j);
      for (Eigen::Index k = 0; k < j; ++k) lij -= L(i, k) * L(j, k) * d[k];
      L(i, j) = lij / dj;
    }
  }
  if (raised > 0)
    spdlog::warn("noise model Gaussian::Covariance: {} of {} Cholesky pivots below {} raised to it", raised, n, kMinVariance);
  const Matrix Linv = L.triangularView<Eigen::UnitLower>().solve(Matrix::Identity(n, n));
  return shared_ptr(new Gaussian(d.cwiseSqrt().cwiseInverse().asDiagonal() * Linv));
}

Diagonal::shared_ptr Diagonal::Sigmas(const Vector& sigmas) {
  return shared_ptr(new Diagonal(diagonalWhitening(guardedVariances(sigmas.cwiseProduct(sigmas), "Diagonal::Sigmas"))));
}

Diagonal::shared_ptr Diagonal::Variances(const Vector& variances, bool smart) {
  if (smart && variances.size() > 0 && (variances.array() == variances[0]).all())
    // A negative variance is below the bound too: it reaches the guard as 0.
    return Isotropic::Sigma(static_cast<std::size_t>(variances.size()), std::sqrt(std::max(variances[0], 0.0)));
  return shared_ptr(new Diagonal(diagonalWhitening(guardedVariances(variances, "Diagonal::Variances"))));
}

Isotropic::shared_ptr Isotropic::Sigma(std::size_t dim, double sigma) {
  const Vector variances = Vector::Constant(static_cast<Eigen::Index>(dim), sigma * sigma);
  return shared_ptr(new Isotropic(diagonalWhitening(guardedVariances(variances, "Isotropic::Sigma"))));
}

}  // namespace gtsam::noiseModel
