// Crossings of lines, segments, polylines and rays on the drawing, and the
// line-against-rectangle test of picking.
#include "vectorcanvas/VectorMainipulation.h"

#include "SinglePrecision.h"

#include <QLineF>
#include <QPointF>
#include <QRectF>

#include <cmath>

namespace KT {
namespace GraphicsVector {

namespace {

using StraightPoints = std::vector<Vector3Tpl<double>>;

// Direction vectors whose raw 2-D cross product is below 0.1 count as
// parallel.
bool straightParallel(const QLineF& a, const QLineF& b) {
  // The product grows with both lengths, so the limit is no fixed angle: it refuses pairs whose
  // sine is below 0.1 divided by the two lengths. Two directions 2 units long count as parallel up
  // to a sine of 0.025, two of 100 units only up to 0.00001.
  return std::fabs(b.dy() * a.dx() - b.dx() * a.dy()) < 0.1;
}

// Single-precision vector arithmetic of the ray tracing.
struct FloatVec {
  float x, y, z;
  explicit FloatVec(const Vector3Tpl<double>& v)
      : x(toFloat(v.x)), y(toFloat(v.y)), z(toFloat(v.z)) {}
  static float toFloat(double value) { return static_cast<float>(manipulation_detail::roundToFloat(value)); }
  FloatVec(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
  FloatVec operator-(const FloatVec& o) const { return {x - o.x, y - o.y, z - o.z}; }
  FloatVec operator+(const FloatVec& o) const { return {x + o.x, y + o.y, z + o.z}; }
  FloatVec operator*(float s) const { return {x * s, y * s, z * s}; }
  float dot(const FloatVec& o) const { return x * o.x + y * o.y + z * o.z; }
  FloatVec cross(const FloatVec& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  float length() const { return std::sqrt(dot(*this)); }
};

// The polyline's segments crossed pairwise; `accept` decides on one pair
// and appends what it found.
template <typename Accept>
bool crossPolylines(StraightPoints first, bool closedFirst, StraightPoints second, bool closedSecond,
                    StraightPoints& out, Accept accept) {
  // Both lists come by value, so a closing point can be appended here without the caller's
  // polylines growing.
  if (first.size() < 2 || second.size() < 2)
    return false;
  // Repeating the first point turns the closing edge into an ordinary pair: a closed triangle of 3
  // points becomes 4 points and 3 segments.
  if (closedFirst)
    first.push_back(first.front());
  if (closedSecond)
    second.push_back(second.front());
  for (size_t i = 0; i + 1 < first.size(); ++i) {
    const StraightPoints a{first[i], first[i + 1]};
    for (size_t j = 0; j + 1 < second.size(); ++j)
      accept(a, StraightPoints{second[j], second[j + 1]}, out);
  }
  // Results are appended and the list is not emptied first, so the answer speaks for this call
  // alone only when `out` came in empty.
  return !out.empty();
}

// Every segment (i, i + 1) of the points, and the closing one when asked.
bool traceRay(const Vector3Tpl<double>& origin, const Vector3Tpl<double>& direction, const StraightPoints& points,
              bool closed, StraightPoints& out) {
  // With fewer than two points the list stays as the caller passed it; past the clear it holds
  // hits of this call alone.
  if (points.size() < 2)
    return false;
  out.clear();
  Vector3Tpl<double> hit;
  for (size_t i = 0; i + 1 < points.size(); ++i)
    if (VectorMainipulation::raySegmentIntersection(origin, direction, points[i], points[i + 1], hit))
      out.push_back(hit);
  // A closed list of two points tests the same segment in both directions here and can report one
  // hit twice.
  if (closed && VectorMainipulation::raySegmentIntersection(origin, direction, points.back(), points.front(), hit))
    out.push_back(hit);
  return !out.empty();
}

}  // namespace

// Works on the screen projections and treats both inputs as endless lines through their first two
// points; further points are not read. `out` is written only on success.
bool VectorMainipulation::lineLineIntersection(const std::vector<Vector3Tpl<double>>& first,
                                               const std::vector<Vector3Tpl<double>>& second,
                                               Vector3Tpl<double>& out) {
  if (first.size() < 2 || second.size() < 2)
    return false;
  const Vector3Tpl<double> a0 = pToView2d(first[0]), a1 = pToView2d(first[1]);
  const Vector3Tpl<double> b0 = pToView2d(second[0]), b1 = pToView2d(second[1]);
  if ((a1 - a0).norm() < 2.0 || (b1 - b0).norm() < 2.0)
    return false;
  const QLineF a(a0.x, a0.y, a1.x, a1.y);
  const QLineF b(b0.x, b0.y, b1.x, b1.y);
  if (straightParallel(a, b))
    return false;
  QPointF crossing;
  // Only NoIntersection is refused, so a crossing beyond the ends counts: (0,0)-(10,0) and
  // (20,-5)-(20,5) meet at (20,0), though the first piece stops at 10.
  if (a.intersects(b, &crossing) == QLineF::NoIntersection)
    return false;
  out = unpToView3d(Vector3Tpl<double>(crossing.x(), crossing.y(), 0.0));
  return true;
}

bool VectorMainipulation::segmentSegmentIntersection(const std::vector<Vector3Tpl<double>>& first,
                                                     const std::vector<Vector3Tpl<double>>& second,
                                                     Vector3Tpl<double>& out) {
  if (first.size() < 2 || second.size() < 2 || isListPointNan(first) || isListPointNan(second))
    return false;
  // `out` is filled before the bounds are tested, so after a false result it may hold a crossing
  // outside the segments. Read it only when true is returned.
  if (!lineLineIntersection(first, second, out))
    return false;
  return isPointOnSegment(out, first[0], first[1]) && isPointOnSegment(out, second[0], second[1]);
}

bool VectorMainipulation::polylines2DPolylinesIntersection(std::vector<Vector3Tpl<double>> first,
                                                           const bool& closedFirst,
                                                           std::vector<Vector3Tpl<double>> second,
                                                           const bool& closedSecond,
                                                           std::vector<Vector3Tpl<double>>& out) {
  return crossPolylines(std::move(first), closedFirst, std::move(second), closedSecond, out,
                        [](const StraightPoints& a, const StraightPoints& b, StraightPoints& found) {
                          Vector3Tpl<double> crossing;
                          if (line2DLineIntersection(a, b, crossing))
                            found.push_back(crossing);
                        });
}

bool VectorMainipulation::polylinesPolylinesIntersection(std::vector<Vector3Tpl<double>> first,
                                                         const bool& closedFirst,
                                                         std::vector<Vector3Tpl<double>> second,
                                                         const bool& closedSecond,
                                                         std::vector<Vector3Tpl<double>>& out) {
  return crossPolylines(std::move(first), closedFirst, std::move(second), closedSecond, out,
                        [](const StraightPoints& a, const StraightPoints& b, StraightPoints& found) {
                          // A pair with a NaN coordinate is skipped and the others still run, so
                          // one bad vertex costs only the segments that touch it.
                          if (isListPointNan(a) || isListPointNan(b))
                            return;
                          Vector3Tpl<double> crossing;
                          if (lineLineIntersection(a, b, crossing) && isPointOnSegment(crossing, a[0], a[1]) &&
                              isPointOnSegment(crossing, b[0], b[1]))
                            found.push_back(crossing);
                        });
}

bool VectorMainipulation::raySegmentIntersection(const Vector3Tpl<double>& origin,
                                                 const Vector3Tpl<double>& direction, const Vector3Tpl<double>& a,
                                                 const Vector3Tpl<double>& b, Vector3Tpl<double>& out) {
  const FloatVec o(origin), d(direction), fa(a), fb(b);
  const FloatVec s = fa - fb;
  // With n = d x s, the ray parameter is ((fa - o) x s) . n / (n . n). For o = (0,0,0), d =
  // (1,0,0), a = (5,-2,0) and b = (5,2,0), s is (0,-4,0) and n is (0,0,-4), so t = 80 / 16 = 5 and
  // p = (5,0,0).
  const FloatVec n = d.cross(s);
  // n vanishes when the ray runs parallel to the segment, or when either has no length; the test
  // also keeps the division below away from zero.
  if (n.length() < 1e-6f)
    return false;
  const float t = (fa - o).cross(s).dot(n) / n.dot(n);
  // t counts in lengths of `direction`, which need not be a unit vector. The origin itself, t = 0,
  // is a hit.
  if (t < 0.0f)
    return false;
  const FloatVec p = o + d * t;
  const float length = s.length();
  // p counts as between the ends when neither distance exceeds the segment's length; the ends
  // themselves pass. In the example both distances are 2 against a length of 4.
  if (length < (p - fa).length() || length < (p - fb).length())
    return false;
  out = Vector3Tpl<double>(p.x, p.y, p.z);
  return true;
}

bool VectorMainipulation::rayPolylinesIntersection(const Vector3Tpl<double>& origin,
                                                   const Vector3Tpl<double>& direction,
                                                   const std::vector<Vector3Tpl<double>>& polyline,
                                                   std::vector<Vector3Tpl<double>>& out) {
  return traceRay(origin, direction, polyline, false, out);
}

bool VectorMainipulation::rayRectIntersection(const Vector3Tpl<double>& origin, const Vector3Tpl<double>& direction,
                                              const std::vector<Vector3Tpl<double>>& corners,
                                              std::vector<Vector3Tpl<double>>& out) {
  return traceRay(origin, direction, corners, true, out);
}

bool VectorMainipulation::isLineIntersectsRect(const QLineF& line, const QRectF& rect) {
  const QLineF edges[] = {
      QLineF(rect.topLeft(), rect.bottomLeft()),
      QLineF(rect.topRight(), rect.bottomRight()),
      QLineF(rect.topLeft(), rect.topRight()),
      QLineF(rect.bottomLeft(), rect.bottomRight()),
  };
  // Only the edges are tested: for a rectangle from (0,0) to (10,10), the line (5,5)-(15,5)
  // crosses the right edge, while (2,2)-(8,8) lies wholly inside and gives false.
  for (const QLineF& edge : edges)
    if (line.intersects(edge, nullptr) == QLineF::BoundedIntersection)
      return true;
  return false;
}

}  // namespace GraphicsVector
}  // namespace KT
