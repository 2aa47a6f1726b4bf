// Circles and arcs of the drawing: centres, swept angles, sample points,
// the on-arc test, snapping onto circles and arcs, and the pieces of an arc
// that another arc does not cover.
#include "vectorcanvas/VectorMainipulation.h"
#include "../ParallelSection.h"

#include "geometryUtils.h"

#include <QLineF>

#include <cfloat>
#include <cmath>

namespace KT {
namespace GraphicsVector {

namespace {

constexpr double kCircleTwoPi = 6.283185307179586;
constexpr double kCirclePi = 3.141592653589793;
constexpr double kCircleDegToRad = 0.017453292519943295;

// The arc's swept angle about c: the angle start-end, or its complement
// to a full turn when mid lies outside it.
double circleSweptAngle(const Vector3Tpl<double>& c, const Vector3Tpl<double>& start, const Vector3Tpl<double>& mid,
                        const Vector3Tpl<double>& end) {
  const double a = VectorMainipulation::calcAngle(start - c, end - c);
  const double b = VectorMainipulation::calcAngle(start - c, mid - c);
  const double d = VectorMainipulation::calcAngle(mid - c, end - c);
  return std::fabs(d + b - a) <= 0.001 ? a : kCircleTwoPi - a;
}

bool circleCentreIsFinite(const Vector3Tpl<double>& c) {
  return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z);
}

// Points along the polyline start - mid - end at even steps of its length:
// what is left of an arc whose points lie on one line.
std::vector<Vector3Tpl<double>> circleStraightPoints(const Vector3Tpl<double>& start, const Vector3Tpl<double>& mid,
                                                     const Vector3Tpl<double>& end, int count) {
  const double first = (mid - start).norm();
  const double total = first + (end - mid).norm();
  std::vector<Vector3Tpl<double>> points;
  points.reserve(count);
  for (int i = 0; i < count; ++i) {
    const double s = total * i / count;
    if (total == 0.0)
      points.push_back(start);
    else if (s <= first)
      points.push_back(first == 0.0 ? mid : start + (mid - start) * (s / first));
    else
      points.push_back(mid + (end - mid) * ((s - first) / (total - first)));
  }
  return points;
}

// The normal of the plane of start, mid and end oriented so that a
// right-handed turn about it goes from start through mid to end; for a
// full circle (start at end) the sense of start to mid, else +z.
Vector3Tpl<double> circleTurnAxis(const Vector3Tpl<double>& c, const Vector3Tpl<double>& start,
                                  const Vector3Tpl<double>& mid, const Vector3Tpl<double>& end) {
  Vector3Tpl<double> axis = (mid - start).cross(end - mid);
  if (axis.norm2() == 0.0)
    axis = (start - c).cross(mid - c);
  axis.normalize();
  if (axis.norm2() == 0.0)
    axis = Vector3Tpl<double>(0.0, 0.0, 1.0);
  return axis;
}

// `count` points from start to end about c through the swept angle theta.
// Spherical interpolation, which keeps to the side the angle says. It
// divides by sin(theta): at half and full circles it has no answer, and
// near them it loses digits (1e-7 of the radius at a sine of 1e-5), so there
// start is turned about `axis` instead, which gives the same points.
std::vector<Vector3Tpl<double>> circleArcSamples(const Vector3Tpl<double>& c, double theta,
                                                 const Vector3Tpl<double>& start, const Vector3Tpl<double>& end,
                                                 const Vector3Tpl<double>& axis, int count) {
  std::vector<Vector3Tpl<double>> points;
  points.reserve(count);
  const Vector3Tpl<double> u = start - c;
  const Vector3Tpl<double> w = end - c;
  const double sine = std::sin(theta);
  if (std::fabs(sine) > 1e-3) {
    for (int i = 0; i < count; ++i) {
      const double t = theta * i / count;
      points.push_back(c + u * (std::sin(theta - t) / sine) + w * (std::sin(t) / sine));
    }
    return points;
  }
  const VectorMainipulation toolbox;
  for (int i = 0; i < count; ++i) {
    Vector3Tpl<double> v = u;
    points.push_back(c + toolbox.rotate(v, axis, theta * i / count));
  }
  return points;
}

// The sampled arc with start and end copied exactly; points along the
// three when they lie on one line.
std::vector<Vector3Tpl<double>> circleArcPoints(const Vector3Tpl<double>& c, double theta,
                                                const Vector3Tpl<double>& start, const Vector3Tpl<double>& mid,
                                                const Vector3Tpl<double>& end, const Vector3Tpl<double>& axis,
                                                int count) {
  std::vector<Vector3Tpl<double>> points;
  if (count <= 0)
    return points;
  if (!circleCentreIsFinite(c))
    points = circleStraightPoints(start, mid, end, count);
  else
    points = circleArcSamples(c, theta, start, end, axis, count);
  points.front() = start;
  points.back() = end;
  return points;
}

Vector3Tpl<double> circleCentreOf(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                  const Vector3Tpl<double>& c) {
  Vector3Tpl<double> centre;
  double radius = 0.0;
  VectorMainipulation::calcCenterCircle({a, b, c}, centre, radius);
  return centre;
}

bool circleHasNan(const std::vector<Vector3Tpl<double>>& points) { return VectorMainipulation::isListPointNan(points); }

}  // namespace

bool VectorMainipulation::calcCenterCircle(const std::vector<Vector3Tpl<double>>& points, Vector3Tpl<double>& centre,
                                           double& radius) {
  if (points.size() != 3)
    return false;
  const Vector3Tpl<double>& p0 = points[0];
  const Vector3Tpl<double>& p1 = points[1];
  const Vector3Tpl<double>& p2 = points[2];
  // Rows: equal distance to p0 and p1, to p0 and p2, and in the plane.
  const Vector3Tpl<double> r0 = (p1 - p0) * 2.0;
  const Vector3Tpl<double> r1 = (p2 - p0) * 2.0;
  const Vector3Tpl<double> r2 = (p1 - p0).cross(p2 - p0);
  const double k0 = p1.norm2() - p0.norm2();
  const double k1 = p2.norm2() - p0.norm2();
  const double k2 = r2.dot(p0);
  auto det = [](const Vector3Tpl<double>& a, const Vector3Tpl<double>& b, const Vector3Tpl<double>& c) {
    return a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x);
  };
  const double d = det(r0, r1, r2);
  // Cramer: each unknown's column replaced by the right-hand side.
  const Vector3Tpl<double> cx(k0, r0.y, r0.z), cy(r0.x, k0, r0.z), cz(r0.x, r0.y, k0);
  const Vector3Tpl<double> dx(k1, r1.y, r1.z), dy(r1.x, k1, r1.z), dz(r1.x, r1.y, k1);
  const Vector3Tpl<double> ex(k2, r2.y, r2.z), ey(r2.x, k2, r2.z), ez(r2.x, r2.y, k2);
  centre = Vector3Tpl<double>(det(cx, dx, ex) / d, det(cy, dy, ey) / d, det(cz, dz, ez) / d);
  radius = (centre - p0).norm();
  return true;
}

