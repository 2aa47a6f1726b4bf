// Construction of the factors; their errors are evaluated by the cost
// functions of FactorCosts.cpp.
#include <stdexcept>
#include <string>

#include "Access.h"
#include "gtsam/BetweenFactor.h"
#include "gtsam/GPSFactor.h"
#include "gtsam/ImuFactor.h"
#include "gtsam/NoiseModelFactor1.h"
#include "gtsam/PriorFactor.h"

namespace gtsam {

// The null check has to come first, because the dimension is read through model_. The row count of
// the model's whitening matrix is the residual size it can weight. A dim of 0 skips the size
// check; any other value must match, so a model of dimension 3 on a pose prior (6) throws.
NonlinearFactor::NonlinearFactor(const SharedNoiseModel& model, std::vector<Key> keys, std::size_t dim)
    : model_(model), keys_(std::move(keys)) {
  if (!model_) throw std::invalid_argument("factor without a noise model");
  const auto modelDim = static_cast<std::size_t>(detail::Access::whitening(*model_).rows());
  if (dim != 0 && modelDim != dim)
    throw std::invalid_argument("factor of dimension " + std::to_string(dim) + " with a noise model of dimension " +
                                std::to_string(modelDim));
}

NonlinearFactor::~NonlinearFactor() = default;

// Passing 0 accepts a noise model of any dimension, since the residual size is not fixed here.
template <class VALUE>
NoiseModelFactor1<VALUE>::NoiseModelFactor1(const SharedNoiseModel& model, Key key)
    : NonlinearFactor(model, {key}, 0) {}

template class NoiseModelFactor1<Vector3>;

namespace {
// Residual size for a value of type T, counted in the tangent space: a pose gives 6 although its
// block holds 7 doubles, and Vector3 gives its 3 rows.
template <class T>
constexpr std::size_t tangentDim() {
  if constexpr (std::is_same_v<T, Pose3> || std::is_same_v<T, imuBias::ConstantBias>) {
    return 6;
  } else {
    return static_cast<std::size_t>(T::RowsAtCompileTime);
  }
}
}  // namespace

template <class T>
PriorFactor<T>::PriorFactor(Key key, const T& prior, const SharedNoiseModel& model)
    : NonlinearFactor(model, {key}, tangentDim<T>()), prior_(prior) {}

// The template bodies are in this source file, so a value type used elsewhere needs its own
// instantiation here or linking fails.
template class PriorFactor<Pose3>;
template class PriorFactor<Vector3>;
template class PriorFactor<imuBias::ConstantBias>;

// Key order matters: i is the pose or bias measured from, j the one measured to. ISAM2's odometry
// shortcut reads them by position and composes the first key's pose with the measurement to get
// the second.
template <class T>
BetweenFactor<T>::BetweenFactor(Key i, Key j, const T& measured, const SharedNoiseModel& model)
    : NonlinearFactor(model, {i, j}, tangentDim<T>()), measured_(measured) {}

template class BetweenFactor<Pose3>;
template class BetweenFactor<imuBias::ConstantBias>;

// The covariance of a window that integrated nothing is zero; the noise
// model's guard turns it into a finite (and very tight) weight.
ImuFactor::ImuFactor(Key pose_i, Key vel_i, Key pose_j, Key vel_j, Key bias_i, const PreintegratedImuMeasurements& pim)
    : NonlinearFactor(noiseModel::Gaussian::Covariance(pim.preintMeasCov()), {pose_i, vel_i, pose_j, vel_j, bias_i}, 9),
      pim_(pim) {}

GPSFactor::GPSFactor(Key key, const Point3& measured, const SharedNoiseModel& model)
    : NonlinearFactor(model, {key}, 3), measured_(measured) {}

}  // namespace gtsam
