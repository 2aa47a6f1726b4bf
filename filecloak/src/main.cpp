// The file scrambler: scrambles or restores the product's files of a folder
// (or the listed files) in place.
#include <iostream>
#include <string>
#include <vector>

#include "FilecloakMain.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return filecloakMain(args, std::cin, std::cout, std::cerr);
}
