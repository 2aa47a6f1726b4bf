/*
 * Turns a command line into one coordinate conversion and runs it over lines of text.
 * parseCoordArguments checks the words and leaves options that were not given as empty optionals;
 * convertPoint fills in their defaults and picks the library call by the operation's name;
 * runCoord reads the whole input before it converts or prints anything. convertPoint does no
 * checks of its own, so the options have to come from a successful parse. The list of names, the
 * option predicates and the dispatch compare the same strings and have to stay in step.
 */
#include "pcutil_cli/CoordCli.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <istream>
#include <ostream>
#include <sstream>

#include "classify_cli/ClassifyCli.h"
#include "EllipsoidTable.h"
#include "driver_support/ProgressDisplay.h"
#include "ql_pc_alg/CustomTrans.h"

namespace ql::pcutil_cli {

namespace {

// The library's ellipsoid table (a header of its own, read here so that the
// one-ellipsoid operations take exactly the rows the compound ones use).
const ql_pc_alg_detail::Ellipsoid& ellipsoidOf(int system) {
  // The table's answer is dereferenced unchecked, so the system has to be one the table knows: the
  // parser lets through 0 to 7, and the -1 that CoordOptions starts with must not get here.
  return *ql_pc_alg_detail::ellipsoidOf(static_cast<coord::GEODETIC_COORD_SYSTEM>(system));
}

// plane2geodetic is listed here and in takesL0Only but not in takesProjection: it accepts the
// seven parameters and a central meridian, while --B0, --FE, --FN or --k0 with it is refused.
bool takesParams(const std::string& op) {
  return op == "seven" || op == "geodetic2plane" || op == "geodetic2planeUTM" || op == "plane2geodetic";
}
bool takesProjection(const std::string& op) {
  return op == "gauss" || op == "utm" || op == "geodetic2plane" || op == "geodetic2planeUTM";
}
bool takesL0Only(const std::string& op) { return op == "gauss-inverse" || op == "plane2geodetic"; }
bool isUtm(const std::string& op) { return op == "utm" || op == "geodetic2planeUTM"; }

}  // namespace

// The parser accepts exactly these names. A name added here also needs a branch in convertPoint,
// whose last return would otherwise run it as plane2geodetic, and a place in the predicates for
// the options it takes.
const std::vector<std::string>& coordOperations() {
  static const std::vector<std::string> ops = {"geodetic2spatial", "spatial2geodetic", "seven",
                                               "gauss", "utm", "gauss-inverse",
                                               "geodetic2plane", "geodetic2planeUTM", "plane2geodetic"};
  return ops;
}

std::string coordUsage() {
  return "usage: qlx_coord --op OPERATION --from N --to N [--params dx,dy,dz,rx,ry,rz,ppm]\n"
         "                 [--L0 deg] [--B0 deg] [--FE m] [--FN m] [--k0 k] [file]\n"
         "Reads \"x y z\" lines (geodetic: longitude, latitude in degrees and height; earth-centred:\n"
         "X, Y, Z; plane: easting, northing, height) from the file or standard input and writes one\n"
         "converted line each on standard output; progress and the summary go to standard error.\n"
         "Systems: 0 XIAN80, 1 WGS84, 2 CGCS2000, 3 BJ54, 4 GRS80, 5 BESSEL, 6 Krass, 7 Intl.\n"
         "  geodetic2spatial, spatial2geodetic, gauss, utm, gauss-inverse: on the --from ellipsoid\n"
         "  seven: the seven-parameter transformation of earth-centred points (--params: metres,\n"
         "         seconds of arc, ppm; default all 0)\n"
         "  geodetic2plane, geodetic2planeUTM: geodetic on --from, through the seven parameters,\n"
         "         to a Gauss (UTM) plane on --to; plane2geodetic: the way back\n"
         "  --L0: central meridian (default -9999: derived from the longitude, or from the zone in\n"
         "        the easting's millions for the inverse); for utm the zone longitude (default: each\n"
         "        point's own longitude). --B0 (default 0), --FE (default 500000), --FN (default 0),\n"
         "        --k0 (default 1, utm 0.9996) for the forward projections.\n"
         "exit codes: 0 done, 2 a line that is not three numbers, 64 bad command line\n";
}

// Stores values while walking the words and checks their combination at the end, so the options
// may come in any order. On false the options may already be partly filled.
bool parseCoordArguments(const std::vector<std::string>& args, CoordOptions& o, std::string& error) {
  using ql::classify_cli::parseDouble;
  using ql::classify_cli::parseInt;
  // Holds option names only; values are stepped over, so two options may have the same value.
  std::vector<std::string> seen;
  bool fromGiven = false, toGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) {
      if (!o.input.empty()) {
        error = "one input file only";
        return false;
      }
      o.input = a;
      continue;
    }
    if (std::find(seen.begin(), seen.end(), a) != seen.end()) {
      error = a + " given twice";
      return false;
    }
    seen.push_back(a);
    static const std::vector<std::string> valued = {"--op", "--from", "--to", "--params", "--L0",
                                                    "--B0", "--FE", "--FN", "--k0"};
    if (std::find(valued.begin(), valued.end(), a) == valued.end()) {
      error = "unknown option " + a;
      return false;
    }
    if (i + 1 >= args.size()) {
      error = a + " needs a value";
      return false;
    }
    const std::string v = args[++i];
    if (a == "--op") {
      const auto& ops = coordOperations();
      if (std::find(ops.begin(), ops.end(), v) == ops.end()) {
        error = "unknown operation \"" + v + "\"";
        return false;
      }
      o.op = v;
    } else if (a == "--from" || a == "--to") {
      int n = -1;
      if (!parseInt(v, n) || n < 0 || n > 7) {
        error = a + " takes a system 0..7 (\"" + v + "\")";
        return false;
      }
      (a == "--from" ? o.from : o.to) = n;
      (a == "--from" ? fromGiven : toGiven) = true;
    } else if (a == "--params") {
      // A list that parses but has the wrong length is refused as well, because convertPoint
      // indexes q[0] to q[6].
      if (!ql::classify_cli::parseDoubleList(v, o.params) || o.params.size() != 7) {
        error = "--params takes seven numbers dx,dy,dz,rx,ry,rz,ppm";
        return false;
      }
      o.paramsGiven = true;
    } else {
      double d = 0;
      if (!parseDouble(v, d)) {
        error = a + " takes a number (\"" + v + "\")";
        return false;
      }
      std::optional<double>& slot = a == "--L0" ? o.L0 : a == "--B0" ? o.B0
                                                     : a == "--FE"   ? o.FE
                                                     : a == "--FN"   ? o.FN
                                                                     : o.k0;
      slot = d;
    }
  }
  // The first rule that fails gives the message. Because the optionals record that an option was
  // given, --FE 500000 with gauss-inverse is refused even though it equals the default.
  if (o.op.empty())
    error = "no --op";
  else if (!fromGiven)
    error = "no --from";
  else if (!toGiven)
    error = "no --to";
  else if (o.paramsGiven && !takesParams(o.op))
    error = "--params does not apply to " + o.op;
  else if (o.L0 && !takesProjection(o.op) && !takesL0Only(o.op))
    error = "--L0 does not apply to " + o.op;
  else if ((o.B0 || o.FE || o.FN || o.k0) && !takesProjection(o.op))
    error = "--B0, --FE, --FN and --k0 do not apply to " + o.op;
  else
    return true;
  return false;
}

