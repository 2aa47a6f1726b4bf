// Gaussian noise models of factor residuals, immutable and shared. A factor's
// error is 1/2 |W e|^2 with the whitening matrix W (W^T W = covariance^-1).
//
// A variance (or a pivot of the covariance's Cholesky factorisation) below
// 1e-12 is raised to 1e-12, with one warning per model: a zero variance would
// give an infinite weight and a failed solve, and no factor of the SLAM run
// asks for less.
#pragma once

#include <cstddef>
#include <memory>

#include "gtsam/Types.h"
#include "platform_gtsam_export.h"

namespace gtsam {
namespace noiseModel {

class PLATFORM_GTSAM_EXPORT Base {
 public:
  using shared_ptr = std::shared_ptr<Base>;
  virtual ~Base();

 protected:
  explicit Base(Matrix whitening) : W_(std::move(whitening)) {}

 private:
  friend struct detail::Access;
  Matrix W_;
};

class PLATFORM_GTSAM_EXPORT Gaussian : public Base {
 public:
  using shared_ptr = std::shared_ptr<Gaussian>;
  // Full covariance: W = L^-1 with L L^T = covariance (Cholesky). Throws
  // std::invalid_argument for a matrix that is not square.
  static shared_ptr Covariance(const Matrix& covariance);

 protected:
  using Base::Base;
};

class PLATFORM_GTSAM_EXPORT Diagonal : public Gaussian {
 public:
  using shared_ptr = std::shared_ptr<Diagonal>;
  static shared_ptr Sigmas(const Vector& sigmas);
  // With smart set, equal variances give an Isotropic model.
  static shared_ptr Variances(const Vector& variances, bool smart = true);

 protected:
  using Gaussian::Gaussian;
};

class PLATFORM_GTSAM_EXPORT Isotropic : public Diagonal {
 public:
  using shared_ptr = std::shared_ptr<Isotropic>;
  static shared_ptr Sigma(std::size_t dim, double sigma);

 protected:
  using Diagonal::Diagonal;
};

}  // namespace noiseModel

using SharedNoiseModel = noiseModel::Base::shared_ptr;

}  // namespace gtsam
