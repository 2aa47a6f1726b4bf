// IMU and device-attitude measurement callbacks of the output filter; they read
// the latest sample held by the process-wide Estimator.
#pragma once

#include "frontend/FilterMeasurement.h"
#include "frontend/IKFoM/IKFoM_toolkit.h"
#include "wembo_refine_export.h"

WEMBO_REFINE_EXPORT void imu_output_measurement(const OutputState& s, FilterMeasurement& meas);
WEMBO_REFINE_EXPORT void attitude_output_measurement(const OutputState& s, FilterMeasurement& meas);
