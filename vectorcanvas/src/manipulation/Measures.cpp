// Equality, NaN, distance, angle and rotation measures of the toolbox, the
// ray set-up from a segment and a few small constructions.
#include "vectorcanvas/VectorMainipulation.h"

#include "vectorcanvas/GraphicsDrawObject.h"

#include "vkBBox.h"

#include <QLineF>
#include <QRectF>

#include <algorithm>
#include <cmath>

namespace KT {
namespace GraphicsVector {

namespace {

// Degrees to radians as the rotating tools convert them.
constexpr double kMeasureDegToRad = 0.017453292519943295;

// Drops z. Qt takes y as pointing down, so with window points (origin at the lower left) an angle
// taken between these lines runs clockwise on screen, in degrees from 0 up to 360.
QLineF measureViewLine(const Vector3Tpl<double>& from, const Vector3Tpl<double>& to) {
  return QLineF(from.x, from.y, to.x, to.y);
}

}  // namespace

bool VectorMainipulation::isPointNan(const Vector3Tpl<double>& p) {
  return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z);
}

// An empty list holds no NaN and gives false.
bool VectorMainipulation::isListPointNan(const std::vector<Vector3Tpl<double>>& points) {
  return std::any_of(points.begin(), points.end(), [](const Vector3Tpl<double>& p) { return isPointNan(p); });
}

bool VectorMainipulation::isPointEqual(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b) {
  return isPointEqual(a, b, 1e-4);
}

// Each axis is tested on its own and strictly, so a tolerance of 0 matches nothing and a NaN
// coordinate makes the points unequal.
bool VectorMainipulation::isPointEqual(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                       const double& tolerance) {
  return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance && std::fabs(a.z - b.z) < tolerance;
}

bool VectorMainipulation::is2DPointEqual(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                         const double& tolerance) {
  return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance;
}

// z is ignored: (0, 0, 1) and (0, 0, 5) count as equal.
bool VectorMainipulation::isVectorEqual(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b) {
  return is2DPointEqual(a, b, 1e-4);
}

// Tests the length of the difference, which is stricter than isPointEqual's test per axis: points
// 0.00009 apart on all three axes are about 0.000156 apart, so they differ here but are equal
// there.
bool VectorMainipulation::isEqualV(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b) {
  return (a - b).norm() < 1e-4;
}

// The bound is included, so a tolerance of 0 still accepts identical values.
bool VectorMainipulation::isAlmostEqual(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

double VectorMainipulation::calcDistance(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b) {
  // Narrowing comes before the subtraction, so far from the origin small gaps vanish: 16777217 and
  // 16777216 become the same float and their distance is 0.
  const Vector3Tpl<float> d = Vector3Tpl<float>(a) - Vector3Tpl<float>(b);
  return static_cast<double>(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
}

double VectorMainipulation::calcDistance(const QVector3D& a, const QVector3D& b) {
  const QVector3D d = a - b;
  return static_cast<double>(std::sqrt(d.x() * d.x() + d.y() * d.y() + d.z() * d.z()));
}

// Unsigned angle in radians, from 0 to pi. The early return also keeps two zero vectors from
// reaching the 0/0 below.
double VectorMainipulation::calcAngle(Vector3Tpl<double> u, Vector3Tpl<double> v) {
  if (isPointEqual(u, v, 1e-5))
    return 0.0;
  double cosine = u.dot(v) / std::fabs(u.norm() * v.norm());
  // Nearly parallel vectors may round just outside the cosine's range. A
  // zero vector against another stays undefined (NaN).
  if (cosine > 1.0)
    cosine = 1.0;
  else if (cosine < -1.0)
    cosine = -1.0;
  return std::acos(cosine);
}

// The turn at b from the arm towards a to the arm towards c, measured on screen in degrees.
// Swapping a and c turns 90 into 270.
double VectorMainipulation::calcAngle3DPoint(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                             const Vector3Tpl<double>& c) {
  if (is2DPointEqual(a - b, c - b, 1e-5))
    return 0.0;
  const Vector3Tpl<double> av = pToView2d(a);
  const Vector3Tpl<double> bv = pToView2d(b);
  const Vector3Tpl<double> cv = pToView2d(c);
  return measureViewLine(bv, av).angleTo(measureViewLine(bv, cv));
}

double VectorMainipulation::calcLineCrossAngle(const std::vector<Vector3Tpl<double>>& first,
                                               const std::vector<Vector3Tpl<double>>& second) {
  if (first.size() < 2 || second.size() < 2)
    return 0.0;
  const Vector3Tpl<double> d1 = first[1] - first[0];
  const Vector3Tpl<double> d2 = second[1] - second[0];
  // The cross product grows with the lengths, so short lines also end here: two perpendicular ones
  // of length 0.3 give 0.09 and return 0. Opposite directions give 0 too, not 180.
  if (std::fabs(d2.y * d1.x - d2.x * d1.y) < 0.1)
    return 0.0;
  return measureViewLine(first[0], first[1]).angleTo(measureViewLine(second[0], second[1]));
}

// For arms in the z = 0 plane the result is the signed sine of the turn from the last to the
// current mouse point about the centre: a 0.1 radian step gives about 0.0998, a quarter turn gives
// 1.
double VectorMainipulation::calcRotationAngle(Vector3Tpl<double> centre) const {
  const Vector3Tpl<double> last = getLastMousePoint() - centre;
  const Vector3Tpl<double> current = getCurrentMousePoint() - centre;
  const double cz = last.x * current.y - last.y * current.x;
  // An arm of no length has a zero cross product, so this return also guards the division below.
  if (std::fabs(cz) <= 1e-6)
    return 0.0;
  return cz / (last.norm() * current.norm());
}

// Rodrigues' formula: the axis must have unit length and the angle is in radians. With axis +z and
// a quarter turn, (1, 0, 0) becomes (0, 1, 0). The result is returned; v is not assigned.
Vector3Tpl<double> VectorMainipulation::rotate(Vector3Tpl<double>& v, const Vector3Tpl<double>& axis,
                                               double angle) const {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  return v * c + axis.cross(v) * s + axis * (axis.dot(v) * (1.0 - c));
}

// Points from the far end to the end nearer the pick and is not normalised. Together with
// rayOriginate it extends the segment past its near end, so both must keep the same test,
// including b on a tie. For a = (0, 0, 0), b = (10, 0, 0) and a pick at x = 2, the ray starts at a
// and runs along (-10, 0, 0).
Vector3Tpl<double> VectorMainipulation::rayDirection(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                                     const Vector3Tpl<double>& pick) {
  return calcDistance(pick, a) < calcDistance(pick, b) ? a - b : b - a;
}

Vector3Tpl<double> VectorMainipulation::rayOriginate(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                                     const Vector3Tpl<double>& pick) {
  return calcDistance(pick, a) < calcDistance(pick, b) ? a : b;
}

int VectorMainipulation::segmentNearestPointIndex(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                                  const Vector3Tpl<double>& p) {
  return calcDistance(p, a) < calcDistance(p, b) ? 0 : 1;
}

bool VectorMainipulation::isLinePerpendicular(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                              const Vector3Tpl<double>& c, const Vector3Tpl<double>& d) {
  // The limit applies to the raw dot product, so the angular tolerance shrinks with length: two
  // segments 100 long must be within about 0.009 degrees of square.
  return std::fabs((a - b).dot(c - d)) < 1.5;
}

bool VectorMainipulation::isPointOnSegment(const Vector3Tpl<double>& p, const Vector3Tpl<double>& a,
                                           const Vector3Tpl<double>& b) {
  // The detour through p may exceed the segment by less than 0.001. On a segment 10 long that
  // allows about 0.07 sideways at the middle, but only 0.0005 beyond an end.
  return std::fabs(calcDistance(p, b) + calcDistance(p, a) - calcDistance(a, b)) < 0.001;
}

Vector3Tpl<double> VectorMainipulation::create3DRotatelLine(const Vector3Tpl<double>& p,
                                                            const Vector3Tpl<double>& centre, double degrees) const {
  const Vector3Tpl<double> pv = pToView2d(p);
  const Vector3Tpl<double> cv = pToView2d(centre);
  // A named variable because rotate takes its vector by non-const reference.
  Vector3Tpl<double> v = pv - cv;
  // The turn is about the window's z axis, so it follows the screen whatever the camera;
  // unpToView3d then ignores the depth.
  return unpToView3d(cv + rotate(v, Vector3Tpl<double>(0.0, 0.0, 1.0), degrees * kMeasureDegToRad));
}

std::vector<Vector3Tpl<double>> VectorMainipulation::crateAxisRectangle(const Vector3Tpl<double>& a,
                                                                        const Vector3Tpl<double>& b) const {
  const Vector3Tpl<double> av = pToView2d(a);
  const Vector3Tpl<double> bv = pToView2d(b);
  // Not normalised: "top" is a's row and "right" b's column whatever their
  // order on screen.
  const QRectF rect(QPointF(av.x, av.y), QPointF(bv.x, bv.y));
  // Corners run round the rectangle from a. With a at window (10, 20) and b at (50, 5), the
  // derived ones are (50, 20) and (10, 5); a and b themselves are returned unprojected.
  return {a, unpToView3d(Vector3Tpl<double>(rect.topRight().x(), rect.topRight().y(), 0.0)), b,
          unpToView3d(Vector3Tpl<double>(rect.bottomLeft().x(), rect.bottomLeft().y(), 0.0))};
}

// The centre of the joint box, not the mean of the centres: extents 0 to 2 and 10 to 20 on an axis
// give 10, not 8.
Vector3Tpl<double> VectorMainipulation::getBoundingBoxCenter(std::vector<std::shared_ptr<GraphicsDrawObject>> objects) {
  vkBBox box;
  for (const auto& object : objects) {
    if (!object || !object->isGraphicsDrawType(GraphicsDrawVector))
      continue;
    const vkBBox own = object->getBBox(false);
    if (!own.isValid())
      continue;
    box.add(own.minCorner());
    box.add(own.maxCorner());
  }
  return Vector3Tpl<double>(box.getCenter());
}

}  // namespace GraphicsVector
}  // namespace KT
