// Road designs with a closed-form truth, and the "road" sub-command.
#include "survey_synth/RoadDesign.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include "TextNumbers.h"
#include "ToolCommand.h"
#include "common/FileReplace.h"
#include "common/Utf8Path.h"

namespace ql::survey {

namespace fs = std::filesystem;

namespace {

constexpr double kTwoPi = 2 * M_PI;

// std::fmod keeps the sign of its dividend, so a bearing of -π/2 stays negative there and is
// lifted to 3π/2.
double wrap(double bearing) {
  bearing = std::fmod(bearing, kTwoPi);
  return bearing < 0 ? bearing + kTwoPi : bearing;
}

// Shift p of the arc and tangent offset q of a transition of length ls into
// radius r, from the clothoid's exact end.
void shiftAndOffset(double ls, double r, double* p, double* q) {
  // A zero length must leave here: clothoidLocal would divide 0 by 0 for a2 = r * ls = 0. Without
  // a transition the arc touches the tangent directly, so both values are 0.
  if (ls <= 0) {
    *p = *q = 0;
    return;
  }
  double ex = 0, ey = 0;
  clothoidLocal(ls, r * ls, &ex, &ey);
  // The clothoid turns by ls / 2r over its length. For ls = 80 and r = 400, tau is 0.1, which
  // gives p of about 0.67 and q of about 39.99.
  const double tau = ls / (2 * r);
  *p = ey - r * (1 - std::cos(tau));
  *q = ex - r * std::sin(tau);
}

}  // namespace

// End point of a clothoid of parameter A² = a2 after arc length s, in a frame that starts at the
// origin along +x and bends towards +y. Callers mirror y by the turn sign. a2 must not be 0; s = 0
// gives the origin.
void clothoidLocal(double s, double a2, double* x, double* y) {
  // x = ∫ cos(u²/2A²), y = ∫ sin(u²/2A²) from 0 to s, by their power series
  // in t = s²/2A²: each term is t² / ((2n + 1)(2n + 2)) times the one before
  // it, up to the change of the (4n + 1) and (4n + 3) divisors.
  const double t = s * s / (2 * a2);
  double sx = 0, sy = 0;
  double power = 1;  // t^k / k!
  // One running power serves both series: even k feeds the cosine sum, odd k the sine sum, and the
  // signs repeat every four terms.
  for (int k = 0; k < 60; ++k) {
    const double term = power / (2 * k + 1);
    if (k % 2 == 0)
      sx += (k % 4 == 0 ? 1 : -1) * term;
    else
      sy += (k % 4 == 1 ? 1 : -1) * term;
    power *= t / (k + 1);
    // Stops once the next power is too small to change a double, with 60 terms as the upper limit.
    if (power < 1e-18 * std::max(1.0, std::fabs(sx))) break;
  }
  *x = s * sx;
  *y = s * sy;
}

// Walks the vertices once and lays pieces end to end by developed length: a straight, then the
// entry transition, arc and exit transition of each interior vertex, then a closing straight. It
// needs at least two vertices and a change of direction at each interior one, because the tangent
// formulas divide by sin(alpha).
RoadTruth::RoadTruth(const RoadDesign& design) : design_(design) {
  const auto& v = design.horizontal;
  double px = v.front().x, py = v.front().y;
  double length = 0;
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    const double in = std::atan2(v[i].y - v[i - 1].y, v[i].x - v[i - 1].x);
    const double out = std::atan2(v[i + 1].y - v[i].y, v[i + 1].x - v[i].x);
    // Cross and dot of the two unit directions give the turn without wrapping out - in. From 170°
    // to -170° the plain difference is -340°, while this yields turn +1 and alpha 20°.
    const double cross = std::cos(in) * std::sin(out) - std::sin(in) * std::cos(out);
    const double dot = std::cos(in) * std::cos(out) + std::sin(in) * std::sin(out);
    const int turn = cross >= 0 ? 1 : -1;
    const double alpha = std::fabs(std::atan2(cross, dot));
    const double r = v[i].radius;
    double p1, q1, p2, q2;
    shiftAndOffset(v[i].ls1, r, &p1, &q1);
    shiftAndOffset(v[i].ls2, r, &p2, &q2);
    Tangents t;
    // Unequal transitions shift the arc differently on each side, and the sin(alpha) term balances
    // that; it vanishes when p1 equals p2. At the first curve of "s-curve" (r 400, ls 80 and 100,
    // alpha 45°) it adds about 0.53 to t1 and takes it from t2, so t1 is about 206.5 and the curve
    // starts near x = 393.5.
    t.t1 = (p2 - p1) / std::sin(alpha) + (r + p1) * std::tan(alpha / 2) + q1;
    t.t2 = (p1 - p2) / std::sin(alpha) + (r + p2) * std::tan(alpha / 2) + q2;
    t.ts_x = v[i].x - t.t1 * std::cos(in);
    t.ts_y = v[i].y - t.t1 * std::sin(in);
    t.st_x = v[i].x + t.t2 * std::cos(out);
    t.st_y = v[i].y + t.t2 * std::sin(out);
    tangents_.push_back(t);

    Piece straight;
    straight.start = length;
    straight.length = std::hypot(t.ts_x - px, t.ts_y - py);
    straight.x = px;
    straight.y = py;
    straight.bearing = in;
    pieces_.push_back(straight);
    length += straight.length;
    double bearing = in;
    double sx = t.ts_x, sy = t.ts_y;
    if (v[i].ls1 > 0) {
      pieces_.push_back({2, length, v[i].ls1, sx, sy, in, r, v[i].ls1, turn});
      length += v[i].ls1;
      double ex, ey;
      clothoidLocal(v[i].ls1, r * v[i].ls1, &ex, &ey);
      // Turns the transition's local end into plan coordinates, so that the arc starts where the
      // transition stops.
      sx += ex * std::cos(in) - turn * ey * std::sin(in);
      sy += ex * std::sin(in) + turn * ey * std::cos(in);
      bearing += turn * v[i].ls1 / (2 * r);
    }
    // The transitions use up ls / 2r of the turn each and the arc takes the rest: 400 * (0.7854 -
    // 0.1 - 0.125) is about 224.2 at the first curve of "s-curve". With nothing left over, no arc
    // piece is added.
    const double arc = r * (alpha - v[i].ls1 / (2 * r) - v[i].ls2 / (2 * r));
    if (arc > 0) {
      pieces_.push_back({1, length, arc, sx, sy, bearing, r, 0, turn});
      length += arc;
    }
    if (v[i].ls2 > 0) {
      // Anchored at its far end with the outgoing bearing, because at() measures this kind
      // backwards. The start point and bearing of the other kinds would not fit here.
      pieces_.push_back({3, length, v[i].ls2, t.st_x, t.st_y, out, r, v[i].ls2, turn});
      length += v[i].ls2;
    }
    px = t.st_x;
    py = t.st_y;
  }
  const RoadVertex& last = v.back();
  const RoadVertex& before = v[v.size() - 2];
  Piece closing;
  closing.start = length;
  closing.length = std::hypot(last.x - px, last.y - py);
  closing.x = px;
  closing.y = py;
  closing.bearing = std::atan2(last.y - before.y, last.x - before.x);
  pieces_.push_back(closing);
  total_ = length + closing.length;

