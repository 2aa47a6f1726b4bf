#include "geometryUtils.h"

namespace geometryUtils {

bool getCenterOfCircle(const std::vector<CCVector3d>& points, CCVector3d& center, double& radius) {
  if (points.size() < 3)
    return false;
  const CCVector3d& a = points[0];
  const CCVector3d ab = points[1] - a;
  const CCVector3d ac = points[2] - a;
  const CCVector3d n = ab.cross(ac);
  const double n2 = n.norm2();
  // Collinear when the sine of the angle at a is below 1e-9 (relative to
  // the two sides, so the test does not depend on the scale).
  if (!(n2 > 1e-18 * ab.norm2() * ac.norm2()))
    return false;
  // The circumcentre: a + (|ac|^2 (n x ab) + |ab|^2 (ac x n)) / (2 |n|^2).
  const CCVector3d offset = (n.cross(ab) * ac.norm2() + ac.cross(n) * ab.norm2()) / (2.0 * n2);
  center = a + offset;
  radius = offset.norm();
  return true;
}

CCVector3d getCircleClosestPoint(const CCVector3d& center, double radius, const CCVector3d& point) {
  CCVector3d u = point - center;
  const double length = u.norm();
  if (!(length > 0.0))
    return center + CCVector3d(radius, 0.0, 0.0);
  return center + u * (radius / length);
}

}  // namespace geometryUtils
