/*
 * Finds the motor's rotation about y at the time of each pose and removes the poses, with their
 * frame numbers, for which the motor rows give none. interpolateMotorRotations asks
 * motorRotationAt for each time, which interpolates between the rows around it using the Euler and
 * quaternion conversions below. Afterwards the rotations, poses and frames have equal length and
 * matching indices. Angles are in radians except in the motor rows, and quaternions are stored as
 * x, y, z, w.
 */
#include "MotorRotation.h"

#include <cmath>
#include <stdexcept>
#include <yaml-cpp/yaml.h>

#include "qldata_codec/Loop_markinfo_qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"

namespace cloudtint {

namespace {

double degreesToRadians(double degrees) { return degrees / 180 * 3.141592653589793; }

Quaternion4 aboutY(double radians) { return eulerToQuaternion({0.0, radians, 0.0}); }

// BeforeFirstRow still delivers the first row's rotation, so that a caller can choose: the first
// trajectory time accepts it, the poses do not. NoRow leaves the rotation untouched.
enum class AngleAt { Rotation,
                     BeforeFirstRow,
                     NoRow };

// The motor rotation at time tau (seconds on the pose scale); `rows` in
// ascending time.
AngleAt motorRotationAt(const std::deque<Loop_markinfo_file_cell>& rows, double base, double tau,
                        Quaternion4& rotation) {
  std::size_t i = 0;
  while (i < rows.size() && rows[i].timestamp - base < tau)
    ++i;
  // Holds for times after the last row and for an empty list.
  if (i == rows.size())
    return AngleAt::NoRow;
  // Comes before the test for i == 0, so a time exactly on the first row counts as a full hit.
  if (rows[i].timestamp - base == tau) {
    rotation = aboutY(degreesToRadians(rows[i].angle));
    return AngleAt::Rotation;
  }
  // Past this test, row i - 1 lies before tau and row i after it, so the divisor of u is positive.
  if (i == 0) {
    rotation = aboutY(degreesToRadians(rows[0].angle));
    return AngleAt::BeforeFirstRow;
  }
  // The angle runs along the shorter arc between the two rows: interpolate
  // the two rotations about x and read the angle back as the roll.
  const double u = (tau - (rows[i - 1].timestamp - base)) / (rows[i].timestamp - rows[i - 1].timestamp);
  // Between 350 and 10 degrees, halfway is 0 along the shorter arc, where averaging the numbers
  // would give 180. The x axis is used because roll is read back over the full circle, while pitch
  // covers only -90 to 90 degrees.
  Quaternion4 from = eulerToQuaternion({degreesToRadians(rows[i - 1].angle), 0.0, 0.0});
  Quaternion4 to = eulerToQuaternion({degreesToRadians(rows[i].angle), 0.0, 0.0});
  Quaternion4 q{};
  slerpQuaternion(q, u, from, to);
  rotation = aboutY(quaternionToEuler(q)[0]);
  return AngleAt::Rotation;
}

}  // namespace

std::vector<Quaternion4> interpolateMotorRotations(const TrajectoryList& trajectory, FramePoseList& poses,
                                                   const Loop_markinfo_qldata_pack& motorRows,
                                                   std::int32_t baseSecond, FrameNumberList& frames,
                                                   Quaternion4& firstPoseRotation) {
  if (poses.size() != frames.size())
    throw std::invalid_argument("motor rotations: the pose list and the frame list differ in length");
  const std::deque<Loop_markinfo_file_cell> rows = motorRows.dq_loop_markinfo_data;
  const double base = baseSecond;

  if (trajectory.size() > 1 && !trajectory[1].empty()) {
    const double tau0 = static_cast<float>(trajectory[1][0]);
    Quaternion4 rotation{};
    // Without a row the caller's firstPoseRotation keeps its value.
    if (motorRotationAt(rows, base, tau0, rotation) != AngleAt::NoRow)
      firstPoseRotation = rotation;
  }

  std::vector<Quaternion4> rotations;
  std::vector<bool> keep(poses.size(), true);
  bool dropped = false;
  for (std::size_t k = 0; k < poses.size(); ++k) {
    Quaternion4 rotation{};
    // An entry without a time has no motor angle either.
    const AngleAt found = poses[k].empty()
                              ? AngleAt::NoRow
                              : motorRotationAt(rows, base, static_cast<float>(poses[k][0]), rotation);
    // Only times within the span of the rows survive: with rows at 10 and 20 s, poses at 10 and 15
    // s are kept, those at 9 and 21 s dropped.
    if (found == AngleAt::Rotation) {
      rotations.push_back(rotation);
    } else {
      keep[k] = false;
      dropped = true;
    }
  }
  // Both lists are filtered with the same flags, which keeps each frame number with its pose.
  if (dropped) {
    FramePoseList keptPoses;
    FrameNumberList keptFrames;
    for (std::size_t k = 0; k < poses.size(); ++k) {
      if (keep[k]) {
        keptPoses.push_back(std::move(poses[k]));
        keptFrames.push_back(frames[k]);
      }
    }
    poses = std::move(keptPoses);
    frames = std::move(keptFrames);
  }
  return rotations;
}

// Takes the angles as rotations about x, y and z. A quarter turn about y, {0, pi/2, 0}, gives
// about {0, 0.7071, 0, 0.7071}.
Quaternion4 eulerToQuaternion(const EulerAngles& angles) {
  // Hamilton product q_z(rz) * q_y(ry) * q_x(rx).
  const double cx = std::cos(angles[0] / 2), sx = std::sin(angles[0] / 2);
  const double cy = std::cos(angles[1] / 2), sy = std::sin(angles[1] / 2);
  const double cz = std::cos(angles[2] / 2), sz = std::sin(angles[2] / 2);
  return {cz * cy * sx - sz * sy * cx, cz * sy * cx + sz * cy * sx, sz * cy * cx - cz * sy * sx,
          cz * cy * cx + sz * sy * sx};
}

EulerAngles quaternionToEuler(const Quaternion4& q) {
  double x = q[0], y = q[1], z = q[2], w = q[3];
  const double norm = std::sqrt(x * x + y * y + z * z + w * w);
  // A zero quaternion skips the division and comes out as three zero angles.
  if (norm > 0.0) {
    x /= norm;
    y /= norm;
    z /= norm;
    w /= norm;
  }
  const double r00 = 1 - 2 * (y * y + z * z);
  const double r10 = 2 * (x * y + z * w);
  const double r11 = 1 - 2 * (x * x + z * z);
  const double r12 = 2 * (y * z - x * w);
  const double r20 = 2 * (x * z - y * w);
  const double r21 = 2 * (y * z + x * w);
  const double r22 = 1 - 2 * (x * x + y * y);
  // This is the size of the cosine of the pitch. Near zero, roll and yaw turn about the same axis
  // and cannot be told apart, so yaw is set to 0 and roll takes the whole turn.
  const double s = std::sqrt(r00 * r00 + r10 * r10);
  if (s < 1e-6)
    return {std::atan2(-r12, r11), std::atan2(-r20, s), 0.0};
  return {std::atan2(r21, r22), std::atan2(-r20, s), std::atan2(r10, r00)};
}

std::int32_t getMotorVersion(const Slam_status_yaml_qldata_pack& status) {
  // Const access: a missing key is not added to the document.
  const YAML::Node& node = status.node;
  // A missing or non-integer value makes as() throw a yaml-cpp exception, which passes to the
  // caller.
  return node["motor_version"].as<std::int32_t>();
}

}  // namespace cloudtint
