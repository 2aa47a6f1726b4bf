// qlx_coord: the survey coordinate conversions (CustomTrans) over "x y z"
// lines, one converted line each with the shortest decimals that read back
// to the same doubles.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "ql_pc_alg/coord.h"

namespace ql::pcutil_cli {

struct CoordOptions {
  std::string op;
  int from = -1, to = -1;
  std::vector<double> params = {0, 0, 0, 0, 0, 0, 0};  // dx, dy, dz (m), rx, ry, rz (arc seconds), ppm
  bool paramsGiven = false;
  std::optional<double> L0, B0, FE, FN, k0;
  std::string input;  // file, or empty / "-" for standard input
};

const std::vector<std::string>& coordOperations();
std::string coordUsage();
bool parseCoordArguments(const std::vector<std::string>& args, CoordOptions& options, std::string& error);

// One point through the operation with the options' values (defaults filled).
coord::Point convertPoint(const CoordOptions& options, const coord::Point& p);

// The shortest decimal text of a double that reads back to it.
std::string shortestText(double value);

// Parses every line first (a line that is not three numbers: exit 2 naming
// its number; blank lines are skipped), then writes the converted lines to
// `out`; progress and the summary go to `report`.
int runCoord(const CoordOptions& options, std::istream& in, std::ostream& out, std::ostream& report,
             std::ostream& err);

}  // namespace ql::pcutil_cli