  // The profile ends a tangent short of its end point.
  const auto& g = design_.vertical;
  // The end point's station, less the tangent of the last grade change, |i2 - i1| * radius / 2. In
  // "profile" that is 0.02467 * 2500 / 2 = 30.8, so the profile ends near 1919.2.
  profile_end_ = g.size() < 2 ? 0 : g.back().length;
  if (g.size() >= 3) {
    const std::size_t k = g.size() - 2;
    const double i1 = (g[k].elevation - g[k - 1].elevation) / (g[k].length - g[k - 1].length);
    const double i2 = (g[k + 1].elevation - g[k].elevation) / (g[k + 1].length - g[k].length);
    profile_end_ -= std::fabs(i2 - i1) * g[k].radius / 2;
  }
  // The last grade point may lie past the road, as 9999 does in "chains", so the road's own length
  // caps the profile.
  profile_end_ = std::min(profile_end_, total_);
}

// Finds the piece that holds the length and evaluates it in closed form. A length on a joint
// belongs to the later piece. Lengths below 0 or past the end extend the first or the closing
// straight.
RoadPoint RoadTruth::at(double length) const {
  const Piece* piece = &pieces_.back();
  for (const Piece& p : pieces_)
    if (length < p.start + p.length) {
      piece = &p;
      break;
    }
  const Piece& p = *piece;
  const double l = length - p.start;
  RoadPoint r;
  switch (p.kind) {
    case 2: {  // entry transition from its straight end
      double lx, ly;
      clothoidLocal(l, p.radius * p.transition, &lx, &ly);
      r.x = p.x + lx * std::cos(p.bearing) - p.turn * ly * std::sin(p.bearing);
      r.y = p.y + lx * std::sin(p.bearing) + p.turn * ly * std::cos(p.bearing);
      // The bearing grows with the square of the distance and reaches ls / 2r at the far end,
      // where the arc takes over.
      r.bearing = p.bearing + p.turn * l * l / (2 * p.radius * p.transition);
      break;
    }
    case 3: {  // exit transition, measured back from its straight end
      const double back = p.length - l;
      double lx, ly;
      clothoidLocal(back, p.radius * p.transition, &lx, &ly);
      // Going back from the straight end reverses the distance along the bearing, but the curve
      // still lies on the turn side, so only the lx terms change sign against the entry case.
      r.x = p.x - lx * std::cos(p.bearing) - p.turn * ly * std::sin(p.bearing);
      r.y = p.y - lx * std::sin(p.bearing) + p.turn * ly * std::cos(p.bearing);
      r.bearing = p.bearing - p.turn * back * back / (2 * p.radius * p.transition);
      break;
    }
    case 1: {
      // The centre lies one radius to the turn side of the start point, at right angles to the
      // bearing there.
      const double cx = p.x - p.turn * p.radius * std::sin(p.bearing);
      const double cy = p.y + p.turn * p.radius * std::cos(p.bearing);
      r.bearing = p.bearing + p.turn * l / p.radius;
      r.x = cx + p.turn * p.radius * std::sin(r.bearing);
      r.y = cy - p.turn * p.radius * std::cos(r.bearing);
      break;
    }
    default:
      r.x = p.x + l * std::cos(p.bearing);
      r.y = p.y + l * std::sin(p.bearing);
      r.bearing = p.bearing;
  }
  r.bearing = wrap(r.bearing);
  return r;
}

