// A rigid pose: rotation and translation, acting as p -> R p + t. Tangent
// vectors are [omega; v], rotation first.
#pragma once

#include "gtsam/Rot3.h"
#include "gtsam/Types.h"
#include "platform_gtsam_export.h"

namespace gtsam {

class PLATFORM_GTSAM_EXPORT Pose3 {
 public:
  // The identity.
  Pose3();
  Pose3(const Rot3& rotation, const Point3& translation);

  const Rot3& rotation() const { return R_; }
  const Point3& translation() const { return t_; }
  double x() const { return t_.x(); }
  double y() const { return t_.y(); }
  double z() const { return t_.z(); }

  // this^-1 * b: b seen from this pose.
  Pose3 between(const Pose3& b) const;

 private:
  Rot3 R_;
  Point3 t_;
};

}  // namespace gtsam
