/*
 * Builds a road alignment from a YAML design and reports on it: figures per vertex, a station
 * table, stations and offsets of given points, and deviations from a truth file. parseArguments
 * fills an Options, and run then builds the Alignment before anything else, because the later
 * steps all query it. Places along the road travel as station text: a developed length from the
 * start becomes a station, and evaluate turns the station into coordinates, bearing and elevation.
 * Unusable input is thrown as Refused from whatever depth finds it, and run turns it into a
 * message and an exit code. The table is written before the points and the truth file are read, so
 * a refusal there leaves the new table in place.
 */
#include "road_cli/RoadCli.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/FileReplace.h"
#include "common/Utf8Path.h"
#include "ql_bendcalc_alg/roadCurvesCalculation.h"

namespace ql::road_cli {

namespace {

constexpr double kTwoPi = 2 * M_PI;

// A design file or a point the job cannot take, with the reason.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Accepts the text only if all of it is one finite number. from_chars ignores the locale and takes
// no leading plus, so that sign is stepped over first: "+5" gives 5. "5 m" fails because parsing
// stops before the end, and "inf" and "nan" parse but fail isfinite. After a false return *value
// may already have been overwritten.
bool readNumber(const std::string& text, double* value) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  const auto r = std::from_chars(b, e, *value);
  return r.ec == std::errc() && r.ptr == e && std::isfinite(*value);
}

// The shortest text that reads back as the same double, whatever the locale. Small values come out
// with an exponent: 1e-9 is printed as 1e-09, which the tests look for.
std::string number(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string fixed(double v, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// fmod keeps the sign of its first argument, so a negative bearing stays negative and needs one
// more turn: -π/2 becomes 3π/2.
double wrap(double bearing) {
  bearing = std::fmod(bearing, kTwoPi);
  return bearing < 0 ? bearing + kTwoPi : bearing;
}

// The smallest angle between two directions.
double angleBetween(double a, double b) {
  // Wrapping the difference first handles directions on either side of zero: for 0.1 and 6.2 the
  // difference -6.1 wraps to about 0.183, and the smaller of that and the rest of the circle is
  // taken.
  const double d = wrap(a - b);
  return std::min(d, kTwoPi - d);
}

// Reads one number of a list entry; `where` names the entry in the message. The fallback serves an
// absent optional key only: a key that is present but unreadable is refused even when it is
// optional.
double field(const YAML::Node& entry, const std::string& where, const char* key, bool required,
             double fallback = 0) {
  const YAML::Node n = entry[key];
  if (!n) {
    if (required) throw Refused(where + ": no \"" + key + "\"");
    return fallback;
  }
  double v = 0;
  // A key written without a value is a null node, which counts as present, so it is refused here
  // and does not become the fallback.
  if (!n.IsScalar() || !readNumber(n.Scalar(), &v))
    throw Refused(where + ": \"" + key + "\" is not a number");
  return v;
}

int wholeField(const YAML::Node& entry, const std::string& where, const char* key) {
  const double v = field(entry, where, key, true);
  // The bound of 1e9 keeps the cast below within the range of a 32-bit int. 2.0 passes as 2, while
  // 2.5 is refused rather than cut off.
  if (v != std::floor(v) || std::fabs(v) > 1e9) throw Refused(where + ": \"" + key + "\" is not a whole number");
  return static_cast<int>(v);
}

// An absent optional list comes back as an empty sequence, so callers can loop over the result
// without a test of their own.
YAML::Node sequence(const YAML::Node& root, const char* key, bool required) {
  const YAML::Node n = root[key];
  if (!n) {
    if (required) throw Refused(std::string("no \"") + key + "\" list");
    return YAML::Node(YAML::NodeType::Sequence);
  }
  if (!n.IsSequence()) throw Refused(std::string("\"") + key + "\" is not a list");
  return n;
}

void printVertex(std::ostream& out, std::size_t k, double in, double outBearing, double t1, double t2, double lc,
                 double deflection, int turn) {
  out << "vertex " << k << ": in-bearing " << number(in) << " out-bearing " << number(outBearing) << " deflection "
      << number(deflection) << " turn " << turn << " T1 " << number(t1) << " T2 " << number(t2) << " Lc "
      << number(lc) << "\n";
}

// The alignment of a design file, built as the host builds it: the breaks,
// then each intersection point with a conversion from the third on, then the
// grade points likewise.
struct Alignment {
  roadCurvesCalculation road;
  std::string start;  // the first station, as the library writes it
  double length = 0;  // developed length
};

// Throws Refused at the first entry it cannot use. Vertex lines go to `out` as soon as they are
// computed, so a design refused at a later point has already printed its earlier vertices.
Alignment buildAlignment(const std::string& path, std::ostream& out) {
  YAML::Node root;
  try {
    // BadFile derives from YAML::Exception, so its handler has to stand first; otherwise an
    // unreadable path would be reported as bad YAML.
    root = YAML::LoadFile(path);
  } catch (const YAML::BadFile&) {
    throw Refused("cannot read the design file " + path);
  } catch (const YAML::Exception& e) {
    throw Refused("the design file " + path + " is not YAML: " + e.msg);
  }
  if (!root.IsMap()) throw Refused("the design file " + path + " holds no design (a map with \"horizontal\")");
  Alignment a;
  BrokenChainSet chains;
  const YAML::Node chainList = sequence(root, "chains", false);
  for (std::size_t i = 0; i < chainList.size(); ++i) {
    const std::string where = "chain " + std::to_string(i + 1);
    // The values are type, station before and station after the break. The tests' examples are {1,
    // 300, 340} for a short chain and {2, 610, 510} for a long one.
    chains.addChain({wholeField(chainList[i], where, "type"), field(chainList[i], where, "before", true),
                     field(chainList[i], where, "after", true)});
  }
  // The breaks must be in place before the start station, the grade stations or any later length
  // is converted, since they change how stations and developed lengths correspond.
  a.road.setBrokenChainSet(chains);

  const YAML::Node horizontal = sequence(root, "horizontal", true);
  if (horizontal.size() < 3) throw Refused("\"horizontal\" needs at least three points (start, vertex, end)");
  for (std::size_t i = 0; i < horizontal.size(); ++i) {
    const std::string where = "horizontal point " + std::to_string(i + 1);
    JDPoint p;
    p.x = field(horizontal[i], where, "x", true);
    p.y = field(horizontal[i], where, "y", true);
    // Radius and transition lengths default to 0, so start and end points can leave them out.
    p.radius = field(horizontal[i], where, "radius", false);
    p.inTransitionLength = field(horizontal[i], where, "ls1", false);
    p.outTransitionLength = field(horizontal[i], where, "ls2", false);
    p.pointType = wholeField(horizontal[i], where, "type");
    // The first point alone carries a station; those further along are derived from it and the
    // developed length.
    if (i == 0) p.dk = field(horizontal[i], where, "station", true);
    a.road.addJDPoint(p);
    // A conversion needs a vertex with a neighbour on both sides. Four points therefore convert at
    // i = 2 and i = 3, printed as vertices 1 and 2.
    if (i < 2) continue;
    double in = 0, outBearing = 0, t1 = 0, t2 = 0, lc = 0, deflection = 0;
    int turn = 0;
    if (a.road.convertJDPointsToRoadCurves(in, outBearing, t1, t2, lc, deflection, turn) != 0)
      throw Refused("horizontal point 1: the first point must be a start point (type 0), not type " +
                    std::to_string(a.road.jdPoints.front().pointType));
    printVertex(out, i - 1, in, outBearing, t1, t2, lc, deflection, turn);
  }
  // Converting a length of 0 gives the start in the library's own notation. The text is the origin
  // for later length conversions, so it is made once and kept.
  a.start = a.road.calculateDKfromLength(fixed(a.road.jdPoints.front().dk, 6), 0);
  // Summed after the loop, when the last conversion has added its curves.
  for (const roadCurve& c : a.road.roadCurves) a.length += c.length;

  const YAML::Node vertical = sequence(root, "vertical", false);
  for (std::size_t i = 0; i < vertical.size(); ++i) {
    const std::string where = "vertical point " + std::to_string(i + 1);
    roadVerticalCurvePoint p;
    const YAML::Node station = vertical[i]["station"];
    // The station is kept as text and not read as a number, because a leading zero marks the
    // second pass of a long chain, as in 0520 against 520, and a double would lose it.
    if (!station || !station.IsScalar()) throw Refused(where + ": no \"station\"");
    p.dk = station.Scalar();
    try {
      // Called for its exception alone; the length from a station to itself is thrown away. A text
      // such as "abc" is thus refused here, where the point's number is still known for the
      // message.
      a.road.calculateLengthBetween2DKs(p.dk, p.dk);  // the library's own reading of the text
    } catch (const std::exception&) {
      throw Refused(where + ": the station \"" + p.dk + "\" is not a number");
    }
    p.elevation = field(vertical[i], where, "elevation", true);
    p.radius = field(vertical[i], where, "radius", false);
    p.pointType = wholeField(vertical[i], where, "type");
    a.road.addBPPoint(p);
    if (i < 2) continue;
    double i1 = 0, i2 = 0, t = 0, e = 0;
    if (a.road.convertBPPointsToVerticalCurves(i1, i2, t, e) != 0)
      throw Refused("vertical point 1: the first grade point must be of type 0, not type " +
                    std::to_string(a.road.bpPoints.front().pointType));
    out << "grade vertex " << i - 1 << ": i1 " << number(i1) << " i2 " << number(i2) << " T " << number(t) << " E "
        << number(e) << "\n";
  }
  return a;
}

struct Evaluation {
  double x = 0, y = 0, bearing = 0;
  // NaN stands for no elevation: the table then leaves the cell empty and the truth comparison
  // skips the row.
  double z = std::nan("");
};

Evaluation evaluate(const Alignment& a, const std::string& station) {
  Evaluation e;
  e.bearing = wrap(a.road.calculateCoordinatesAndBearing(station, e.x, e.y, e.z));
  return e;
}

// The station and offset of a point. The library's walk only moves forward
// and stops at its first step past the foot, which for a point outside a
// curve lands behind it by up to |offset| times the step over the radius; so
// while the station found lies past the foot, the walk starts again from
// behind it, by twice the distance it overshot, and the overshoot shrinks by
// that ratio each time.
double stationOf(const Alignment& a, double x, double y, std::string* station) {
  *station = a.road.calculateDKfromCoordinates(y, x);
  // Twelve rounds are the upper limit, so a point whose station does not settle still ends the
  // loop. The first guess above takes y before x, unlike the walks below.
  for (int i = 0; i < 12; ++i) {
    const Evaluation e = evaluate(a, *station);
    // The distance from the station found to the point, measured along the road's direction;
    // negative means the station lies past the foot. At bearing 0, with the station at x = 100 and
    // the point at x = 99.5, it is -0.5.
    const double along = (x - e.x) * std::cos(e.bearing) + (y - e.y) * std::sin(e.bearing);
    // An overshoot below 0.1 mm is accepted, as is a station that lies short of the foot, since
    // the final walk goes forward from there.
    if (along > -1e-4) break;
    // Steps back twice the overshoot plus 1 mm: an overshoot of 0.5 m at length 300 restarts from
    // 298.999. The lower limit of 0 keeps the restart from falling before the road's beginning.
    const double from = std::max(0.0, a.road.calculateLengthBetween2DKs(a.start, *station) + 2 * along - 1e-3);
    a.road.vdApproachMethod(a.road.calculateDKfromLength(a.start, from), x, y, *station);
  }
  std::string found;
  // Station and offset are both taken from this last walk, so they belong together. The result
  // goes into its own string so that the walk does not write over the station it starts from.
  const double offset = a.road.vdApproachMethod(*station, x, y, found);
  *station = found;
  return offset;
}

// Running maximum and sum of squares, so no row has to be stored. add expects an absolute value,
// since max starts at 0; after 3 and 4, max is 4 and rms is the root of 12.5. With nothing added,
// rms is 0 and not a division by zero.
struct Deviation {
  double max = 0, squares = 0;
  std::size_t count = 0;
  void add(double d) {
    max = std::max(max, d);
    squares += d * d;
    ++count;
  }
  double rms() const { return count ? std::sqrt(squares / count) : 0; }
};

std::vector<std::string> splitCsv(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream s(line);
  std::string item;
  while (std::getline(s, item, ',')) f.push_back(item);
  // getline gives no item after a final comma, so the empty last field is added by hand: "a,b,"
  // yields three fields.
  if (!line.empty() && line.back() == ',') f.push_back("");
  return f;
}

// The truth file's rows: "line,length,x,y,bearing,elevation," at developed
// lengths and "point,length,x,y,,,offset" for test points.
int compareWithTruth(const Alignment& a, const Options& o, std::ostream& out, std::ostream& err) {
  std::ifstream in(common::pathFromUtf8(o.truth));
  if (!in) throw Refused("cannot read the truth file " + o.truth);
  Deviation position, bearing, elevation, station, offset;
  std::string line;
  std::size_t lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // Without this a file with Windows line ends would carry the carriage return into its last
    // field, and the number there would be refused.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lineNo == 1 || line.empty()) continue;
    const std::vector<std::string> f = splitCsv(line);
    double v[6] = {0, 0, 0, 0, 0, 0};
    // Field 0 is the row kind, so field i lands in v[i - 1]: v[0] is the length, v[1] and v[2] are
    // x and y, v[3] the bearing, v[4] the elevation and v[5] the offset.
    const auto need = [&](std::size_t i) {
      if (i >= f.size() || !readNumber(f[i], &v[i - 1]))
        throw Refused("truth file line " + std::to_string(lineNo) + ": field " + std::to_string(i + 1) +
                      " is not a number");
    };
    if (f.empty() || (f[0] != "line" && f[0] != "point"))
      throw Refused("truth file line " + std::to_string(lineNo) + ": not a line or point row");
    need(1), need(2), need(3);
    if (f[0] == "line") {
      need(4);
      const Evaluation e = evaluate(a, a.road.calculateDKfromLength(a.start, v[0]));
      position.add(std::hypot(e.x - v[1], e.y - v[2]));
      bearing.add(angleBetween(e.bearing, v[3]));
      if (f.size() > 5 && !f[5].empty()) {
        need(5);
        // An elevation in the file is left out of the figures when the design yields none, so the
        // count printed for elevation can be lower than the one for position.
        if (!std::isnan(e.z)) elevation.add(std::fabs(e.z - v[4]));
      }
    } else {
      need(6);
      std::string s;
      const double off = stationOf(a, v[1], v[2], &s);
      // Compared as developed lengths, because on a long chain the same station number occurs
      // twice and the difference of two numbers would not show the wrong pass.
      station.add(std::fabs(a.road.calculateLengthBetween2DKs(a.start, s) - v[0]));
      // The offsets are compared with their signs, so a point placed on the wrong side, 3 against
      // -3, deviates by 6.
      offset.add(std::fabs(off - v[5]));
    }
  }
  const auto print = [&](const char* name, const Deviation& d, const char* unit) {
    out << name << ": max " << number(d.max) << " " << unit << ", rms " << number(d.rms()) << " " << unit << " ("
        << d.count << ")\n";
  };
  print("position deviation", position, "m");
  print("bearing deviation", bearing, "rad");
  print("elevation deviation", elevation, "m");
  print("point station deviation", station, "m");
  print("point offset deviation", offset, "m");
  // 0 is a real limit; a negative value means none was given. The bearing is left out of the list
  // below because it is in radians and the limit is in metres.
  if (o.max_error >= 0) {
    std::string above;
    for (const auto& [name, d] : {std::pair<const char*, const Deviation&>{"position", position},
                                  {"elevation", elevation},
                                  {"point station", station},
                                  {"point offset", offset}})
      if (d.max > o.max_error) above += std::string(above.empty() ? "" : ", ") + name + " " + number(d.max);
    if (!above.empty()) {
      err << "qlx_road: deviations above " << number(o.max_error) << " m: " << above << "\n";
      return kAboveMaxError;
    }
  }
  return kDone;
}

}  // namespace

const char* usage() {
  return "usage: qlx_road <design.yaml> [--step m] [--points file] [--truth truth.csv] [--max-error m]\n"
         "                [--out table.csv]\n"
         "  prints each vertex's figures, writes the station table (station,x,y,bearing,elevation; bearing in\n"
         "  degrees) at every --step of developed length (default 20 m) to --out, the station and offset of each\n"
         "  point of --points (x y per line) and, with --truth, the largest and RMS deviations; exit 0 done,\n"
         "  1 a design or file refused, 2 a deviation above --max-error, 64 a bad command line\n";
}

// Fills *o while it reads, so after a false return some fields may be set. A repeated option
// overwrites its earlier value, whereas a second design file is an error.
bool parseArguments(const std::vector<std::string>& args, Options* o, std::string* error) {
  // Reads the argument after option i and moves i onto it, so that the loop does not take the
  // number for a design file. "--step 0" is refused, while "--max-error 0" is allowed.
  const auto value = [&](std::size_t& i, double* v, bool positive) {
    if (i + 1 >= args.size() || !readNumber(args[i + 1], v) || (positive ? *v <= 0 : *v < 0)) {
      *error = args[i] + (positive ? " needs a positive number" : " needs a number of at least 0");
      return false;
    }
    ++i;
    return true;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--step") {
      if (!value(i, &o->step, true)) return false;
    } else if (a == "--max-error") {
      if (!value(i, &o->max_error, false)) return false;
    } else if (a == "--points" || a == "--truth" || a == "--out") {
      if (i + 1 >= args.size()) {
        *error = a + " needs a file";
        return false;
      }
      (a == "--points" ? o->points : a == "--truth" ? o->truth
                                                    : o->out) = args[++i];
    } else if (a.rfind("--", 0) == 0) {
      *error = "unknown option " + a;
      return false;
    } else if (o->design.empty()) {
      o->design = a;
    } else {
      *error = "more than one design file";
      return false;
    }
  }
  if (o->design.empty()) {
    *error = "no design file";
    return false;
  }
  return true;
}