bool VectorMainipulation::getCenterOfCircle(const std::vector<Vector3Tpl<double>>& points, Vector3Tpl<double>& centre,
                                            double& radius) const {
  return calcCenterCircle(points, centre, radius);
}

double VectorMainipulation::calcArcAngle(Vector3Tpl<double> centre, double /*radius*/,
                                         std::vector<Vector3Tpl<double>> arc) {
  if (arc.size() < 3)
    return 0.0;
  return circleSweptAngle(centre, arc[0], arc[1], arc[2]);
}

std::vector<Vector3Tpl<double>> VectorMainipulation::createCircularArcPoints(const Vector3Tpl<double>& start,
                                                                             const Vector3Tpl<double>& mid,
                                                                             const Vector3Tpl<double>& end,
                                                                             int count) {
  const Vector3Tpl<double> c = circleCentreOf(start, mid, end);
  return circleArcPoints(c, circleSweptAngle(c, start, mid, end), start, mid, end,
                         circleTurnAxis(c, start, mid, end), count);
}

std::vector<Vector3Tpl<double>> VectorMainipulation::createCircularArcSegmentPoints(Vector3Tpl<double>& start,
                                                                                    Vector3Tpl<double>& mid,
                                                                                    Vector3Tpl<double>& end,
                                                                                    int count) const {
  const Vector3Tpl<double> c = circleCentreOf(start, mid, end);
  // Where mid and end lie opposite each other, the sense of the three
  // points as given chooses the half.
  const Vector3Tpl<double> axis = circleTurnAxis(c, start, mid, end);
  start = mid;
  // From mid with no middle point outside: the shorter arc to end.
  return circleArcPoints(c, circleSweptAngle(c, mid, mid, end), mid, mid, end, axis, count);
}

std::vector<Vector3Tpl<double>> VectorMainipulation::getCircleSamplePoints(Vector3Tpl<double> axis, int count,
                                                                           const Vector3Tpl<double>& centre,
                                                                           const Vector3Tpl<double>& first) const {
  axis.normalize();
  std::vector<Vector3Tpl<double>> points;
  points.reserve(count > 0 ? count + 2 : 2);
  points.push_back(first);
  for (int i = 0; i < count; ++i) {
    Vector3Tpl<double> v = first - centre;
    points.push_back(centre + rotate(v, axis, kCircleTwoPi / count * i));
  }
  points.push_back(first);
  return points;
}

