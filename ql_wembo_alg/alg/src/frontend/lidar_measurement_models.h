// LiDAR point-to-plane measurement callbacks of the front-end filters and the
// local plane fit they share. The callbacks forward to the process-wide
// Estimator, whose work set holds the current scan and point group.
#pragma once

#include <Eigen/Core>

#include "frontend/FilterMeasurement.h"
#include "frontend/IKFoM/IKFoM_toolkit.h"
#include "wembo_refine/Ivox.h"
#include "wembo_refine_export.h"

// Algebraic plane fit through the first five points (least squares of
// n·p = -1, single precision): plane = (a, b, c, d) with a unit normal and
// a·x + b·y + c·z + d = 0 on the plane. plane is written whenever five points
// are given; false when fewer are given or one of the five lies farther than
// threshold from the plane.
WEMBO_REFINE_EXPORT bool estimate_plane(Eigen::Vector4f& plane, const IvoxPointVector& points, float threshold);

WEMBO_REFINE_EXPORT void lidar_measurement_standard(const OutputState& s, FilterMeasurement& meas);
WEMBO_REFINE_EXPORT void lidar_measurement_weighted(const OutputState& s, FilterMeasurement& meas);
WEMBO_REFINE_EXPORT void lidar_measurement_indoor(const OutputState& s, FilterMeasurement& meas);
// Indoor variant when M2_indoor_type or RMS_mode is set, else the weighted one.
WEMBO_REFINE_EXPORT void lidar_measurement_rotating(const OutputState& s, FilterMeasurement& meas);
WEMBO_REFINE_EXPORT void input_lidar_model(const InputState& s, FilterMeasurement& meas);
