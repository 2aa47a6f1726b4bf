// Ambient occlusion from a shell (tools/qlx_svf.cpp): the host's command-line
// role for the plug-in's "SVF" command. Clouds and meshes are loaded from LAS
// and PLY files, the plug-in from its folder, and each -KEYWORD of the command
// line runs through the command registered under it.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace ql::svf_cli {

const std::string& svfUsage();

// Runs the driver (a QApplication must exist): 0 done, 1 a file or plug-in
// that will not load or a command error, 64 a bad command line.
int runSvf(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ql::svf_cli