std::vector<Vector3Tpl<double>> VectorMainipulation::create2DAngelArc(const Vector3Tpl<double>& start,
                                                                      const Vector3Tpl<double>& centre,
                                                                      double degrees) const {
  std::vector<Vector3Tpl<double>> points;
  points.reserve(51);
  points.push_back(start);
  const Vector3Tpl<double> up(0.0, 0.0, 1.0);
  for (int i = 0; i < 50; ++i) {
    Vector3Tpl<double> v = start - centre;
    points.push_back(centre + rotate(v, up, -(i * degrees * kCircleDegToRad / 50)));
  }
  return points;
}

bool VectorMainipulation::isCircleArconBoundedSide(const std::vector<Vector3Tpl<double>>& arc,
                                                   const Vector3Tpl<double>& p) {
  if (arc.size() < 3)
    return false;
  Vector3Tpl<double> c;
  double radius = 0.0;
  if (!calcCenterCircle(arc, c, radius))
    return false;
  const double theta = circleSweptAngle(c, arc[0], arc[1], arc[2]);
  const Vector3Tpl<double> s = pToView2d(arc[0]);
  const Vector3Tpl<double> e = pToView2d(arc[2]);
  const Vector3Tpl<double> cv = pToView2d(c);
  const Vector3Tpl<double> pv = pToView2d(p);
  Vector3Tpl<double> d = pv - cv;
  d.normalize();
  // The centre-to-point segment, 1.5 pixels short at both ends, crosses the
  // chord exactly when the point lies on the smaller arc's side.
  const Vector3Tpl<double> from = cv + d * 1.5;
  const Vector3Tpl<double> to = pv - d * 1.5;
  const QLineF chord(s.x, s.y, e.x, e.y);
  const QLineF probe(from.x, from.y, to.x, to.y);
  const bool crosses = chord.intersects(probe, nullptr) == QLineF::BoundedIntersection;
  return theta >= kCirclePi ? !crosses : crosses;
}

bool VectorMainipulation::calcPointNearestPoints(Vector3Tpl<double>& p, const std::vector<Vector3Tpl<double>>& points) {
  if (points.empty())
    return false;
  const Vector3Tpl<double> from = p;
  float best = FLT_MAX;
  Vector3Tpl<double> nearest;
  const int n = static_cast<int>(points.size());
#pragma omp parallel for
  for (int i = 0; i < n; ++i) {
    const float d = static_cast<float>(calcDistance(from, points[i]));
    VECTORCANVAS_SHARED_CRITICAL {
      if (d < best) {
        best = d;
        nearest = points[i];
      }
    }
  }
  p = nearest;
  return true;
}

bool VectorMainipulation::calcPointOnCircleArcSegmentPoint(Vector3Tpl<double>& p,
                                                           const std::vector<Vector3Tpl<double>>& arc) {
  if (arc.size() < 3)
    return false;
  calcPointNearestPoints(p, createCircularArcPoints(arc[0], arc[1], arc[2], 200));
  return true;
}

bool VectorMainipulation::calcPointOnCircleArcSegmentPoint(std::vector<Vector3Tpl<double>>& points,
                                                           const std::vector<Vector3Tpl<double>>& arc) {
  if (arc.size() <= 2 || points.empty())
    return false;
  const std::vector<Vector3Tpl<double>> samples = createCircularArcPoints(arc[0], arc[1], arc[2], 200);
  for (Vector3Tpl<double>& p : points)
    calcPointNearestPoints(p, samples);
  return true;
}

bool VectorMainipulation::calcPointOnCircleSegmentPoint(std::vector<Vector3Tpl<double>>& points, int type,
                                                        const std::vector<Vector3Tpl<double>>& circle,
                                                        QVector3D normal) const {
  if (circle.empty())
    return false;
  const Vector3Tpl<double> axis = toVKVector3d(normal);
  std::vector<Vector3Tpl<double>> samples;
  switch (type) {
    case 6:
      if (circle.size() >= 3) {
        Vector3Tpl<double> centre;
        double radius = 0.0;
        geometryUtils::getCenterOfCircle(circle, centre, radius);
        samples = getCircleSamplePoints(axis, 200, centre, circle[1]);
      }
      break;
    case 7:
      if (circle.size() >= 2)
        samples = getCircleSamplePoints(axis, 200, (circle[0] + circle[1]) * 0.5, circle[0]);
      break;
    case 8:
      if (circle.size() >= 2)
        samples = getCircleSamplePoints(axis, 200, circle[0], circle[1]);
      break;
    default:
      return false;
  }
  for (Vector3Tpl<double>& p : points)
    calcPointNearestPoints(p, samples);
  return true;
}

