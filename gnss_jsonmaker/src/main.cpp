// The GNSS options generator: writes inter.json for a GNSS post-processing
// run from nine positional arguments.
#include <iostream>
#include <string>
#include <vector>

#include "GnssJsonmakerMain.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return gnss_jsonmaker::gnssJsonmakerMain(args, std::cerr);
}