coord::Point convertPoint(const CoordOptions& o, const coord::Point& p) {
  const auto& q = o.params;
  const CustomTrans t(q[0], q[1], q[2], q[3], q[4], q[5], q[6], static_cast<coord::GEODETIC_COORD_SYSTEM>(o.from),
                      static_cast<coord::GEODETIC_COORD_SYSTEM>(o.to));
  const ql_pc_alg_detail::Ellipsoid& e = ellipsoidOf(o.from);
  // Without --L0 the UTM operations pass the point's own longitude, 116.2 for a point at 116.2, so
  // points of one input can fall into different zones. The others pass -9999, which asks the
  // library to derive the meridian.
  const double L0 = isUtm(o.op) ? o.L0.value_or(p.x) : o.L0.value_or(-9999.0);
  const double B0 = o.B0.value_or(0.0), FE = o.FE.value_or(500000.0), FN = o.FN.value_or(0.0);
  const double k0 = o.k0.value_or(isUtm(o.op) ? 0.9996 : 1.0);
  // The one-ellipsoid operations are handed the figures of the --from row; the compound ones
  // further down get none, since both systems went into the constructor.
  if (o.op == "geodetic2spatial") return t.geodetic2spatial(p, e.a, e.b);
  if (o.op == "spatial2geodetic") return t.spatial2geodetic(p, e.a, e.f);
  if (o.op == "seven") return t.sevenparameters(p);
  if (o.op == "gauss") return t.gaussPrj_geodetic2plane(p, e.a, e.b, e.f, L0, B0, FE, FN, k0);
  if (o.op == "utm") return t.UTMPrj_geodetic2plane(p, e.a, e.b, e.f, L0, B0, FE, FN, k0);
  if (o.op == "gauss-inverse") return t.gaussInversePrj_plane2geodetic(p, e.a, e.f, L0);
  if (o.op == "geodetic2plane") return t.geodetic2plane(p, L0, B0, FE, FN, k0);
  if (o.op == "geodetic2planeUTM") return t.geodetic2planeUTM(p, L0, B0, FE, FN, k0);
  return t.plane2geodetic(p, L0);
}

