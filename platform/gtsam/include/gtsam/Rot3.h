// A rotation in three dimensions, held as a unit quaternion.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "gtsam/Types.h"
#include "platform_gtsam_export.h"

namespace gtsam {

class PLATFORM_GTSAM_EXPORT Rot3 {
 public:
  // The identity.
  Rot3();
  // Rz(yaw) * Ry(pitch) * Rx(roll), angles in radians.
  static Rot3 RzRyRx(double roll, double pitch, double yaw);
  // The quaternion divided by its norm; one that cannot be normalised (zero
  // or not finite) gives the identity and a warning.
  static Rot3 Quaternion(double w, double x, double y, double z);

  // Angles of the matrix R: roll = atan2(R21, R22),
  // pitch = atan2(-R20, sqrt(R21^2 + R22^2)), yaw = atan2(R10, R00); finite
  // also at a pitch of +-90 degrees.
  double roll() const;
  double pitch() const;
  double yaw() const;
  Eigen::Matrix3d matrix() const;

 private:
  friend struct detail::Access;
  explicit Rot3(const Eigen::Quaterniond& unit) : q_(unit) {}
  Eigen::Quaterniond q_;
};

}  // namespace gtsam
