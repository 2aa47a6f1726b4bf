// Nearest points, perpendicular starts, distances from lines, the mirror
// pair of the circle trim, segment midpoints, and the perimeter and area of
// the area annotation.
#include "vectorcanvas/VectorMainipulation.h"

#include "SinglePrecision.h"

#include <Eigen/Geometry>
#include <QLineF>
#include <QPointF>

#include <geos_c.h>

#include <cfloat>
#include <cmath>
#include <memory>

namespace KT {
namespace GraphicsVector {

namespace {

// The unit normal (Qt's normal vector, normalised) of a line, or false when
// the line has no length.
bool unitNormalOf(const QLineF& line, QPointF& normal) {
  const QLineF n = line.normalVector();
  const double length = n.length();
  if (!(length > 0.0))
    return false;
  normal = QPointF(n.dx() / length, n.dy() / length);
  return true;
}

// The foot of `point` on the infinite `line` along the probe from the point
// 20 units along the line's unit normal.
bool normalFootOn(const QLineF& line, const QPointF& point, QPointF& foot) {
  QPointF normal;
  if (!unitNormalOf(line, normal))
    return false;
  const QLineF probe(point, point + 20.0 * normal);
  return line.intersects(probe, &foot) != QLineF::NoIntersection;
}

// The polygon's Newell normal: the plane of a ring whose first three points
// lie on one line.
Eigen::Vector3d newellNormal(const std::vector<Vector3Tpl<double>>& points) {
  Eigen::Vector3d n = Eigen::Vector3d::Zero();
  for (size_t k = 0; k < points.size(); ++k) {
    const Vector3Tpl<double>& c = points[k];
    const Vector3Tpl<double>& d = points[(k + 1) % points.size()];
    n.x() += (c.y - d.y) * (c.z + d.z);
    n.y() += (c.z - d.z) * (c.x + d.x);
    n.z() += (c.x - d.x) * (c.y + d.y);
  }
  return n;
}

// A GEOS context of its own per measurement: callers run in OpenMP loops.
struct GeosContext {
  GEOSContextHandle_t handle = GEOS_init_r();
  ~GeosContext() { GEOS_finish_r(handle); }
};

// The area of the ring of 2-D points (closed here) after GEOS's repair; 0
// when GEOS refuses the ring or the repair yields nothing.
double repairedRingArea(const std::vector<Eigen::Vector2d>& ring) {
  GeosContext context;
  GEOSContextHandle_t h = context.handle;
  if (h == nullptr)
    return 0.0;
  GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(h, static_cast<unsigned>(ring.size() + 1), 3);
  if (sequence == nullptr)
    return 0.0;
  const double noZ = std::nan("");
  for (size_t k = 0; k <= ring.size(); ++k) {
    const Eigen::Vector2d& c = ring[k % ring.size()];
    GEOSCoordSeq_setXYZ_r(h, sequence, static_cast<unsigned>(k), c.x(), c.y(), noZ);
  }
  // The ring takes the sequence, the polygon the ring.
  GEOSGeometry* shell = GEOSGeom_createLinearRing_r(h, sequence);
  if (shell == nullptr)
    return 0.0;
  GEOSGeometry* polygon = GEOSGeom_createPolygon_r(h, shell, nullptr, 0);
  if (polygon == nullptr) {
    GEOSGeom_destroy_r(h, shell);
    return 0.0;
  }
  GEOSGeometry* repaired = GEOSMakeValid_r(h, polygon);
  GEOSGeom_destroy_r(h, polygon);
  if (repaired == nullptr)
    return 0.0;
  double area = 0.0;
  if (GEOSArea_r(h, repaired, &area) != 1)
    area = 0.0;
  GEOSGeom_destroy_r(h, repaired);
  return area;
}

}  // namespace

int VectorMainipulation::calcProximitySegmentNearestPoint(const Vector3Tpl<double>& p, const Vector3Tpl<double>& a,
                                                          const Vector3Tpl<double>& b, Vector3Tpl<double>& out) {
  using manipulation_detail::roundToFloat;
  const float px = static_cast<float>(roundToFloat(p.x)), py = static_cast<float>(roundToFloat(p.y)),
              pz = static_cast<float>(roundToFloat(p.z));
  const float ax = static_cast<float>(roundToFloat(a.x)), ay = static_cast<float>(roundToFloat(a.y)),
              az = static_cast<float>(roundToFloat(a.z));
  const float bx = static_cast<float>(roundToFloat(b.x)), by = static_cast<float>(roundToFloat(b.y)),
              bz = static_cast<float>(roundToFloat(b.z));
  const float dx = bx - ax, dy = by - ay, dz = bz - az;
  const float length2 = dx * dx + dy * dy + dz * dz;
  // A segment of no length: its point, as an end.
  if (length2 == 0.0f) {
    out = Vector3Tpl<double>(ax, ay, az);
    return 0;
  }
  const float t = ((px - ax) * dx + (py - ay) * dy + (pz - az) * dz) / length2;
  if (t < 0.0f) {
    out = Vector3Tpl<double>(ax, ay, az);
    return 0;
  }
  if (t > 1.0f) {
    out = Vector3Tpl<double>(bx, by, bz);
    return 0;
  }
  out = Vector3Tpl<double>(ax + t * dx, ay + t * dy, az + t * dz);
  return 1;
}

bool VectorMainipulation::calcPolylinePerpendicularFoot(const std::vector<Vector3Tpl<double>>& polyline,
                                                        const Vector3Tpl<double>& near,
                                                        const Vector3Tpl<double>& from, int& i, int& j,
                                                        Vector3Tpl<double>& foot, bool closed) {
  const int n = static_cast<int>(polyline.size());
  if (n < 2)
    return false;
  bool any = false;
  double best = FLT_MAX;
  const int segments = closed ? n : n - 1;
  for (int k = 0; k < segments; ++k) {
    const int next = (k + 1) % n;
    Vector3Tpl<double> candidate;
    if (!calcSegmentPerpendicularFoot(polyline[k], polyline[next], from, candidate))
      continue;
    any = true;
    const double distance = calcDistance(candidate, near);
    if (distance < best) {
      best = distance;
      foot = candidate;
      i = k;
      j = next;
    }
  }
  return any;
}

int VectorMainipulation::calcPerpendicularStartPoint(const std::vector<Vector3Tpl<double>>& polyline,
                                                     const Vector3Tpl<double>& p, Vector3Tpl<double>& start) {
  const int n = static_cast<int>(polyline.size());
  if (n == 0)
    return -1;
  if (n == 1) {
    start = polyline.front();
    return 0;
  }
  if (calcDistance(p, polyline.front()) < calcDistance(p, polyline.back())) {
    start = polyline[1];
    return 1;
  }
  start = polyline[n - 2];
  return n - 2;
}

double VectorMainipulation::calcLineF2Dpointdistance(const std::vector<Vector3Tpl<double>>& line,
                                                     const Vector3Tpl<double>& p) {
  if (line.size() < 2)
    return 0.0;
  const QLineF l(line[0].x, line[0].y, line[1].x, line[1].y);
  QPointF foot;
  // A line without length is its one point.
  if (!normalFootOn(l, QPointF(p.x, p.y), foot))
    foot = l.p1();
  return (p - Vector3Tpl<double>(foot.x(), foot.y(), 0.0)).norm();
}

bool VectorMainipulation::calcLineAxial2DSymmetryPoint(const std::vector<Vector3Tpl<double>>& line,
                                                       Vector3Tpl<double>& p, Vector3Tpl<double>& out) {
  if (line.size() < 2 || isListPointNan(line) || isPointNan(p))
    return false;
  const Vector3Tpl<double> l0 = pToView2d(line[0]), l1 = pToView2d(line[1]), viewP = pToView2d(p);
  const Vector3Tpl<double> middle((l0.x + l1.x) / 2.0, (l0.y + l1.y) / 2.0, 0.0);
  QPointF foot;
  if (!normalFootOn(QLineF(l0.x, l0.y, l1.x, l1.y), QPointF(viewP.x, viewP.y), foot))
    return false;
  Vector3Tpl<double> v(foot.x() - viewP.x, foot.y() - viewP.y, 0.0 - viewP.z);
  const double g = v.norm();
  v.normalize();
  out = unpToView3d(middle + v * g);
  p = unpToView3d(middle - v * g);
  return true;
}

std::vector<Vector3Tpl<double>> VectorMainipulation::calcPolylinesCenterPoints(
    std::vector<Vector3Tpl<double>> polyline, const bool& closed) {
  std::vector<Vector3Tpl<double>> centres;
  if (polyline.size() < 2)
    return centres;
  if (closed)
    polyline.push_back(polyline.front());
  std::vector<Vector3Tpl<double>> view;
  view.reserve(polyline.size());
  for (const Vector3Tpl<double>& point : polyline)
    view.push_back(pToView2d(point));
  centres.reserve(view.size() - 1);
  for (size_t k = 0; k + 1 < view.size(); ++k)
    centres.push_back(
        unpToView3d(Vector3Tpl<double>((view[k].x + view[k + 1].x) / 2.0, (view[k].y + view[k + 1].y) / 2.0, 0.0)));
  return centres;
}

double VectorMainipulation::calcPolygonPerimeter(std::vector<Vector3Tpl<double>> points) {
  if (points.size() < 3)
    return 0.0;
  double perimeter = 0.0;
  for (size_t k = 0; k + 1 < points.size(); ++k)
    perimeter += (points[k + 1] - points[k]).norm();
  return perimeter;
}

double VectorMainipulation::calcPolygonArea(std::vector<Vector3Tpl<double>> points) {
  if (points.size() < 3)
    return 0.0;
  const auto eigen = [](const Vector3Tpl<double>& v) { return Eigen::Vector3d(v.x, v.y, v.z); };
  Eigen::Vector3d normal = (eigen(points[1]) - eigen(points[0])).cross(eigen(points[2]) - eigen(points[0]));
  // The first three points on one line (up to rounding: the sine of their
  // angle below 1e-9) give no plane: take the whole ring's.
  const double spread = (eigen(points[1]) - eigen(points[0])).norm() * (eigen(points[2]) - eigen(points[0])).norm();
  if (!(normal.norm() > 1e-9 * spread))
    normal = newellNormal(points);
  if (!(normal.norm() > 0.0))
    return 0.0;
  normal.normalize();
  // The shortest-arc turn of the normal onto +z, once for all points.
  const Eigen::Matrix3d turn =
      Eigen::AngleAxisd(Eigen::Quaterniond::FromTwoVectors(normal, Eigen::Vector3d::UnitZ())).toRotationMatrix();
  std::vector<Eigen::Vector2d> ring;
  ring.reserve(points.size());
  for (const Vector3Tpl<double>& point : points) {
    const Eigen::Vector3d turned = turn * eigen(point);
    ring.emplace_back(turned.x(), turned.y());
  }
  return repairedRingArea(ring);
}

}  // namespace GraphicsVector
}  // namespace KT