// Returns false outside the profile and leaves *z untouched, which writeRoad uses to keep its NaN.
bool RoadTruth::elevation(double length, double* z) const {
  const auto& g = design_.vertical;
  if (g.size() < 2 || length < g.front().length || length > profile_end_) return false;
  const auto grade = [&](std::size_t k) { return (g[k + 1].elevation - g[k].elevation) / (g[k + 1].length - g[k].length); };
  for (std::size_t k = 1; k + 1 < g.size(); ++k) {
    const double d = grade(k) - grade(k - 1);
    // Half length of the vertical curve. The t > 0 test skips points with no radius or no change
    // of grade, and so keeps a zero radius out of the division below.
    const double t = std::fabs(d) * g[k].radius / 2;
    if (t > 0 && g[k].length - t <= length && length <= g[k].length + t) {
      // Distance from the start of the vertical curve; c² / 2R is the departure from the incoming
      // grade. At 500 in "s-curve" the grades are 0.012 and -0.01, so t = 33 and the elevation is
      // 106 - 33² / 6000 = 105.8185. At c = 2t the value meets the outgoing grade.
      const double c = length - (g[k].length - t);
      *z = g[k].elevation + grade(k - 1) * (length - g[k].length) + (d < 0 ? -1 : 1) * c * c / (2 * g[k].radius);
      return true;
    }
  }
  // Off the vertical curves, takes the last point at or before the length, but stops one short of
  // the end so that k + 1 stays valid.
  std::size_t k = 0;
  while (k + 2 < g.size() && g[k + 1].length <= length) ++k;
  *z = g[k].elevation + grade(k) * (length - g[k].length);
  return true;
}

