// Iterated error-state Kalman filter on the compound states of IKFoM_toolkit.h.
// InputFilter (24 dimensions) takes the IMU as the input of its process model;
// OutputFilter (30 dimensions) keeps angular velocity and acceleration in the
// state and takes IMU, GNSS and attitude as measurements. LiDAR residuals reach
// only the first 12 error-state entries (pose and extrinsic).
#pragma once

#include <cstdint>
#include <functional>

#include <Eigen/Core>

#include "frontend/FilterMeasurement.h"
#include "frontend/IKFoM/IKFoM_toolkit.h"
#include "wembo_refine_export.h"

template <class State>
class EsekfFilter {
 public:
  static constexpr int DIM = State::DIM;
  using Vector = Eigen::Matrix<double, DIM, 1>;
  using Matrix = Eigen::Matrix<double, DIM, DIM>;
  using ProcessModel = std::function<Vector(const State&, const ImuInput&)>;
  using ProcessJacobian = std::function<Matrix(const State&, const ImuInput&)>;
  using MeasurementModel = std::function<void(const State&, FilterMeasurement&)>;

  EsekfFilter() : P_(Matrix::Identity()), F_(Matrix::Identity()) {}
  EsekfFilter(const State& x, const Matrix& P) : x_(x), P_(P), F_(Matrix::Identity()) {}

  // Copies the state whole; a state without component lists gets them here.
  void set_state(const State& s) {
    x_ = s;
    if (x_.lists_empty()) {
      x_.register_rotation_components();
      x_.register_vect_components();
    }
  }
  void set_covariance(const Matrix& P) { P_ = P; }

  State x_;
  Matrix P_;
  Matrix F_;  // transition matrix of the last covariance step
  ProcessModel process_model;
  ProcessJacobian process_jacobian;
  MeasurementModel lidar_model;
  MeasurementModel imu_model;       // output filter only
  MeasurementModel gnss_model;      // output filter only, when GNSS fusion is on
  MeasurementModel attitude_model;  // output filter only, M2/M4 with device attitude
  int32_t max_iterations = 0;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

using InputFilter = EsekfFilter<InputState>;
using OutputFilter = EsekfFilter<OutputState>;

// Moves the state by dt along the process model (predict_state) and/or the
// covariance (propagate_covariance); with both, the state step comes first.
WEMBO_REFINE_EXPORT void esekf_predict(InputFilter& f, double dt, const InputFilter::Matrix& Q,
                                       const ImuInput& input, bool predict_state, bool propagate_covariance);
WEMBO_REFINE_EXPORT void esekf_output_predict(OutputFilter& f, double dt, const OutputFilter::Matrix& Q,
                                              const ImuInput& input, bool predict_state,
                                              bool propagate_covariance);

// LiDAR update through lidar_model, max_iterations passes; false (state and
// covariance untouched) when the model found no usable point.
WEMBO_REFINE_EXPORT bool esekf_update(InputFilter& f);
WEMBO_REFINE_EXPORT bool esekf_output_update(OutputFilter& f);