bool VectorMainipulation::isOnCircleSegment(const Vector3Tpl<double>& p, const std::vector<Vector3Tpl<double>>& samples) {
  if (samples.empty())
    return false;
  const double limit = m_dAdsorptiondistance;
  float nearest = FLT_MAX;
  const int n = static_cast<int>(samples.size());
#pragma omp parallel for
  for (int i = 0; i < n; ++i) {
    const float d = static_cast<float>(calcDistance(p, samples[i]));
    if (d < limit) {
      VECTORCANVAS_SHARED_CRITICAL {
        if (d < nearest)
          nearest = d;
      }
    }
  }
  return nearest < 2.0f;
}

std::vector<Vector3Tpl<double>> VectorMainipulation::createAcrSourceRemoveArc(
    std::vector<Vector3Tpl<double>> arcA, const std::vector<Vector3Tpl<double>>& arcB) const {
  std::vector<Vector3Tpl<double>> kept;
  if (arcA.size() < 3 || arcB.size() < 3 || circleHasNan(arcA) || circleHasNan(arcB))
    return kept;
  const std::vector<Vector3Tpl<double>> sa = createCircularArcPoints(arcA[0], arcA[1], arcA[2], 1000);
  std::vector<Vector3Tpl<double>> sb = createCircularArcPoints(arcB[0], arcB[1], arcB[2], 500);
  // B's samples on screen once; the same projection every sample of A would
  // make again.
  for (Vector3Tpl<double>& b : sb)
    b = pToView2d(b);
  for (const Vector3Tpl<double>& a : sa) {
    const Vector3Tpl<double> av = pToView2d(a);
    float nearest = FLT_MAX;
    for (const Vector3Tpl<double>& bv : sb) {
      const float d = static_cast<float>(calcDistance(av, bv));
      if (d < nearest)
        nearest = d;
    }
    if (nearest > 1.0f)
      kept.push_back(a);
  }
  return kept;
}

namespace {

// Whether some of the projected samples comes within half a pixel of the
// projected point.
bool circleCoveredOnScreen(const Vector3Tpl<double>& pointView, const std::vector<Vector3Tpl<double>>& samplesView) {
  for (const Vector3Tpl<double>& s : samplesView)
    if (VectorMainipulation::calcDistance(pointView, s) < 0.5)
      return true;
  return false;
}

}  // namespace

std::vector<std::vector<Vector3Tpl<double>>> VectorMainipulation::createAcrSourceRemoveArcList(
    std::vector<Vector3Tpl<double>> arcA, const std::vector<Vector3Tpl<double>>& arcB) const {
  std::vector<std::vector<Vector3Tpl<double>>> pieces;
  if (arcA.size() < 3 || arcB.size() < 3 || circleHasNan(arcA) || circleHasNan(arcB))
    return pieces;
  const std::vector<Vector3Tpl<double>> sa = createCircularArcPoints(arcA[0], arcA[1], arcA[2], 1000);
  std::vector<Vector3Tpl<double>> sb = createCircularArcPoints(arcB[0], arcB[1], arcB[2], 500);
  for (Vector3Tpl<double>& b : sb)
    b = pToView2d(b);
  int first = -1;
  int last = -1;
  for (int i = 0; i < static_cast<int>(sa.size()); ++i) {
    if (!circleCoveredOnScreen(pToView2d(sa[i]), sb))
      continue;
    if (first < 0)
      first = i;
    last = i;
  }
  if (first < 0)
    return pieces;
  std::vector<Vector3Tpl<double>> before(sa.begin(), sa.begin() + first);
  std::vector<Vector3Tpl<double>> after(sa.begin() + last + 1, sa.end());
  if (before.size() > 9)
    pieces.push_back(std::move(before));
  if (after.size() > 9)
    pieces.push_back(std::move(after));
  return pieces;
}

std::vector<Vector3Tpl<double>> VectorMainipulation::createAcrSourceRemoveCircle(
    std::vector<Vector3Tpl<double>> circle, const std::vector<Vector3Tpl<double>>& arcB) const {
  std::vector<Vector3Tpl<double>> kept;
  if (circle.size() < 50 || arcB.size() < 3 || circleHasNan(arcB))
    return kept;
  std::vector<Vector3Tpl<double>> sb = createCircularArcPoints(arcB[0], arcB[1], arcB[2], 1000);
  for (Vector3Tpl<double>& b : sb)
    b = pToView2d(b);
  for (const Vector3Tpl<double>& p : circle)
    if (!circleCoveredOnScreen(pToView2d(p), sb))
      kept.push_back(p);
  return kept;
}

}  // namespace GraphicsVector
}  // namespace KT
