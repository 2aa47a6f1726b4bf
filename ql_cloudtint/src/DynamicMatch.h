#pragma once
// Steps of the dynamic extrinsic match that stand on their own.
#include <Eigen/Core>

#include "MatchRecord.h"

namespace cloudtint {

// Replaces every point's grey (its red byte) by its histogram-equalised value
// in blue, green and red.
void equaliseIntensity(MatchCloud& cloud);

// Yaw, pitch, roll of a rotation through its unit quaternion; the pitch is
// +-pi/2 where its sine reaches +-1.
Eigen::Vector3d eulerFromRotation(const Eigen::Matrix3d& rotation);

// Discards the correction of `param` (angles, translation and transform) when
// its yaw, pitch or roll exceeds 0.09 rad (signed, strictly); returns whether
// it did.
bool resetLargeCorrection(PtsIntensityandImageMatchParam& param);

}  // namespace cloudtint
