// Crossings of straight pieces in raw 2-D coordinates.
#include "vectorcanvas/VectorMainipulation.h"

#include <QLineF>
#include <QPointF>

#include <cmath>

namespace KT {
namespace GraphicsVector {

namespace {

// The crossing of the first two points' lines of each list, by Qt's
// classification; `extended` also takes the crossing of the infinite lines.
// Lines whose raw direction vectors have a cross product below 0.1 count as
// parallel.
bool rawLineCrossing(const std::vector<Vector3Tpl<double>>& first, const std::vector<Vector3Tpl<double>>& second,
                     bool extended, Vector3Tpl<double>& out) {
  if (first.size() < 2 || second.size() < 2)
    return false;
  const QLineF a(first[0].x, first[0].y, first[1].x, first[1].y);
  const QLineF b(second[0].x, second[0].y, second[1].x, second[1].y);
  if (std::fabs(b.dy() * a.dx() - b.dx() * a.dy()) < 0.1)
    return false;
  QPointF crossing;
  const QLineF::IntersectionType type = a.intersects(b, &crossing);
  if (type == QLineF::NoIntersection || (type == QLineF::UnboundedIntersection && !extended))
    return false;
  out = Vector3Tpl<double>(crossing.x(), crossing.y(), 0.0);
  return true;
}

}  // namespace

bool VectorMainipulation::line2DLineIntersection(const std::vector<Vector3Tpl<double>>& first,
                                                 const std::vector<Vector3Tpl<double>>& second,
                                                 Vector3Tpl<double>& out) {
  return rawLineCrossing(first, second, false, out);
}

bool VectorMainipulation::line2DLineBoundedIntersection(const std::vector<Vector3Tpl<double>>& first,
                                                        const std::vector<Vector3Tpl<double>>& second,
                                                        Vector3Tpl<double>& out) {
  return rawLineCrossing(first, second, true, out);
}

bool VectorMainipulation::segment2DSegmentIntersection(const std::vector<Vector3Tpl<double>>& first,
                                                       const std::vector<Vector3Tpl<double>>& second,
                                                       Vector3Tpl<double>& out) {
  return rawLineCrossing(first, second, false, out);
}

}  // namespace GraphicsVector
}  // namespace KT