std::string shortestText(double value) {
  // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so
  // the result code is not looked at. to_chars writes no terminating zero, hence the string built
  // from the pointer range.
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

int runCoord(const CoordOptions& o, std::istream& in, std::ostream& out, std::ostream& report, std::ostream& err) {
  std::vector<coord::Point> points;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    // Counted before blank lines are skipped, so a message gives the line's real place in the
    // input.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::istringstream fields(line);
    // The fourth slot is there to notice surplus words: "1 2 3 4" brings count to 4 and is
    // refused, where three slots would have let it pass.
    std::string words[4];
    int count = 0;
    while (count < 4 && fields >> words[count]) ++count;
    coord::Point p;
    if (count != 3 || !ql::classify_cli::parseDouble(words[0], p.x) || !ql::classify_cli::parseDouble(words[1], p.y) ||
        !ql::classify_cli::parseDouble(words[2], p.z)) {
      err << "qlx_coord: line " << number << " is not three numbers: \"" << line.substr(0, 80) << "\"\n";
      return 2;
    }
    points.push_back(p);
  }
  // getline stops at the end of the input and on a read error alike; bad() picks out the error, so
  // a partly read input is not converted.
  if (in.bad()) {
    err << "qlx_coord: the input cannot be read\n";
    return 2;
  }
  ql::driver::ProgressDisplay progress(report, false, {{"converting", 1}});
  progress.update(0);
  // 1000 points give a step of 100 and updates at 10 to 90 percent; the end is left to finish().
  // Below ten points the division yields 0, which the modulo cannot take, hence the minimum of 1.
  const std::size_t step = std::max<std::size_t>(1, points.size() / 10);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const coord::Point r = convertPoint(o, points[i]);
    out << shortestText(r.x) << ' ' << shortestText(r.y) << ' ' << shortestText(r.z) << '\n';
    if ((i + 1) % step == 0 && i + 1 < points.size()) progress.update(100.0 * static_cast<double>(i + 1) / static_cast<double>(points.size()));
  }
  // Flushed before the stream is tested, so that a failure to write the last buffered lines is
  // noticed too.
  out.flush();
  progress.finish(true);
  if (!out) {
    err << "qlx_coord: the output cannot be written\n";
    return 1;
  }
  report << "operation: " << o.op << "\nfrom: " << o.from << "\nto: " << o.to << "\npoints: " << points.size() << "\n";
  return 0;
}

}  // namespace ql::pcutil_cli