namespace {

RoadVertex vertex(double x, double y, double r, double ls1, double ls2, int type = 1) {
  return {x, y, r, ls1, ls2, type};
}

// Station text and numeric length come from the same number, so this fits only points whose
// station equals the developed length.
RoadGradePoint grade(double length, double z, double r, int type = 1) {
  std::string text;
  detail::appendFixed(text, length, 3);
  return {text, length, z, r, type};
}

}  // namespace

// Clears *d before looking at the name, so an unknown name returns false with an empty design.
bool roadPreset(const std::string& name, RoadDesign* d) {
  *d = RoadDesign{};
  if (name == "s-curve") {
    // The turn sign alternates from curve to curve, and the transitions are unequal, equal and
    // absent, so both signs and the branches without transitions are exercised.
    d->horizontal = {vertex(0, 0, 0, 0, 0, 0), vertex(600, 0, 400, 80, 100),
                     vertex(1000, 400, 350, 70, 70), vertex(1500, 350, 500, 0, 0),
                     vertex(1900, 700, 300, 60, 90), vertex(2200, 750, 0, 0, 0, 2)};
    d->vertical = {grade(0, 100, 0, 0), grade(500, 106, 3000), grade(1100, 100, 2500), grade(1700, 104, 4000),
                   grade(2400, 103, 0, 0)};
  } else if (name == "chains") {
    d->horizontal = {vertex(0, 0, 0, 0, 0, 0), vertex(900, 100, 450, 90, 60), vertex(1600, -150, 400, 50, 100),
                     vertex(2200, 50, 0, 0, 0, 2)};
    // Both breaks, and the whole range a long chain numbers twice, lie on the
    // first straight: elements after a break carry stations by their length
    // from its start, so a second pass must end on the element it began on.
    d->chains = {{1, 300, 340}, {2, 610, 510}};
    // The grade changes lie before the first break, where a station is the
    // developed length, and the last grade is level, so its end point's
    // station needs no chainage arithmetic: it only has to lie past the end.
    d->vertical = {grade(0, 50, 0, 0), grade(100, 51.5, 2000), grade(250, 50, 3000), grade(9999, 50, 0, 0)};
  } else if (name == "profile") {
    d->horizontal = {vertex(0, 0, 0, 0, 0, 0), vertex(800, 200, 800, 100, 100), vertex(2000, 100, 0, 0, 0, 2)};
    // Crests and sags alternate. The points are far enough apart that their vertical curves do not
    // overlap, which elevation() relies on because it takes the first curve that holds the length:
    // 250 ± 72 ends before 500 ± 68 begins.
    d->vertical = {grade(0, 200, 0, 0), grade(250, 205, 3000), grade(500, 198, 2000),
                   grade(800, 210, 5000), grade(1100, 204, 1500), grade(1400, 212, 4000),
                   grade(1700, 207, 2500), grade(1950, 209, 0, 0)};
  } else {
    return false;
  }
  return true;
}

