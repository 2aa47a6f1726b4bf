#include "ql_bendcalc_alg/DesignOutline.h"

#include <algorithm>
#include <cmath>

#include "RoadElements.h"

using ql::bendcalc::makeArcElement;
using ql::bendcalc::makeLineElement;

namespace {

// Two coordinates match when they differ by less than this.
constexpr double kMatch = 0.001;
constexpr std::int32_t kOutlineArc = 7;
constexpr double kOutlineStep = 0.01;

bool same(double a, double b) { return std::fabs(a - b) < kMatch; }

struct Point {
  double x;
  double y;
};

// The element of a piece from `from` to `to`, starting at station s.
roadCurve chainElement(const DesignCruveInPut& piece, Point from, Point to, double s, int turn) {
  if (piece.radius == 0) {
    const double length = std::hypot(to.x - from.x, to.y - from.y);
    return makeLineElement(s, s + length, from.x, from.y, to.x, to.y);
  }
  roadCurve arc = makeArcElement(s, from.x, from.y, to.x, to.y, piece.radius, turn);
  arc.curveType = kOutlineArc;
  arc.integrationStep = kOutlineStep;
  return arc;
}

// One side's chain: from the bottom, then piece by piece from the end
// reached, each appended element restarting the scan of the list.
void buildChain(std::vector<DesignCruveInPut>& pieces, double minY, int side, roadCurvesCalculation& chain) {
  double s = 0;
  Point junction{0, 0};
  const auto onSide = [side](double x) { return side < 0 ? x < 0 : x > 0; };
  // The left side never joins at the axis; the right side asks nothing.
  const auto joinsOnSide = [side](double x) { return side < 0 ? x < -kMatch : true; };
  for (bool appended = true; appended;) {
    appended = false;
    for (auto it = pieces.begin(); it != pieces.end(); ++it) {
      const Point a{it->x1, it->y1};
      const Point b{it->x2, it->y2};
      const bool aJoins = same(a.x, junction.x) && same(a.y, junction.y);
      const bool bJoins = same(b.x, junction.x) && same(b.y, junction.y);
      bool forward = false;
      if (same(a.y, minY) && onSide(a.x))
        forward = true;
      else if (same(b.y, minY) && onSide(b.x))
        forward = false;
      else if (aJoins && joinsOnSide(a.x))
        forward = true;
      else if (bJoins && joinsOnSide(b.x))
        forward = false;
      else
        continue;
      const roadCurve e = chainElement(*it, forward ? a : b, forward ? b : a, s, side < 0 ? -1 : 1);
      chain.addRoadCurves(e);
      s = e.endDK;
      junction = forward ? b : a;
      pieces.erase(it);
      appended = true;
      break;
    }
  }
}

}  // namespace

int analysisDesignCurves(std::vector<DesignCruveInPut> pieces, roadCurvesCalculation& left,
                         roadCurvesCalculation& right, roadCurvesCalculation& base) {
  if (pieces.empty()) return -1;
  double minY = pieces.front().y1;
  for (const DesignCruveInPut& p : pieces) minY = std::min({minY, p.y1, p.y2});

  // The base line: the first straight lying wholly at the lowest level, from
  // its end of larger x (the second end when both x are equal).
  for (auto it = pieces.begin(); it != pieces.end(); ++it) {
    if (it->radius != 0 || !same(it->y1, minY) || !same(it->y2, minY)) continue;
    const bool firstStarts = it->x1 > it->x2;
    const Point start = firstStarts ? Point{it->x1, it->y1} : Point{it->x2, it->y2};
    const Point end = firstStarts ? Point{it->x2, it->y2} : Point{it->x1, it->y1};
    const double length = std::hypot(end.x - start.x, end.y - start.y);
    base.addRoadCurves(makeLineElement(0, length, start.x, start.y, end.x, end.y));
    pieces.erase(it);
    break;
  }

  // An arc across the axis is split at the top of its circle, so that each
  // half belongs to one side.
  for (auto it = pieces.begin(); it != pieces.end(); ++it) {
    const DesignCruveInPut p = *it;
    if (!(p.radius > 0 && std::fabs(p.x1) > kMatch && std::fabs(p.x2) > kMatch && p.x1 * p.x2 < 0)) continue;
    const double chord = std::hypot(p.x2 - p.x1, p.y2 - p.y1);
    const double h = std::asin(chord / (2 * p.radius));
    const double theta = std::atan2(p.y2 - p.y1, p.x2 - p.x1) - M_PI / 2 + h;
    const double top = p.y1 + p.radius * std::sin(theta) + p.radius;
    pieces.erase(it);
    pieces.push_back({p.x1, p.y1, 0, top, p.radius});
    pieces.push_back({p.x2, p.y2, 0, top, p.radius});
    break;
  }

  buildChain(pieces, minY, -1, left);
  buildChain(pieces, minY, +1, right);
  return 0;
}
