// The plain records of a road alignment: horizontal elements, intersection
// points, grade-change points, vertical elements, chainage breaks and drawn
// design pieces. All are value types, zero after default construction, with
// their fields in the order the host's code sets them.
#pragma once

#include <cstdint>
#include <string>

// One horizontal element: a straight, a circular arc or a transition curve.
// Directions are radians measured from +x towards +y; on a straight the
// radius, curvature and turn fields are 0.
struct roadCurve {
  double startDK = 0.0;
  double endDK = 0.0;
  double startX = 0.0;
  double startY = 0.0;
  double endX = 0.0;
  double endY = 0.0;
  double endBearing = 0.0;
  double startRadius = 0.0;  // +infinity for the straight end of a transition
  double endRadius = 0.0;
  double length = 0.0;
  double startBearing = 0.0;
  double startCurvature = 0.0;  // 1 / startRadius, 0 for an infinite radius
  double endCurvature = 0.0;
  // 0 straight, 1 circular arc, 2 entry transition, 3 exit transition,
  // 4 transition between two finite radii, 7 arc of a drawn design outline.
  std::int32_t curveType = 0;
  std::int32_t turnDirection = 0;  // +1 direction increases, -1 decreases
  double integrationStep = 0.0;    // step of the numeric integration
};

// One horizontal intersection point of a designed alignment.
struct JDPoint {
  double jdRef = 0.0;  // carried for the caller
  double radius = 0.0;
  double x = 0.0;
  double y = 0.0;
  double inTransitionLength = 0.0;   // 0: no entry transition
  double outTransitionLength = 0.0;  // 0: no exit transition
  double jdSpareA = 0.0;
  double jdSpareB = 0.0;
  double dk = 0.0;  // read for the first point only
  // 0 start point, 2 end point, anything else an intersection point.
  std::int32_t pointType = 0;
};

// One vertical grade-change point.
struct roadVerticalCurvePoint {
  std::string dk;  // station text
  double elevation = 0.0;
  double radius = 0.0;
  double bpSpareA = 0.0;
  double bpSpareB = 0.0;
  // 0 start or end point without a curve, anything else a grade-change point.
  std::int32_t pointType = 0;
};

// One chainage break: type 1 is a short chain (stations from dkBefore to
// dkAfter do not exist), any other a long chain (stations from dkAfter to
// dkBefore occur twice).
struct BrokenChain {
  std::int32_t chainType = 0;
  double dkBefore = 0.0;
  double dkAfter = 0.0;
};

// One drawn design piece: a straight (radius 0) or a circular arc between
// two points.
struct DesignCruveInPut {
  double x1 = 0.0;
  double y1 = 0.0;
  double x2 = 0.0;
  double y2 = 0.0;
  double radius = 0.0;
};

// One vertical element: a grade line (type 0) or one half of a vertical
// curve (5 entering the vertex, 6 leaving it).
struct roadVerticalCurve {
  std::string startDK;
  std::string endDK;
  double startElevation = 0.0;  // of the governing grade line
  double endElevation = 0.0;
  double length = 0.0;
  double grade = 0.0;   // rise over run
  double radius = 0.0;  // 0 on a grade line
  std::int32_t curveType = 0;
  std::int32_t curveSign = 0;  // +1 sag, -1 crest, 0 on a grade line
};