namespace {

struct RoadRun {
  std::string out_dir;
  std::string preset = "s-curve";
  // Drives only the random test points; the road itself depends on the preset alone.
  unsigned seed = 1;
};

struct RoadDone {
  fs::path folder;
  double length = 0;
  std::size_t rows = 0, points = 0;
};

// An option given last without its value falls through to the "unknown option" error. The preset
// is tried out here, so writeRoad can build it without checking the result.
bool parseRoadArgs(const std::vector<std::string>& args, RoadRun* r, std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--out" && has_value) {
      r->out_dir = args[++i];
    } else if (a == "--preset" && has_value) {
      r->preset = args[++i];
      RoadDesign probe;
      if (!roadPreset(r->preset, &probe)) {
        *error = "unknown preset " + r->preset + " (s-curve, chains, profile)";
        return false;
      }
    } else if (a == "--seed" && has_value) {
      std::vector<double> value;
      // Text that does not parse, or parses to more or less than one number, becomes -1 and meets
      // the same error as a negative, fractional or too large seed. The upper bound keeps the cast
      // to a 32-bit unsigned in range.
      const double seed = detail::parseNumbers(args[++i], &value) && value.size() == 1 ? value[0] : -1;
      if (seed < 0 || seed != std::floor(seed) || seed > 4294967295.0) {
        *error = "--seed needs a whole number";
        return false;
      }
      r->seed = static_cast<unsigned>(seed);
    } else {
      *error = "unknown option " + a;
      return false;
    }
  }
  if (r->out_dir.empty()) {
    *error = "--out is required";
    return false;
  }
  return true;
}

std::string designYaml(const RoadDesign& d) {
  YAML::Emitter e;
  // 17 significant digits bring a double back unchanged, so a reader of the design starts from the
  // same numbers as the truth.
  e.SetDoublePrecision(17);
  e << YAML::BeginMap;
  e << YAML::Key << "chains" << YAML::Value << YAML::BeginSeq;
  for (const RoadChainBreak& c : d.chains)
    e << YAML::Flow << YAML::BeginMap << YAML::Key << "type" << YAML::Value << c.type << YAML::Key << "before"
      << YAML::Value << c.before << YAML::Key << "after" << YAML::Value << c.after << YAML::EndMap;
  e << YAML::EndSeq;
  e << YAML::Key << "horizontal" << YAML::Value << YAML::BeginSeq;
  for (std::size_t i = 0; i < d.horizontal.size(); ++i) {
    const RoadVertex& v = d.horizontal[i];
    e << YAML::Flow << YAML::BeginMap << YAML::Key << "x" << YAML::Value << v.x << YAML::Key << "y" << YAML::Value
      << v.y << YAML::Key << "radius" << YAML::Value << v.radius << YAML::Key << "ls1" << YAML::Value << v.ls1
      << YAML::Key << "ls2" << YAML::Value << v.ls2 << YAML::Key << "type" << YAML::Value << v.type;
    // The start station belongs to the whole road and is written on the first vertex only.
    if (i == 0) e << YAML::Key << "station" << YAML::Value << d.start_station;
    e << YAML::EndMap;
  }
  e << YAML::EndSeq;
  e << YAML::Key << "vertical" << YAML::Value << YAML::BeginSeq;
  for (const RoadGradePoint& g : d.vertical)
    e << YAML::Flow << YAML::BeginMap << YAML::Key << "station" << YAML::Value << YAML::DoubleQuoted << g.station
      << YAML::Key << "elevation" << YAML::Value << g.elevation << YAML::Key << "radius" << YAML::Value << g.radius
      << YAML::Key << "type" << YAML::Value << g.type << YAML::EndMap;
  e << YAML::EndSeq << YAML::EndMap;
  return std::string(e.c_str()) + "\n";
}

void appendRow(std::string& s, std::initializer_list<double> values) {
  bool first = true;
  for (double v : values) {
    if (!first) s += ',';
    first = false;
    if (std::isnan(v)) continue;  // an empty field
    s += detail::shortest(v);
  }
}

