// A navigation state: a pose and a velocity in the navigation frame.
#pragma once

#include <Eigen/Geometry>

#include "gtsam/Pose3.h"
#include "gtsam/Types.h"

namespace gtsam {

class NavState {
 public:
  NavState() : v_(Vector3::Zero()) {}
  NavState(const Pose3& pose, const Vector3& velocity) : pose_(pose), v_(velocity) {}
  const Point3& position() const { return pose_.translation(); }
  Eigen::Quaterniond quaternion() const { return Eigen::Quaterniond(pose_.rotation().matrix()); }
  const Vector3& velocity() const { return v_; }

 private:
  friend struct detail::Access;
  Pose3 pose_;
  Vector3 v_;
};

}  // namespace gtsam
