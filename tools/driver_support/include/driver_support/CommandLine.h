// The drivers' common command-line handling: --help prints the usage on
// standard output and exits 0; a bad command line gets one line saying what
// is wrong, then the usage, on standard error, and exit code 64 (EX_USAGE).
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace ql::driver {

inline constexpr int kUsageExit = 64;

// True when -h or --help is among the arguments.
bool helpAsked(const std::vector<std::string>& args);

// Writes "<program>: <error>" and the usage to `err`; returns kUsageExit.
int usageError(std::ostream& err, const std::string& program, const std::string& error, const std::string& usage);

// The folder of the running program (/proc/self/exe), empty when unknown.
std::filesystem::path programFolder();

// The file `relative` below the program's share folder (<program folder>/
// share, the same in the build's bin folder and in an installed bin folder);
// empty when it is not there.
std::filesystem::path shareFile(const std::filesystem::path& relative);

// The size in bytes of everything below `folder` (files only, links not
// followed); 0 for a missing folder.
std::uintmax_t folderSize(const std::filesystem::path& folder);
// "1.2 GB", "340 MB", "12 kB", "17 B".
std::string sizeText(std::uintmax_t bytes);
// Makes `out` (with its parents) and in it the first free folder
// "<name>-<n>" (n = 1, 2, ...) into `dir`; two drivers never share one, as an
// existing folder is never taken. False with *error when a folder cannot be
// made.
bool makeNumberedFolder(const std::filesystem::path& out, const std::string& name, std::filesystem::path& dir,
                        std::string& error);
// The path as UTF-8 text, with "  (missing)" after it when it is no file: the
// summaries' output lines.
std::string outputPathText(const std::filesystem::path& path);

}  // namespace ql::driver
