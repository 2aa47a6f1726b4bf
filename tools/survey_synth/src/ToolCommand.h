#pragma once
// The frame of the tool's generating subcommands: parse the arguments (2 on
// a bad one), generate (1 on failure), print what was written and the time
// it took as "key: value" lines (0). Never throws.
#include <chrono>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

namespace ql::survey::detail {

template <typename Options, typename Result, typename Parse, typename Generate, typename Print>
int runToolCommand(const char* name, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   Parse parse, Generate generate, Print print) {
  try {
    Options o;
    std::string error;
    if (!parse(args, &o, &error)) {
      err << name << ": " << error << "\n";
      return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    Result r;
    if (!generate(o, &r, &error)) {
      err << name << ": " << error << "\n";
      return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    print(r, out);
    out << "seconds: " << seconds << "\n";
    return 0;
  } catch (const std::exception& e) {
    err << name << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace ql::survey::detail
