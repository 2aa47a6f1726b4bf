#pragma once
// The GNSS options generator's run: checks the three input files, takes the
// base position from the base file's header (or from the given latitude,
// longitude and height), writes `<folder>/inter.json` and patches the four
// file paths into it. Returns the exit code: 0 done, -3 an input missing or
// no usable position, 1 inter.json not written or not patched, 64 a bad
// command line.
#include <iosfwd>
#include <string>
#include <vector>

namespace gnss_jsonmaker {

// `args` are the command-line arguments after the program name, as bytes.
int gnssJsonmakerMain(const std::vector<std::string>& args, std::ostream& err);

}  // namespace gnss_jsonmaker