bool writeRoad(const RoadRun& r, RoadDone* done, std::string* error) {
  RoadDesign design;
  roadPreset(r.preset, &design);
  const RoadTruth truth(design);
  const fs::path folder = fs::absolute(common::pathFromUtf8(r.out_dir));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    *error = "cannot create " + common::pathToUtf8(folder) + ": " + ec.message();
    return false;
  }
  std::string csv = "kind,length,x,y,bearing,elevation,offset\n";
  // Samples from 0 in steps of 5, which doubles add exactly here. The end of the road gets a row
  // only if its length is a multiple of 5.
  for (double l = 0; l <= truth.length(); l += 5) {
    const RoadPoint p = truth.at(l);
    double z = std::nan("");
    truth.elevation(l, &z);
    csv += "line,";
    appendRow(csv, {l, p.x, p.y, p.bearing, z, std::nan("")});
    csv += '\n';
    ++done->rows;
  }
  // Test points at known developed length and offset, on both sides.
  std::mt19937 rng(r.seed);
  // Keeps the points 30 clear of both ends, which needs a road longer than 60, and at least 2 off
  // the line so that each has a definite side.
  std::uniform_real_distribution<double> along(30, truth.length() - 30), side(2, 15);
  std::string points;
  for (int i = 0; i < 30; ++i) {
    // Each point draws its length first and its offset second; swapping the draws would change the
    // points that a given seed yields.
    const double l = along(rng);
    const double offset = (i % 2 ? 1 : -1) * side(rng);
    const RoadPoint p = truth.at(l);
    // A positive offset lies a quarter turn ahead of the bearing: at bearing 0, an offset of 3
    // adds 3 to y.
    const double x = p.x - offset * std::sin(p.bearing);
    const double y = p.y + offset * std::cos(p.bearing);
    csv += "point,";
    appendRow(csv, {l, x, y, std::nan(""), std::nan(""), offset});
    csv += '\n';
    // Holds the coordinates alone; the matching length and offset go only to the truth table.
    points += detail::shortest(x) + ' ' + detail::shortest(y) + '\n';
    ++done->points;
  }
  std::string geometry = "vertex,j0x,j0y,j1x,j1y,j2x,j2y,radius,ls1,ls2,t1,t2,tsx,tsy,stx,sty\n";
  for (std::size_t i = 0; i < truth.tangents().size(); ++i) {
    const auto& v = design.horizontal;
    const auto& t = truth.tangents()[i];
    geometry += std::to_string(i + 1) + ',';
    // Entry i of tangents() belongs to vertex i + 1, since the first vertex has no curve. There
    // are two fewer entries than vertices, so i + 2 stays in range.
    appendRow(geometry, {v[i].x, v[i].y, v[i + 1].x, v[i + 1].y, v[i + 2].x, v[i + 2].y, v[i + 1].radius,
                         v[i + 1].ls1, v[i + 1].ls2, t.t1, t.t2, t.ts_x, t.ts_y, t.st_x, t.st_y});
    geometry += '\n';
  }
  // A second table with its own header in the same file; its rows start with "piece", those of the
  // first table with a vertex number.
  geometry += "piece,kind,start,length,x,y,bearing,radius,transition,turn\n";
  for (const auto& p : truth.pieces()) {
    geometry += "piece,";
    appendRow(geometry, {double(p.kind), p.start, p.length, p.x, p.y, p.bearing, p.radius, p.transition,
                         double(p.turn)});
    geometry += '\n';
  }
  const std::string yaml = designYaml(design);
  for (const auto& [name, text] : {std::pair<const char*, const std::string&>{"design.yaml", yaml},
                                   {"truth.csv", csv},
                                   {"points.txt", points},
                                   {"geometry.csv", geometry}}) {
    // Stops at the first failure. Files replaced before it stay in place, and the folder and
    // length in *done are not set.
    if (!common::replaceFileContents(folder / name, text, ".part", error)) return false;
  }
  done->folder = folder;
  done->length = truth.length();
  return true;
}

}  // namespace

// Hands parsing, writing and the closing report to the shared runner. The report does not list
// geometry.csv, although it lands in the same folder.
int runRoadCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return detail::runToolCommand<RoadRun, RoadDone>(
      "road", args, out, err, parseRoadArgs, writeRoad, [](const RoadDone& d, std::ostream& o) {
        o << "design: " << common::pathToUtf8(d.folder / "design.yaml") << "\n";
        o << "truth: " << common::pathToUtf8(d.folder / "truth.csv") << "\n";
        o << "points: " << common::pathToUtf8(d.folder / "points.txt") << "\n";
        o << "length: " << d.length << "\n";
        o << "rows: " << d.rows << "\n";
      });
}

}  // namespace ql::survey
