// Process models of the two front-end filters (time derivative of the state as
// a tangent vector), their Jacobians with respect to the error state, their
// process noise, and the GNSS position measurement of the output filter.
#pragma once

#include <Eigen/Core>

#include "frontend/FilterMeasurement.h"
#include "frontend/IKFoM/IKFoM_toolkit.h"
#include "wembo_refine_export.h"

using InputMatrix = Eigen::Matrix<double, InputState::DIM, InputState::DIM>;
using OutputMatrix = Eigen::Matrix<double, OutputState::DIM, OutputState::DIM>;

// Zero except pos rows = vel, rot rows = gyro - gyro_bias,
// vel rows = R (acc - acc_bias) + grav.
WEMBO_REFINE_EXPORT InputVector input_process_model(const InputState& s, const ImuInput& in);
// Zero except pos rows = vel, rot rows = ang_vel, vel rows = R lin_acc + grav.
// The input is not read.
WEMBO_REFINE_EXPORT OutputVector output_process_model(const OutputState& s, const ImuInput& in);

// d f(x ⊞ δ) / d δ at δ = 0.
WEMBO_REFINE_EXPORT InputMatrix input_process_jacobian(const InputState& s, const ImuInput& in);
WEMBO_REFINE_EXPORT OutputMatrix output_process_jacobian(const OutputState& s, const ImuInput& in);

WEMBO_REFINE_EXPORT InputMatrix input_process_noise(double gyr_cov_input, double acc_cov_input,
                                                    double b_gyr_cov, double b_acc_cov);
WEMBO_REFINE_EXPORT OutputMatrix output_process_noise(double vel_cov, double gyr_cov_output,
                                                      double acc_cov_output, double b_gyr_cov,
                                                      double b_acc_cov);

// Residual = p_gnss - pos, noise = gps_noise_kf on each axis.
WEMBO_REFINE_EXPORT void gnss_position_residual(const OutputState& s, const Eigen::Vector3d& p_gnss,
                                                double gps_noise_kf, FilterMeasurement& meas);
// Filter callback: takes the GNSS position and noise held by the front end's estimator.
WEMBO_REFINE_EXPORT void gnss_position_measurement(const OutputState& s, FilterMeasurement& meas);
