// The road-alignment driver: reads a design file, builds the alignment as
// the host does, and writes a station table, the stations of surveyed points
// and, against a truth file, the deviations.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ql::road_cli {

struct Options {
  std::string design;
  double step = 20;  // metres of developed length between table rows
  std::string points;
  std::string truth;
  double max_error = -1;  // metres; negative: no limit
  std::string out;
};

inline constexpr int kDone = 0;
inline constexpr int kRefused = 1;
inline constexpr int kAboveMaxError = 2;

// False with the reason for a bad command line.
bool parseArguments(const std::vector<std::string>& args, Options* options, std::string* error);
const char* usage();

// Runs the job; returns kDone, kRefused (a design or file refused; the reason
// on `err`) or kAboveMaxError.
int run(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace ql::road_cli
