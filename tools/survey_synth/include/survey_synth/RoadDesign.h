// Road designs with a closed-form truth, for the road-alignment driver:
// intersection points with clothoid transitions and circular arcs, grade
// points with parabolic vertical curves, and chainage breaks. The truth gives
// positions, bearings and elevations by developed length from the start,
// computed without stepping: straights and circles exactly, clothoids from
// their Fresnel series, tangent lengths from each transition's exact shift
// and offset.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ql_survey_synth_export.h"

namespace ql::survey {

struct RoadVertex {
  double x = 0, y = 0;
  double radius = 0;
  double ls1 = 0, ls2 = 0;  // entry and exit transition lengths
  int type = 1;             // 0 start, 1 intersection point, 2 end
};

struct RoadGradePoint {
  std::string station;  // station text
  double length = 0;    // developed length from the start
  double elevation = 0;
  double radius = 0;
  int type = 1;  // 0 start or end, 1 grade change with a vertical curve
};

struct RoadChainBreak {
  int type = 1;  // 1 short chain, 2 long chain
  double before = 0, after = 0;
};

struct RoadDesign {
  double start_station = 0;
  std::vector<RoadChainBreak> chains;
  std::vector<RoadVertex> horizontal;
  std::vector<RoadGradePoint> vertical;
};

// A point of the alignment at a developed length.
struct RoadPoint {
  double x = 0, y = 0;
  double bearing = 0;  // radians in [0, 2π), from +x towards +y
};

// The exact layout of a design.
class QL_SURVEY_SYNTH_EXPORT RoadTruth {
 public:
  explicit RoadTruth(const RoadDesign& design);
  double length() const { return total_; }
  RoadPoint at(double length) const;
  // The elevation at a developed length; false past the last vertical
  // element (the profile stops a tangent short of its end point).
  bool elevation(double length, double* z) const;

  struct Piece {
    int kind = 0;  // 0 straight, 1 arc, 2 entry transition, 3 exit transition
    double start = 0, length = 0;
    double x = 0, y = 0, bearing = 0;  // start point and direction; the end for an exit transition
    double radius = 0;
    double transition = 0;  // the transition's full length
    int turn = 0;
  };
  struct Tangents {
    double t1 = 0, t2 = 0;
    double ts_x = 0, ts_y = 0, st_x = 0, st_y = 0;
  };
  const std::vector<Piece>& pieces() const { return pieces_; }
  const std::vector<Tangents>& tangents() const { return tangents_; }

 private:
  RoadDesign design_;
  std::vector<Piece> pieces_;
  std::vector<Tangents> tangents_;
  double total_ = 0;
  double profile_end_ = 0;
};

// The local end of a clothoid of length s from its straight end, on a
// clothoid of parameter A² = R·Ls: (along the tangent, towards the turn).
QL_SURVEY_SYNTH_EXPORT void clothoidLocal(double s, double a2, double* x, double* y);

// The preset designs: "s-curve", "chains", "profile"; false for another name.
QL_SURVEY_SYNTH_EXPORT bool roadPreset(const std::string& name, RoadDesign* design);

// qlx_survey road --out <folder> [--preset s-curve|chains|profile] [--seed n]:
// writes design.yaml, truth.csv (rows by developed length, and test points
// at known length and offset), points.txt (the test points' x y) and
// geometry.csv (the exact pieces and tangent points).
QL_SURVEY_SYNTH_EXPORT int runRoadCommand(const std::vector<std::string>& args, std::ostream& out,
                                          std::ostream& err);

}  // namespace ql::survey
