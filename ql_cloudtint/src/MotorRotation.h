#pragma once
// Rotations of the camera by the motor of rotating-head devices: the motor
// angle interpolated at each matched pose's time and applied about the y axis.
#include <array>
#include <cstdint>
#include <vector>

#include "ColoringInputLists.h"
#include "FramePoseAlignment.h"

class Loop_markinfo_qldata_pack;
class Slam_status_yaml_qldata_pack;

namespace cloudtint {

// rx, ry, rz in radians, meaning Rz(rz) * Ry(ry) * Rx(rx).
using EulerAngles = std::array<double, 3>;

// One rotation (x, y, z, w) per pose entry kept. Motor rows are taken in
// stored order, ascending in time; a row's time t counts as t - baseSecond.
// A pose entry before the first row or after the last row has no motor angle:
// it is removed from `poses` and `frames` (the pose-index list of the match
// stays as it is), so the result stays in step with both. Without any row
// every entry is removed. `firstPoseRotation` receives the rotation at the
// time of the trajectory's first pose and is left as given (the run passes
// the identity) when no row lies at or after that time. Throws
// std::invalid_argument, changing nothing, when `poses` and `frames` differ
// in length.
std::vector<Quaternion4> interpolateMotorRotations(const TrajectoryList& trajectory, FramePoseList& poses,
                                                   const Loop_markinfo_qldata_pack& motorRows,
                                                   std::int32_t baseSecond, FrameNumberList& frames,
                                                   Quaternion4& firstPoseRotation);

// Quaternion (x, y, z, w) of Rz(rz) * Ry(ry) * Rx(rx).
Quaternion4 eulerToQuaternion(const EulerAngles& angles);

// Roll, pitch and yaw of the (normalised) quaternion; near +-90 degrees pitch
// the yaw is 0 and the roll carries the rest.
EulerAngles quaternionToEuler(const Quaternion4& q);

// The integer "motor_version" of the device status. Throws YAML::InvalidNode
// when the key is missing and YAML::BadConversion when it is no integer.
std::int32_t getMotorVersion(const Slam_status_yaml_qldata_pack& status);

}  // namespace cloudtint
