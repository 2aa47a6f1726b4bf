// One road alignment: its horizontal elements, intersection points,
// grade-change points, vertical elements and chainage breaks, built up by
// appending, with the evaluation at a station and the station of a point.
#pragma once

#include <string>
#include <vector>

#include "ql_bendcalc_alg/BrokenChainSet.h"
#include "ql_bendcalc_alg/RoadRecords.h"
#include "ql_bendcalc_alg_export.h"

class QL_BENDCALC_ALG_EXPORT roadCurvesCalculation {
 public:
  void addJDPoint(const JDPoint& point);
  void addBPPoint(const roadVerticalCurvePoint& point);
  void addRoadCurves(const roadCurve& curve);
  std::vector<roadCurve> getRoadCruves() const;
  // Replaces the breaks with those of `chains`.
  void setBrokenChainSet(const BrokenChainSet& chains);

  // Forwarded to the chainage breaks.
  std::string calculateDKfromLength(const std::string& from, double length) const;
  double calculateDKfromLength(double from, double length) const;
  double calculateLengthBetween2DKs(const std::string& from, const std::string& to) const;
  double calculateLengthBetween2DKs(double from, double to) const;

  // Each appends one element; stations are numbers, directions radians and
  // the turn +1 or -1.
  void inputLine(double startDK, double endDK, double startX, double startY, double bearing);
  void inputLineCoor(double startDK, double x1, double y1, double x2, double y2);
  void inputCurve(double startDK, double endDK, double startX, double startY, double radius, int turn,
                  double startBearing);
  void inputInTransitionCurve(double startDK, double endDK, double startX, double startY, double radius,
                              int turn, double startBearing);
  void inputOutTransitionCurve(double startDK, double endDK, double startX, double startY, double radius,
                               int turn, double startBearing);
  void inputIncompleteTransitionCurve(double startDK, double endDK, double startX, double startY,
                                      double startRadius, double endRadius, int turn, double startBearing);
  // The shorter arc of `radius` from (x1, y1) to (x2, y2), its centre on the
  // side of the turn.
  void inputCurveCoor(double startDK, double x1, double y1, double x2, double y2, double radius, int turn);

  // Position, direction (returned, radians) and elevation at a station. A
  // station outside every element gives the last element's end; with no
  // elements the result is -99 and x, y stay as they were. The elevation is
  // left as it was where no vertical element holds the station.
  double calculateCoordinatesAndBearing(const std::string& dk, double& x, double& y, double& elevation) const;
  // Walks forward from station `dk` to the foot of (x, y) on the alignment;
  // returns the signed lateral offset (positive on the side the direction
  // increases towards) and the station found, or -99 with no elements.
  double vdApproachMethod(const std::string& dk, double x, double y, std::string& foundDK) const;
  // The station of the point whose y is the first argument and whose x is the
  // second, searched from the first element's start; "-1" with no elements.
  std::string calculateDKfromCoordinates(double y, double x) const;

  // Lays out the curve at the middle one of three intersection points (the
  // first three while no element exists, else the three newest), the
  // straight leading to it and, when the newest is the end point, the
  // closing straight. Bearings and the deflection are degrees. -1, with
  // nothing changed, for fewer than three points or a first point that is
  // not a start point.
  int convertJDPointsToRoadCurves(double& inBearing, double& outBearing, double& T1, double& T2, double& Lc,
                                  double& deflection, int& turn);
  // Lays out the grade line leading to the middle one of three grade-change
  // points, the two halves of its vertical curve and, when the newest point
  // has type 0, a trailing grade line. -1 for no points or a first point of
  // another type; 0 and nothing done when there is no vertex to lay out.
  int convertBPPointsToVerticalCurves(double& i1, double& i2, double& T, double& E);

  std::vector<roadCurve> roadCurves;
  std::vector<JDPoint> jdPoints;
  std::vector<roadVerticalCurvePoint> bpPoints;
  std::vector<roadVerticalCurve> verticalCurves;
  BrokenChainSet brokenChainSet;
  float approachTolerance = 0.001f;
};