int run(const Options& o, std::ostream& out, std::ostream& err) {
  try {
    const Alignment a = buildAlignment(o.design, out);
    out << "length: " << number(a.length) << " m developed, stations " << a.start << " to "
        << a.road.calculateDKfromLength(a.start, a.length) << "\n";
    if (!o.out.empty()) {
      std::string table = "station,x,y,bearing,elevation\n";
      std::size_t rows = 0;
      for (std::size_t k = 0;; ++k) {
        // Multiplying k by the step avoids the drift of repeated addition, and the minimum puts
        // the last row exactly at the end: a length of 50 with step 20 gives rows at 0, 20, 40 and
        // 50.
        const double l = std::min(k * o.step, a.length);
        const std::string station = a.road.calculateDKfromLength(a.start, l);
        const Evaluation e = evaluate(a, station);
        table += station + ',' + fixed(e.x, 4) + ',' + fixed(e.y, 4) + ',' + fixed(e.bearing * 180 / M_PI, 7) + ',' +
                 (std::isnan(e.z) ? std::string() : fixed(e.z, 5)) + '\n';
        ++rows;
        if (l >= a.length) break;
      }
      std::string error;
      // The whole table is built in memory first, so an error while evaluating a row leaves any
      // existing file untouched.
      if (!common::replaceFileContents(common::pathFromUtf8(o.out), table, ".part", &error))
        throw Refused("cannot write the table: " + error);
      out << "table: " << o.out << " (" << rows << " rows)\n";
    }
    if (!o.points.empty()) {
      std::ifstream in(common::pathFromUtf8(o.points));
      if (!in) throw Refused("cannot read the points file " + o.points);
      std::string line;
      for (std::size_t n = 1; std::getline(in, line); ++n) {
        std::istringstream s(line);
        // The classic locale makes the dot the decimal sign whatever the program's global locale
        // is.
        s.imbue(std::locale::classic());
        double x = 0, y = 0;
        // Blank lines give no point but still advance n, so the number printed with a point is its
        // line in the file.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (!(s >> x >> y)) throw Refused("points file line " + std::to_string(n) + ": not \"x y\"");
        std::string station;
        const double offset = stationOf(a, x, y, &station);
        out << "point " << n << ": station " << station << " offset " << fixed(offset, 4) << "\n";
      }
    }
    if (!o.truth.empty()) return compareWithTruth(a, o, out, err);
    return kDone;
  } catch (const Refused& e) {
    err << "qlx_road: " << e.what() << "\n";
    return kRefused;
  } catch (const std::exception& e) {
    // The library's station conversions throw on texts they cannot read.
    err << "qlx_road: " << e.what() << "\n";
    return kRefused;
  }
}

}  // namespace ql::road_cli
