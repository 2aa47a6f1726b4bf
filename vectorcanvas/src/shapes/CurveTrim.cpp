/*
 * Trims an arc or a circle at its crossings with the other elements. trimArc and trimCircle check
 * the key points and catch exceptions; the step functions gather crossings through curveCrossings,
 * order them by angle and find the two that enclose the pick. The piece to remove is held as three
 * points: one bound, a point at the pick, the other bound. Mode 1 stores them as auxiliary points
 * for the preview, while mode 0 builds the remaining shapes and hands them to the adapter's cache.
 * A result of -1 refuses the pick or the shape; 0 means done, nothing to cut, or a failed search.
 */
#include "CurveTrim.h"

#include "CircleSupport.h"

#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <utility>

namespace KT {
namespace GraphicsVector {
namespace shapes_detail {

// Named so that the units built together keep their own helpers apart.
namespace curve_trim {

using M = VectorMainipulation;

// Crossings of the arc closer than this on screen (pixels) are one.
constexpr double kMergeDistance = 5.0;
// A pick closer than this (pixels) to a crossing or an end is refused.
constexpr double kPickClearance = 10.0;
// Crossings this close (pixels) to the middle of a circle's window centre
// lie at the ends of a diameter.
constexpr double kDiameterDistance = 4.0;

// Projects both points first, so the result depends on the current view. flatDistance is for
// positions that are already in the window.
double windowDistance(const Position& a, const Position& b) {
  const Position wa = M::pToView2d(a), wb = M::pToView2d(b);
  return std::hypot(wa.x - wb.x, wa.y - wb.y);
}

double flatDistance(const Position& a, const Position& b) { return std::hypot(a.x - b.x, a.y - b.y); }

float floatDistance(const Position& a, const Position& b) {
  const float dx = static_cast<float>(a.x) - static_cast<float>(b.x);
  const float dy = static_cast<float>(a.y) - static_cast<float>(b.y);
  const float dz = static_cast<float>(a.z) - static_cast<float>(b.z);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Sorts the points by the angle `angleOf` gives each (ties in any order).
// An angle that is not a number sorts last, so that the order stays a
// strict weak one.
template <typename AngleOf>
void sortByAngle(Positions& points, AngleOf angleOf) {
  // Each angle is computed once and kept beside its point, so the comparisons do not call angleOf
  // again.
  std::vector<std::pair<double, Position>> keyed;
  keyed.reserve(points.size());
  for (const Position& p : points) {
    const double a = angleOf(p);
    keyed.emplace_back(std::isnan(a) ? HUGE_VAL : a, p);
  }
  std::sort(keyed.begin(), keyed.end(),
            [](const std::pair<double, Position>& a, const std::pair<double, Position>& b) { return a.first < b.first; });
  for (size_t i = 0; i < keyed.size(); ++i)
    points[i] = keyed[i].second;
}

// A new complete shape of `type` through the three points.
std::shared_ptr<VectorElement> newArc(VectorElement::Type type, const Position& a, const Position& b,
                                      const Position& c) {
  // May return null, so callers test the result before they use it.
  std::shared_ptr<VectorElement> shape = GraphicsVectorAdapter::instance()->createVectorElement(type);
  if (!shape)
    return shape;
  shape->acceptAppend(a);
  shape->acceptAppend(b);
  shape->acceptAppend(c);
  shape->setCompleteGraphics(true);
  return shape;
}

// Needs three key points, which trimArc has checked. K holds them in space and W in the window:
// pixel limits are tested on W, angles and new points are computed from K.
int trimArcSteps(VectorElement& arc, const Position& pick, int mode) {
  const Positions K = toVector(arc.getKPoints3D());
  Positions W;
  for (const Position& k : K)
    W.push_back(M::pToView2d(k));
  // Cleared before any early return, so that an old preview piece does not outlive a trim that
  // finds nothing.
  arc.clearAuxControlPoint();
  Positions found;
  if (curveCrossings(arc, found) == SearchResult::Failed)
    return 0;
  // One crossing for each run closer than 5 px to the one kept before.
  Positions X;
  // Each crossing is compared with the last one kept, not the last one seen. For crossings at 0, 3
  // and 7 px along a line, 3 is dropped and 7 stays, being 7 px from 0.
  Position lastKept;
  for (const Position& x : found) {
    const Position w = M::pToView2d(x);
    if (!X.empty() && flatDistance(w, lastKept) < kMergeDistance)
      continue;
    X.push_back(x);
    lastKept = w;
  }
  auto nearEnd = [&](const Position& x, double limit) {
    const Position w = M::pToView2d(x);
    return flatDistance(w, W[0]) <= limit || flatDistance(w, W[2]) <= limit;
  };
  // Crossings that only touch the ends divide nothing. A single one may lie up to 5 px from an
  // end, a pair only up to 2 px each.
  if (X.empty() || (X.size() == 1 && nearEnd(X[0], kMergeDistance)) ||
      (X.size() == 2 && nearEnd(X[0], 2.0) && nearEnd(X[1], 2.0)))
    return 0;
  const Position pickW = M::pToView2d(pick);
  for (const Position& x : X)
    if (flatDistance(pickW, M::pToView2d(x)) < kPickClearance)
      return -1;
  if (flatDistance(pickW, W[0]) < kPickClearance || flatDistance(pickW, W[2]) < kPickClearance)
    return -1;

  Position C;
  double r = 0.0;
  M::calcCenterCircle({K[0], K[1], K[2]}, C, r);
  const Positions S = M::createCircularArcPoints(K[0], K[1], K[2], kWindowSamples);
  // Mp is the pick moved radially onto the circle: with centre (0,0), radius 50 and pick (60,80),
  // u is (0.6,0.8) and Mp is (30,40). A pick at the centre has no direction, and the test avoids
  // dividing by zero.
  Position u = pick - C;
  if (u.norm() > 2.220446049250313e-16)
    u = u * (1.0 / u.norm());
  const Position Mp = C + u * r;
  // The angle from the start in the arc's own direction.
  auto angleOf = [&](const Position& x) { return M::calcArcAngle(C, r, {K[0], S[2], x}); };
  sortByAngle(X, angleOf);
  // L runs along the arc: start, crossings by rising angle, end. Neighbours in L bound one piece.
  Positions L;
  L.push_back(K[0]);
  L.insert(L.end(), X.begin(), X.end());
  L.push_back(K[2]);
  const int n = static_cast<int>(L.size());
  const double aPick = angleOf(pick);
  const double aTotal = M::calcArcAngle(C, r, {K[0], K[1], K[2]});
  int k = -1;
  // Finds the first bound beyond the pick, so the pick lies between L[k-1] and L[k]. With
  // crossings at 40 and 90 degrees and the end at 120, a pick at 20 gives k = 1 (first piece), 60
  // gives 2 (inner piece) and 100 gives 3 (last piece). A pick at 130 finds no bound and is
  // refused.
  for (int i = 1; i <= n - 1; ++i) {
    const double a = angleOf(L[static_cast<size_t>(i)]);
    if (aPick < a && a <= aTotal) {
      k = i;
      break;
    }
  }
  if (k < 0)
    return -1;

  // The piece to remove: from its end or crossing through the pick moved
  // onto the circle to the next crossing at least 5 px away.
  Positions R;
  if (k == 1) {
    Position E = L[0];
    for (int i = 0; i < n; ++i)
      if (windowDistance(L[i], K[0]) > kMergeDistance && !M::isPointEqual(L[i], K[2])) {
        E = L[i];
        break;
      }
    R = {K[0], Mp, E};
  } else if (k == n - 1) {
    // The last piece is searched backwards and stored from the arc's end, so R[0] is K[2] here.
    Position E = L[static_cast<size_t>(k - 1)];
    for (int i = n - 1; i >= 0; --i)
      if (windowDistance(L[i], K[2]) > kMergeDistance && !M::isPointEqual(L[i], K[0])) {
        E = L[i];
        break;
      }
    R = {K[2], Mp, E};
  } else {
    // An inner piece must end at a crossing, so both ends of the arc are ruled out. The search may
    // begin at `from` itself, because the distance test skips it.
    const Position& from = L[static_cast<size_t>(k - 1)];
    Position E = L[static_cast<size_t>(k)];
    for (int i = k - 1; i < n; ++i)
      if (windowDistance(L[i], from) > kMergeDistance && !M::isPointEqual(L[i], K[2]) &&
          !M::isPointEqual(L[i], K[0])) {
        E = L[i];
        break;
      }
    R = {from, Mp, E};
  }
  if (mode == 1) {
    arc.appendAuxControlPoint(toPositionList(R));
    return 0;
  }
  if (mode != 0)
    return 0;

  std::vector<Positions> runs;
  // A piece that reaches an end of the arc leaves one run, which is dropped if it has fewer than
  // 20 points. A piece cut from the inside can leave a run on each side, hence the list.
  if (k == 1 || (K[0] - R[0]).norm() < 1e-4 || k == n - 1 || (K[2] - R[2]).norm() < 1e-4) {
    Positions T = arc.createAcrSourceRemoveArc(K, R);
    if (T.size() >= 20)
      runs.push_back(std::move(T));
  } else {
    runs = arc.createAcrSourceRemoveArcList(K, R);
  }
  QList<std::shared_ptr<GraphicsDrawObject>> kept;
  for (const Positions& run : runs) {
    if (run.empty())
      continue;
    // First, middle and last point are enough to rebuild the arc of a run; for 21 points these are
    // 0, 10 and 20. If two of them coincide no arc can be fixed, and the run is skipped.
    const Position& p0 = run.front();
    const Position& p1 = run[run.size() / 2];
    const Position& p2 = run.back();
    if (M::isPointEqual(p0, p1) || M::isPointEqual(p1, p2) || M::isPointEqual(p0, p2))
      continue;
    std::shared_ptr<VectorElement> shape = newArc(static_cast<VectorElement::Type>(arc.getType()), p0, p1, p2);
    if (shape && (p0 - p1).norm() + (p0 - p2).norm() > 0.001)
      kept.append(shape);
  }
  // Called even if no run was kept; the cache then receives an empty list.
  GraphicsVectorAdapter::instance()->assignGraphicsObjectCache(kept);
  return 0;
}

// Unlike an arc, a circle has no ends, so both bounds of the piece must be crossings and the
// search for neighbours wraps round.
int trimCircleSteps(VectorElement& circle, const Position& pick, int mode) {
  const int type = circle.getType();
  const Positions K = toVector(circle.getKPoints3D());
  circle.clearAuxControlPoint();
  Positions X;
  if (curveCrossings(circle, X) == SearchResult::Failed)
    return 0;
  // One crossing cannot bound a piece.
  if (X.size() < 2)
    return 0;
  // Two crossings at the ends of a diameter leave two equal halves.
  auto diametral = [&](const Position& centre) {
    const Position a = M::pToView2d(X[0]), b = M::pToView2d(X[1]);
    const Position middle((a.x + b.x) / 2.0, (a.y + b.y) / 2.0, 0.0);
    return flatDistance(M::pToView2d(centre), middle) < kDiameterDistance;
  };
  // The two key points of this type are the ends of a diameter, so their middle is the centre; for
  // VectorRoundR the first key is the centre itself.
  if (type == VectorElement::VectorRound2 && X.size() == 2 && diametral((K[0] + K[1]) * 0.5))
    return -1;
  if (type == VectorElement::VectorRoundR && (X.size() == 2 || X.size() == 3) && diametral(K[0]))
    return -1;
  const Position pickW = M::pToView2d(pick);
  const Position& listed = type == VectorElement::VectorRound3 ? K[2] : K[1];
  for (const Position& x : X)
    if (flatDistance(pickW, M::pToView2d(x)) < kPickClearance)
      return -1;
  if (flatDistance(pickW, M::pToView2d(K[0])) < kPickClearance || flatDistance(pickW, M::pToView2d(listed)) < kPickClearance)
    return -1;
  Position P = pick;
  Position snapped;
  if (circle.getAdsorbedGraphicsObjectPosition(pick, snapped, nullptr) >= 0)
    P = snapped;
  // The pick is sorted in with the crossings, so its neighbours in the order are the bounds of its
  // piece.
  X.push_back(P);

  const Position axis = drawingAxis(circle);
  Position C;
  double r = 0.0;
  Positions S;
  // Each type gives the centre, the radius and samples S. The angles below start at S[0] and take
  // their direction from S[2].
  switch (type) {
    case VectorElement::VectorRound2:
      C = (K[0] + K[1]) * 0.5;
      r = (K[1] - K[0]).norm() / 2.0;
      S = circle.getCircleSamplePoints(axis, 300, C, K[0]);
      break;
    case VectorElement::VectorRound3:
      M::calcCenterCircle({K[0], K[1], K[2]}, C, r);
      S = M::createCircularArcPoints(K[0], K[1], K[2], kWindowSamples);
      break;
    default: {
      C = K[0];
      r = (K[1] - K[0]).norm();
      // A radius under 0.5 gives a test segment that ends inside the circle.
      Positions hits;
      // The difference of the keys is r long, so the segment starts r * (r + 0.5) behind the
      // centre: 105 for a radius of 10. It ends 5 beyond the centre on the other side and must
      // cross the circle; the hits serve only as this check.
      const Position from = K[0] - (K[1] - K[0]) * (r + 0.5);
      if (!M::segmentCircleIntersection(from, (K[0] + K[1]) * 0.5, K, type, hits) || hits.empty())
        return -1;
      S = circle.getCircleSamplePoints(axis, 300, K[0], K[1]);
      break;
    }
  }
  if (S.size() < 3)
    return -1;
  sortByAngle(X, [&](const Position& x) { return M::calcArcAngle(C, r, {S[0], S[2], x}); });
  int j = -1;
  // Sorting has lost the pick's index, so it is found again by position.
  for (size_t i = 0; i < X.size(); ++i)
    if (floatDistance(X[i], P) < 1e-4f) {
      j = static_cast<int>(i);
      break;
    }
  if (j < 0)
    return -1;
  const int last = static_cast<int>(X.size()) - 1;
  // Indices wrap at both ends. With three crossings and the pick there are four points: j = 0
  // takes 1 and 3, j = 2 takes 1 and 3, j = 3 takes 2 and 0. As there are at least three points,
  // the two bounds are different entries.
  const int before = j > 0 ? j - 1 : 1;
  const int after = j > 0 ? (j == last ? 0 : j + 1) : last;
  const Positions R = {X[static_cast<size_t>(before)], P, X[static_cast<size_t>(after)]};
  if (mode == 1) {
    circle.appendAuxControlPoint(toPositionList(R));
    return 0;
  }
  if (mode != 0)
    return 0;

  // The middle of the remaining arc: from the centre away from the pick's
  // side of the chord, where that ray leaves the circle.
  Position crossing;
  // Tells whether the chord lies between the centre and the pick. If so, A is put outside the
  // circle at 1.15 r, beyond the chord; otherwise 0.85 r already lies on the pick's side.
  const bool hit = M::segmentSegmentIntersection({R[0], R[2]}, {C, P}, crossing);
  Position u = pick - C;
  u.normalize();
  Position A = C + u * (hit ? 1.15 * r : 0.85 * r);
  Position Aprime;
  if (!M::calcLineAxial2DSymmetryPoint({R[0], R[2]}, A, Aprime))
    return -1;
  // The line from A to its mirror image is square to the chord and points away from the pick. With
  // centre (0,0), r = 100, pick (100,0) and chord x = 60, A is (115,0), Aprime (5,0) and B
  // (-495,0), so the ray from the centre leaves the circle at (-100,0).
  Position w = Aprime - A;
  w.normalize();
  const Position B = Aprime + w * (2.0 * r + 300.0);
  Positions ends;
  if (!M::segmentCircleIntersection(C, B, K, type, ends) || ends.empty())
    return -1;
  // The first hit stands in if none is found to lie on the segment from C to B.
  Position Q = ends.front();
  for (const Position& e : ends)
    if (M::isPointOnSegment(e, C, B)) {
      Q = e;
      break;
    }
  // What is left of any circle type is an arc, from one bound through Q to the other.
  std::shared_ptr<VectorElement> arc = newArc(VectorElement::VectorArcLine, R[0], Q, R[2]);
  QList<std::shared_ptr<GraphicsDrawObject>> cache;
  if (arc)
    cache.append(arc);
  GraphicsVectorAdapter::instance()->assignGraphicsObjectCache(cache);
  return 0;
}

}  // namespace curve_trim

// The shape itself is taken out of the list first, since it would meet itself everywhere. The
// lambda picks the intersection routine by the other element's type; types not listed add no
// crossings.
SearchResult curveCrossings(VectorElement& self, Positions& crossings) {
  Candidates others = self.getGraphicsVectorElementS();
  self.removeVectorElement(others, self.getUniqueID());
  const Positions own = toVector(self.getKPoints3D());
  const int ownType = self.getType();
  return gatherCrossings(
      self, others,
      [&](const Positions& points, int type, bool enclosed, Positions& found) {
        switch (type) {
          case VectorElement::VectorArcLine:
          case VectorElement::VectorRound3:
          case VectorElement::VectorRound2:
          case VectorElement::VectorRoundR:
            VectorMainipulation::circleCircleIntersection(own, ownType, points, type, found);
            break;
          case VectorElement::VectorLine:
          case VectorElement::VectorPolyline:
          case VectorElement::VectorRectangle2:
          case VectorElement::VectorRectangle3:
            VectorMainipulation::polylinesCircleIntersection(points, enclosed, own, ownType, found);
            break;
          default:
            break;
        }
      },
      crossings);
}

// The steps index three key points without a check, so fewer are refused here.
int trimArc(VectorElement& arc, const Position& pick, int mode) {
  if (!arc.isCompleteGraphics() || arc.getPoints().size() < 3)
    return -1;
  // The exact kernel may throw; that ends the trim, not the process.
  try {
    return curve_trim::trimArcSteps(arc, pick, mode);
  } catch (...) {
    qDebug() << " error! exception!";
    return 0;
  }
}

int trimCircle(VectorElement& circle, const Position& pick, int mode) {
  // Only VectorRound3 is defined by three points; the steps read two for the other circles.
  const int needed = circle.getType() == VectorElement::VectorRound3 ? 3 : 2;
  if (!circle.isCompleteGraphics() || circle.getPoints().size() < needed)
    return -1;
  try {
    return curve_trim::trimCircleSteps(circle, pick, mode);
  } catch (...) {
    qDebug() << " error! exception!";
    return 0;
  }
}

}  // namespace shapes_detail
}  // namespace GraphicsVector
}  // namespace KT
