#pragma once
// The file scrambler's run: builds the work list from the command-line
// arguments, scrambles (or restores) each file in place with the container
// library's whole-file scramble, reports each file and the count on `out`,
// then waits for one line on `in`. Always returns 0.
#include <iosfwd>
#include <string>
#include <vector>

// `args` are the command-line arguments after the program name, as bytes.
int filecloakMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);
