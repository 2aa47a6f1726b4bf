// The exact straight-piece tests of the toolbox: rectangles against
// rectangles, segments and circles in raw 2-D coordinates, and the foot of
// a perpendicular in 3-D, all on GMP rationals.
#include "ExactKernel.h"

#include "vectorcanvas/VectorMainipulation.h"

#include <CGAL/Cartesian.h>
#include <CGAL/Gmpq.h>
#include <CGAL/Intersections_2/Iso_rectangle_2_Iso_rectangle_2.h>
#include <CGAL/Intersections_2/Iso_rectangle_2_Segment_2.h>

#include <algorithm>
#include <cmath>

namespace KT {
namespace GraphicsVector {

namespace {

using RationalKernel = CGAL::Cartesian<CGAL::Gmpq>;
using Rational = RationalKernel::FT;
using RationalPoint2 = RationalKernel::Point_2;
using RationalPoint3 = RationalKernel::Point_3;
using RationalBox = RationalKernel::Iso_rectangle_2;
using RationalSegment2 = RationalKernel::Segment_2;
using RationalLine3 = RationalKernel::Line_3;

// GMP has no value for an infinity or a NaN.
bool finite2D(const Vector3Tpl<double>& p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool finite3D(const Vector3Tpl<double>& p) { return finite2D(p) && std::isfinite(p.z); }

RationalPoint2 rational2D(const Vector3Tpl<double>& p) { return RationalPoint2(p.x, p.y); }
RationalPoint3 rational3D(const Vector3Tpl<double>& p) { return RationalPoint3(p.x, p.y, p.z); }

// The closed rectangle with the opposite corners a and b, in any order.
RationalBox rationalBox(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b) {
  return RationalBox(rational2D(a), rational2D(b));
}

}  // namespace

bool VectorMainipulation::isRectIntersectRect2D(const Vector3Tpl<double>& a1, const Vector3Tpl<double>& b1,
                                                const Vector3Tpl<double>& a2, const Vector3Tpl<double>& b2) {
  if (!finite2D(a1) || !finite2D(b1) || !finite2D(a2) || !finite2D(b2))
    return false;
  return CGAL::do_intersect(rationalBox(a1, b1), rationalBox(a2, b2));
}

bool VectorMainipulation::isSegmentIntersectRect2D(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                                   const Vector3Tpl<double>& c1, const Vector3Tpl<double>& c2) {
  if (isPointNan(a) || isPointNan(b) || (b - a).norm() < 2.0)
    return false;
  if (!finite2D(a) || !finite2D(b) || !finite2D(c1) || !finite2D(c2))
    return false;
  return CGAL::do_intersect(RationalSegment2(rational2D(a), rational2D(b)), rationalBox(c1, c2));
}

bool VectorMainipulation::isCircleIntersectRect2D(const Vector3Tpl<double>& p1, const Vector3Tpl<double>& p2,
                                                  const Vector3Tpl<double>& p3, const Vector3Tpl<double>& c1,
                                                  const Vector3Tpl<double>& c2) const {
  if (!finite2D(p1) || !finite2D(p2) || !finite2D(p3) || !finite2D(c1) || !finite2D(c2))
    return false;
  RationalPoint2 first = rational2D(p1);
  const RationalPoint2 middle = rational2D(p2);
  RationalPoint2 last = rational2D(p3);
  // Points on one line make no circle.
  if (CGAL::collinear(first, middle, last))
    return false;
  if (CGAL::orientation(first, middle, last) != CGAL::LEFT_TURN)
    std::swap(first, last);
  const RationalPoint2 centre = CGAL::circumcenter(first, middle, last);
  const Rational radius2 = CGAL::squared_distance(centre, first);
  const RationalBox box = rationalBox(c1, c2);
  // Per axis, the nearest and the farthest offset of the box from the centre.
  Rational nearest2(0), farthest2(0);
  for (int axis = 0; axis < 2; ++axis) {
    const Rational c = centre.cartesian(axis);
    const Rational lo = box.min().cartesian(axis), hi = box.max().cartesian(axis);
    const Rational below = lo - c, above = c - hi;
    if (below > 0)
      nearest2 += below * below;
    else if (above > 0)
      nearest2 += above * above;
    const Rational toLo = c - lo, toHi = hi - c;
    const Rational far = toLo > toHi ? toLo : toHi;
    farthest2 += far * far;
  }
  return nearest2 <= radius2 && radius2 <= farthest2;
}

bool VectorMainipulation::calcSegmentPerpendicularFoot(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                                       const Vector3Tpl<double>& p, Vector3Tpl<double>& foot) {
  if (!finite3D(a) || !finite3D(b) || !finite3D(p))
    return false;
  const RationalPoint3 ea = rational3D(a), eb = rational3D(b);
  // A segment of no length has one foot, its only point.
  Vector3Tpl<double> projected = a;
  if (ea != eb) {
    const RationalPoint3 f = RationalLine3(ea, eb).projection(rational3D(p));
    projected = Vector3Tpl<double>(CGAL::to_double(f.x()), CGAL::to_double(f.y()), CGAL::to_double(f.z()));
  }
  if (std::fabs(calcDistance(a, projected) + calcDistance(b, projected) - calcDistance(a, b)) < 0.001) {
    foot = projected;
    return true;
  }
  return false;
}

}  // namespace GraphicsVector
}  // namespace KT
