/*
 * Pose value type; between() computes this^-1 * b with PoseMath's templates and converts the
 * result back.
 */
#include "gtsam/Pose3.h"

#include "PoseMath.h"

namespace gtsam {

Pose3::Pose3() : t_(Point3::Zero()) {}

Pose3::Pose3(const Rot3& rotation, const Point3& translation) : R_(rotation), t_(translation) {}

Pose3 Pose3::between(const Pose3& b) const {
  return detail::fromPoseT(detail::compose(detail::inverse(detail::toPoseT(*this)), detail::toPoseT(b)));
}

}  // namespace gtsam
