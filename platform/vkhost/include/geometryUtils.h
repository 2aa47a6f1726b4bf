#pragma once

#include "Vector3Tpl.h"
#include "vkhost_export.h"

#include <vector>

// Small geometry of the host's drawing tools.
namespace geometryUtils {

// The centre and radius of the circle through the first three points (in
// 3-D). False, with the outputs unchanged, for fewer than three points or
// for three points on one line (two of them equal included).
VKHOST_EXPORT bool getCenterOfCircle(const std::vector<CCVector3d>& points, CCVector3d& center, double& radius);

// The point of the circle (centre, radius) nearest to `point`: the centre
// moved by the radius towards the point, in the plane through the centre
// that holds the point. A point at the centre gives the circle's point
// along +x.
VKHOST_EXPORT CCVector3d getCircleClosestPoint(const CCVector3d& center, double radius, const CCVector3d& point);

}  // namespace geometryUtils
