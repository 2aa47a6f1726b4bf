// Crossings of circles and arcs with each other and with straight pieces,
// computed on screen in CGAL's exact circular kernel and put back on the
// drawing.
#include "ExactKernel.h"

#include "vectorcanvas/VectorMainipulation.h"

#include <QDebug>

#include <cmath>
#include <iterator>
#include <stdexcept>

namespace KT {
namespace GraphicsVector {

namespace {

using namespace exact;
using V = Vector3Tpl<double>;
using Points = std::vector<Vector3Tpl<double>>;
using VM = VectorMainipulation;

// The rounding happens in the projection; the kernel then takes the two view doubles as they are
// and computes on from them exactly.
Point exactViewPoint(const V& world) {
  const V view = VM::pToView2d(world);
  return Point(view.x, view.y);
}

// The circle through three points; with `counterClockwise` the first and
// the last point are swapped unless they make a left turn. False for
// points on one line, which make no circle.
bool exactThreePointCircle(const V& a, const V& b, const V& c, bool counterClockwise, Circle& circle) {
  Point p = exactViewPoint(a);
  const Point q = exactViewPoint(b);
  Point r = exactViewPoint(c);
  // The test is exact, so a triple that is only nearly straight still makes a very large circle.
  // Two equal points among the three count as collinear too.
  if (CGAL::collinear(p, q, r))
    return false;
  // Swapping the ends keeps the same circle and turns only its orientation: (0,0), (1,1), (2,0)
  // make a right turn and become (2,0), (1,1), (0,0).
  if (counterClockwise && CGAL::orientation(p, q, r) != CGAL::LEFT_TURN)
    std::swap(p, r);
  circle = Circle(p, q, r);
  return true;
}

// How small a centre-and-point circle may be on screen (its squared radius
// in pixels).
enum class ExactRadiusRule { AtLeastTwo,
                             // The two limits differ only at a squared radius of exactly 2, as
                             // with centre (0,0) and point (1,1): AtLeastTwo accepts it, this one
                             // refuses it.
                             AboveTwo,
                             // No lower limit at all, so even a radius of zero passes.
                             Any };

// A circle element on screen: 3 or 6 through three points, 7 on a
// diameter, 8 about its first point. False when the type or the point count
// builds none, or a type-8 circle is too small.
bool exactTypedCircle(const Points& points, int type, bool counterClockwise, ExactRadiusRule rule, Circle& circle) {
  // `counterClockwise` matters only to the three-point types and `rule` only to type 8; a type-7
  // circle is built whatever its size.
  switch (type) {
    case 3:
    case 6:
      return points.size() >= 3 && exactThreePointCircle(points[0], points[1], points[2], counterClockwise, circle);
    case 7:
      if (points.size() < 2)
        return false;
      circle = Circle(exactViewPoint(points[0]), exactViewPoint(points[1]));
      return true;
    case 8: {
      if (points.size() < 2)
        return false;
      const Point centre = exactViewPoint(points[0]);
      // Comparing squared lengths avoids a square root, so the limit is decided exactly, without
      // rounding.
      const CircularKernel::FT squared = CGAL::squared_distance(centre, exactViewPoint(points[1]));
      if ((rule == ExactRadiusRule::AtLeastTwo && squared < 2) || (rule == ExactRadiusRule::AboveTwo && squared <= 2))
        return false;
      circle = Circle(centre, squared);
      return true;
    }
    default:
      return false;
  }
}

// The kernel's crossing points of two curves, in its order. Two curves that
// coincide give the kernel's whole curve instead of points: an error.
template <class A, class B>
Points exactCrossings(const A& a, const B& b) {
  using Result = typename CGAL::CK2_Intersection_traits<CircularKernel, A, B>::type;
  // The kernel returns variants: a crossing is a pair of a point and its multiplicity, so two
  // curves that touch give one entry, not two.
  std::vector<Result> results;
  CGAL::intersection(a, b, std::back_inserter(results));
  Points points;
  for (const Result& r : results) {
    // The pointer is null when the variant holds a curve. The exception this leads to is caught in
    // segmentCircleIntersection and circleCircleIntersection; the other functions here let it pass
    // to their callers.
    const Crossing* crossing = boost::get<Crossing>(&r);
    if (!crossing)
      throw std::runtime_error("the curves coincide: no crossing points");
    // Doubles rounded from the algebraic coordinates, at depth 0.
    points.emplace_back(CGAL::to_double(crossing->first.x()), CGAL::to_double(crossing->first.y()), 0.0);
  }
  return points;
}

// The line has no ends, so callers must cut the crossings down to their own segment or ray. The
// two points have to differ on screen, which callers check beforehand.
Line exactLine(const V& aView, const V& bView) { return Line(Point(aView.x, aView.y), Point(bView.x, bView.y)); }

// The three-component view dot product (b' - a') . (p - a') is positive: p
// lies ahead of a' towards b'.
bool exactAhead(const V& aView, const V& bView, const V& p) { return (bView - aView).dot(p - aView) > 0.0; }

bool exactHasNan(const V& p) { return VM::isPointNan(p); }
bool exactHasNan(const Points& p) { return VM::isListPointNan(p); }

bool exactKnownType(int type) { return type == 3 || type == 6 || type == 7 || type == 8; }

// The crossings of the two three-point circles of two arc lists (both with
// the counter-clockwise rule), false when there are none or a list makes no
// circle.
bool exactArcCirclesCrossings(const Points& first, const Points& second, Points& out) {
  // The first three points of both lists are read unchecked, so callers test the sizes first. They
  // also empty `out` first, since the return value looks at the whole list.
  Circle a, b;
  if (!exactThreePointCircle(first[0], first[1], first[2], true, a) ||
      !exactThreePointCircle(second[0], second[1], second[2], true, b))
    return false;
  for (const V& p : exactCrossings(a, b))
    out.push_back(VM::unpToView3d(p));
  return !out.empty();
}

}  // namespace

bool VectorMainipulation::segmentCircleIntersection(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                                    const std::vector<Vector3Tpl<double>>& circle, const int& type,
                                                    std::vector<Vector3Tpl<double>>& out) {
  // These refusals come before the clear, so `out` then keeps what the caller had in it. A caller
  // that reuses one list must go by the return value.
  if (exactHasNan(a) || exactHasNan(b) || circle.empty() || !exactKnownType(type))
    return false;
  try {
    out.clear();
    const V av = pToView2d(a);
    const V bv = pToView2d(b);
    // A screen length of exactly 2.0 is refused here, while segmentCircle3Intersection still
    // accepts it.
    if ((bv - av).norm() <= 2.0)
      return false;
    Circle c;
    if (!exactTypedCircle(circle, type, false, ExactRadiusRule::AtLeastTwo, c))
      return false;
    Points candidates;
    // The endless line is cut in two steps: this one drops crossings behind a, the loop below
    // those off the segment. With a at (0,0) and b at (10,0) on screen, a crossing at (-3,0) gives
    // -30 and goes, one at (4,0) gives 40 and stays.
    for (const V& p : exactCrossings(exactLine(av, bv), c))
      if (exactAhead(av, bv, p))
        candidates.push_back(p);
    if (candidates.empty())
      return false;
    // Bounds are tested on the drawing, after projecting back. Type 3 must also pass the arc test,
    // because its circle was built whole; the other types keep the full circle.
    for (const V& p : candidates) {
      const V world = unpToView3d(p);
      if (isPointOnSegment(world, a, b) && (type != 3 || isCircleArconBoundedSide(circle, world)))
        out.push_back(world);
    }
    return !out.empty();
  } catch (...) {
    qDebug() << "segmentCircleIntersection"
             << " error! exception!";
    // Crossings already added are dropped, so a failure reads as no crossing rather than as a
    // partial answer.
    out.clear();
    return false;
  }
}

bool VectorMainipulation::circleCircleIntersection(std::vector<Vector3Tpl<double>> first, const int& firstType,
                                                   std::vector<Vector3Tpl<double>> second, const int& secondType,
                                                   std::vector<Vector3Tpl<double>>& out) {
  // `out` is not cleared on the way in: crossings are added behind what the caller already has.
  // Only the exception path below empties it.
  if (exactHasNan(first) || exactHasNan(second) || first.size() < 2 || second.size() < 2)
    return false;
  try {
    Circle a, b;
    if (!exactTypedCircle(first, firstType, false, ExactRadiusRule::AtLeastTwo, a) ||
        !exactTypedCircle(second, secondType, false, ExactRadiusRule::AtLeastTwo, b))
      return false;
    // Circles apart on screen cross nowhere; the kernel need not run.
    if (!CGAL::do_overlap(a.bbox(), b.bbox()))
      return false;
    const Points crossings = exactCrossings(a, b);
    // The kernel crosses full circles, so each type-3 input filters the points by its own arc; a
    // point must pass for both when both are arcs.
    for (const V& p : crossings) {
      const V world = unpToView3d(p);
      if ((firstType == 3 && !isCircleArconBoundedSide(first, world)) ||
          (secondType == 3 && !isCircleArconBoundedSide(second, world)))
        continue;
      out.push_back(world);
    }
    // The answer tells whether the full circles cross, before the arc filter, so true can come
    // with nothing added to `out`.
    return !crossings.empty();
  } catch (...) {
    qDebug() << "circleCircleIntersection"
             << "error! exception";
    out.clear();
    return false;
  }
}

bool VectorMainipulation::circle3CircleIntersection(const std::vector<Vector3Tpl<double>>& arc,
                                                    const std::vector<Vector3Tpl<double>>& circle, const int& type,
                                                    std::vector<Vector3Tpl<double>>& out) {
  // Clearing first means that each refusal below leaves an empty list, which
  // circleArcCircleIntersection relies on when it ignores the return value.
  out.clear();
  if (arc.size() < 3 || circle.size() < 2 || exactHasNan(arc) || exactHasNan(circle))
    return false;
  // Type 3 is not taken for the second curve. Type 6 needs its third point; types 7 and 8 manage
  // with the two checked above.
  if ((type != 6 && type != 7 && type != 8) || (type == 6 && circle.size() < 3))
    return false;
  Circle a, b;
  if (!exactThreePointCircle(arc[0], arc[1], arc[2], true, a) ||
      !exactTypedCircle(circle, type, true, ExactRadiusRule::AboveTwo, b))
    return false;
  // These are crossings with the arc's whole circle; its ends play no part. Callers that care
  // about them filter afterwards, as circleArcCircleIntersection does.
  for (const V& p : exactCrossings(a, b))
    out.push_back(unpToView3d(p));
  return !out.empty();
}

bool VectorMainipulation::circleCircle3Intersection(const std::vector<Vector3Tpl<double>>& first,
                                                    const std::vector<Vector3Tpl<double>>& second,
                                                    std::vector<Vector3Tpl<double>>& out) {
  out.clear();
  if (first.size() < 3 || second.size() < 3 || exactHasNan(first) || exactHasNan(second))
    return false;
  // As above, both arcs count as whole circles, and the helper adds to the list cleared at the
  // top.
  return exactArcCirclesCrossings(first, second, out);
}

bool VectorMainipulation::circleArcCircleIntersection(const std::vector<Vector3Tpl<double>>& arc,
                                                      const std::vector<Vector3Tpl<double>>& circle, const int& type,
                                                      std::vector<Vector3Tpl<double>>& out, const bool& onArc) {
  out.clear();
  if (arc.size() < 3 || circle.size() < 2)
    return false;
  Points crossings;
  circle3CircleIntersection(arc, circle, type, crossings);
  // With `onArc` true the points on the arc stay; with false the opposite set stays, those on the
  // rest of its circle.
  for (const V& p : crossings)
    if (isCircleArconBoundedSide(arc, p) == onArc)
      out.push_back(p);
  return !out.empty();
}

bool VectorMainipulation::circleArcCircleArcIntersection(const std::vector<Vector3Tpl<double>>& first,
                                                         const std::vector<Vector3Tpl<double>>& second,
                                                         std::vector<Vector3Tpl<double>>& out, const bool& onArc) {
  out.clear();
  if (first.size() < 3 || second.size() < 3)
    return false;
  Points crossings;
  circleCircle3Intersection(first, second, crossings);
  // `onArc` chooses the side for the first arc only; a point must lie on the second arc in either
  // case.
  for (const V& p : crossings)
    if (isCircleArconBoundedSide(second, p) && isCircleArconBoundedSide(first, p) == onArc)
      out.push_back(p);
  return !out.empty();
}

bool VectorMainipulation::circleArcCircle3Intersection(const std::vector<Vector3Tpl<double>>& arc,
                                                       const std::vector<Vector3Tpl<double>>& second,
                                                       std::vector<Vector3Tpl<double>>& out, const bool& onArc) {
  if (arc.size() < 3 || second.size() < 3)
    return false;
  // Unlike circleArcCircleArcIntersection, the second list counts as a whole circle, so only `arc`
  // filters. Points are added to `out` without clearing it, so the return value covers earlier
  // entries too.
  Points crossings;
  circleCircle3Intersection(arc, second, crossings);
  for (const V& p : crossings)
    if (isCircleArconBoundedSide(arc, p) == onArc)
      out.push_back(p);
  return !out.empty();
}

bool VectorMainipulation::circleArcRectangleIntersection(const std::vector<Vector3Tpl<double>>& arc,
                                                         const std::vector<Vector3Tpl<double>>& corners,
                                                         std::vector<Vector3Tpl<double>>& out, const bool& onArc) {
  if (arc.size() < 3 || corners.size() < 4)
    return false;
  out.clear();
  const size_t n = corners.size();
  // The modulo closes the ring: with four corners, i = 3 pairs corner 3 with corner 0. The corners
  // must therefore come in order around the outline.
  for (size_t i = 0; i < n; ++i) {
    Points edge;
    segmentCircleArcIntersection(corners[i], corners[(i + 1) % n], arc, edge, onArc);
    out.insert(out.end(), edge.begin(), edge.end());
  }
  return !out.empty();
}

bool VectorMainipulation::segmentCircle3Intersection(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                                     const std::vector<Vector3Tpl<double>>& arc,
                                                     std::vector<Vector3Tpl<double>>& out) {
  // Nothing is cleared on these refusals; segmentCircleArcIntersection passes in a fresh list, so
  // for it they mean no crossings.
  if (arc.size() < 3 || exactHasNan(a) || exactHasNan(b) || exactHasNan(arc))
    return false;
  out.clear();
  const V av = pToView2d(a);
  const V bv = pToView2d(b);
  const double length = (bv - av).norm();
  if (length < 2.0)
    return false;
  Circle c;
  // The circle is whole here, and the loop below bounds only the segment. For a length of 10, a
  // crossing 12 from a and 2 from b fails on the first distance.
  if (!exactThreePointCircle(arc[0], arc[1], arc[2], true, c))
    return false;
  // Strictly between the ends: nearer than the length to both.
  for (const V& p : exactCrossings(exactLine(av, bv), c))
    if ((p - av).norm() < length && (p - bv).norm() < length)
      out.push_back(unpToView3d(p));
  return !out.empty();
}

bool VectorMainipulation::segmentCircleArcIntersection(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                                       const std::vector<Vector3Tpl<double>>& arc,
                                                       std::vector<Vector3Tpl<double>>& out, const bool& onArc) {
  if (arc.size() < 3)
    return false;
  out.clear();
  Points crossings;
  // The return value can be ignored, since the local list stays empty when the call refuses its
  // input.
  segmentCircle3Intersection(a, b, arc, crossings);
  for (const V& p : crossings)
    if (isCircleArconBoundedSide(arc, p) == onArc)
      out.push_back(p);
  return !out.empty();
}

bool VectorMainipulation::polylinesCircleIntersection(std::vector<Vector3Tpl<double>> polyline, const bool& closed,
                                                      std::vector<Vector3Tpl<double>> circle, const int& type,
                                                      std::vector<Vector3Tpl<double>>& out) {
  out.clear();
  if (polyline.size() < 2 || circle.empty())
    return false;
  // The polyline is a copy, so the first point can be repeated to make the closing segment part of
  // the loop.
  if (closed)
    polyline.push_back(polyline.front());
  for (size_t i = 0; i + 1 < polyline.size(); ++i) {
    // The list must be new for each segment: segmentCircleIntersection returns early on NaN
    // without clearing, and a shared list would then add the previous segment's crossings a second
    // time.
    Points segment;
    segmentCircleIntersection(polyline[i], polyline[i + 1], circle, type, segment);
    out.insert(out.end(), segment.begin(), segment.end());
  }
  return !out.empty();
}

bool VectorMainipulation::polylinesCircleArcIntersection(const std::vector<Vector3Tpl<double>>& polyline,
                                                         const std::vector<Vector3Tpl<double>>& arc,
                                                         std::vector<Vector3Tpl<double>>& out, const bool& onArc) {
  if (polyline.size() < 2)
    return false;
  out.clear();
  // There is no closing flag here, so a closed outline must repeat its first point at the end to
  // have its last edge tested.
  for (size_t i = 0; i + 1 < polyline.size(); ++i) {
    Points segment;
    segmentCircleArcIntersection(polyline[i], polyline[i + 1], arc, segment, onArc);
    out.insert(out.end(), segment.begin(), segment.end());
  }
  return !out.empty();
}

bool VectorMainipulation::rayCircleIntersection(const Vector3Tpl<double>& origin, const Vector3Tpl<double>& direction,
                                                const std::vector<Vector3Tpl<double>>& circle, const int& type,
                                                std::vector<Vector3Tpl<double>>& out) {
  // Type 3 is refused because this function does not look at arc ends; rayCircleArcIntersection
  // handles arcs.
  if (circle.empty() || exactHasNan(circle) || (type != 6 && type != 7 && type != 8))
    return false;
  out.clear();
  if (circle.size() < (type == 6 ? 3u : 2u))
    return false;
  const V ov = pToView2d(origin);
  // The through-point is the origin moved by the whole direction vector, so the length of
  // `direction` matters as well as its course.
  const V ev = pToView2d(origin + direction);
  // A ray that is a point on screen has no line.
  if (ov.x == ev.x && ov.y == ev.y)
    return false;
  // The screen length of the direction is the limit of the search. At 100, a crossing 60 from the
  // origin is 40 from the through-point and passes; one at 130 fails.
  const double reach = calcDistance(ov, ev);
  Circle c;
  if (!exactTypedCircle(circle, type, true, ExactRadiusRule::Any, c))
    return false;
  Points ahead;
  for (const V& p : exactCrossings(exactLine(ov, ev), c))
    if (exactAhead(ov, ev, p))
      ahead.push_back(p);
  if (ahead.empty())
    return false;
  for (const V& p : ahead) {
    if (!(calcDistance(p, ov) < reach && calcDistance(p, ev) < reach))
      continue;
    // Projecting back from depth 0 says nothing of the ray's height, so z is taken from the
    // origin.
    V world = unpToView3d(p);
    world.z = origin.z;
    out.push_back(world);
  }
  // True means that the line met the circle ahead of the origin; the reach test may still have
  // dropped each point, so callers must check `out` for entries.
  return true;
}

bool VectorMainipulation::rayCircleArcIntersection(const Vector3Tpl<double>& origin,
                                                   const Vector3Tpl<double>& direction,
                                                   const std::vector<Vector3Tpl<double>>& arc,
                                                   std::vector<Vector3Tpl<double>>& out) {
  if (arc.size() < 3 || exactHasNan(arc))
    return false;
  out.clear();
  const V ov = pToView2d(origin);
  const V ev = pToView2d(origin + direction);
  if (ov.x == ev.x && ov.y == ev.y)
    return false;
  const double reach = calcDistance(ov, ev);
  Point s = exactViewPoint(arc[0]);
  const Point m = exactViewPoint(arc[1]);
  Point e = exactViewPoint(arc[2]);
  if (CGAL::collinear(s, m, e))
    return false;
  // The kernel's arc runs counter-clockwise from its source to its target. From (-1,0) to (1,0)
  // that passes below, missing a middle point at (0,1); swapping the ends makes the arc run
  // through it.
  if (CGAL::orientation(s, m, e) != CGAL::LEFT_TURN)
    std::swap(s, e);
  Points ahead;
  // The arc itself is crossed, not its circle, so no later arc test is needed.
  for (const V& p : exactCrossings(exactLine(ov, ev), CircularArc(s, m, e)))
    if (exactAhead(ov, ev, p))
      ahead.push_back(p);
  if (ahead.empty())
    return false;
  for (const V& p : ahead) {
    // As for circles: on screen between the origin and its through-point.
    if (!(calcDistance(p, ov) < reach && calcDistance(p, ev) < reach))
      continue;
    V world = unpToView3d(p);
    calcPointOnCircleArcSegmentPoint(world, arc);
    out.push_back(world);
  }
  return true;
}

int VectorMainipulation::calcProximityCircleArcNearestPoint(const Vector3Tpl<double>& p,
                                                            const std::vector<Vector3Tpl<double>>& arc,
                                                            Vector3Tpl<double>& out) {
  if (arc.size() < 3 || exactHasNan(p) || exactHasNan(arc))
    return -1;
  // The centre is found from the drawing's own x and y, not from the view, because
  // rayCircleArcIntersection projects its origin itself.
  const Point a(arc[0].x, arc[0].y), b(arc[1].x, arc[1].y), c(arc[2].x, arc[2].y);
  if (CGAL::collinear(a, b, c))
    return -1;
  const Point centre = CGAL::circumcenter(a, b, c);
  const V origin(CGAL::to_double(centre.x()), CGAL::to_double(centre.y()), 0.0);
  Points crossings;
  // The direction runs from the centre to p, so p is the through-point and only crossings between
  // the two count. The empty check is needed because the call can return true without adding a
  // point. A p that projects onto the centre gives no ray, hence -1.
  if (!rayCircleArcIntersection(origin, p - origin, arc, crossings) || crossings.empty())
    return -1;
  // On equal distances the earlier crossing stays, as only a strictly nearer one replaces it.
  // `out` is written on success alone.
  size_t best = 0;
  for (size_t i = 1; i < crossings.size(); ++i)
    if (calcDistance(crossings[i], p) < calcDistance(crossings[best], p))
      best = i;
  out = crossings[best];
  return 0;
}

bool VectorMainipulation::calccCircleCenterPoint(const std::vector<Vector3Tpl<double>>& points, const int& type,
                                                 Vector3Tpl<double>& centre) const {
  if (points.empty() || exactHasNan(points) || !exactKnownType(type))
    return false;
  Point found;
  // The centre does not depend on the order of the points, so no counter-clockwise rule is asked
  // for.
  if (type == 3 || type == 6) {
    Circle circle;
    if (points.size() < 3 || !exactThreePointCircle(points[0], points[1], points[2], false, circle))
      return false;
    found = circle.center();
  } else {
    if (points.size() < 2)
      return false;
    const Point first = exactViewPoint(points[0]);
    const Point second = exactViewPoint(points[1]);
    if (type == 7) {
      found = CGAL::midpoint(first, second);
    } else {
      // The same limit as AtLeastTwo, on the squared distance: exactly 2 still passes.
      if (CGAL::squared_distance(first, second) < 2)
        return false;
      found = first;
    }
  }
  // The centre stays exact until here and is rounded to doubles once. It is the centre of the
  // circle on screen, put back from depth 0.
  centre = unpToView3d(V(CGAL::to_double(found.x()), CGAL::to_double(found.y()), 0.0));
  return true;
}

}  // namespace GraphicsVector
}  // namespace KT
