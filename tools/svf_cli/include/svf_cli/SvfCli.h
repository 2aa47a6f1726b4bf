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

// What the command line asks for.
struct SvfOptions {
  std::filesystem::path outFolder{"."};
  std::filesystem::path pluginFolder;  // empty: <program folder>/plugins
  bool save = true;
  std::vector<std::filesystem::path> files;
  std::vector<std::string> commands;  // from the first -KEYWORD on
};

// Reads the command line (before any window-system set-up, so that a bad one
// is told at once): 0, or 64 after the error and the usage on `err`.
int parseSvfArguments(const std::vector<std::string>& args, SvfOptions& options, std::ostream& err);

// Runs the driver (a QApplication must exist): 0 done, 1 a file or plug-in
// that will not load or a command error, 64 an unknown command.
int runSvf(const SvfOptions& options, std::ostream& out, std::ostream& err);

}  // namespace ql::svf_cli
