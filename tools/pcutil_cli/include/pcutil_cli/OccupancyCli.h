// qlx_occupancy: the occupancy image of a PLY scan (Ply2Pgm::buildPGM) with
// the settings of a YAML file under the keys of a project's occupancy
// settings, every key required.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "ql_pc_alg/Ply2Pgm.h"

namespace ql::pcutil_cli {

struct OccupancyOptions {
  std::string ply;
  std::string config;
  std::string out;  // path without extension
  std::string log;
  bool verbose = false;
};

std::string occupancyUsage();
bool parseOccupancyArguments(const std::vector<std::string>& args, OccupancyOptions& options, std::string& error);

// The settings of the mapping: every key must be present and convert to its
// type (map_free_img_thre an integer 0..255). False with *error naming the
// key otherwise. The ground height stays at its default.
bool readOccupancyConfig(const YAML::Node& node, Ply2PgmConfig& config, std::string& error);

// Width, height and cell counts of a P5 PGM; false when it is not one.
struct PgmSummary {
  int width = 0, height = 0;
  std::size_t occupied = 0, free = 0, unobserved = 0;
};
bool summarisePgm(const std::filesystem::path& path, PgmSummary& summary);

// Runs the job: the working folder of buildPGM is a fresh folder inside the
// output's folder, so that its "../" slices land beside the map; the map,
// its YAML and the two slices are made there and renamed into place. Exit
// code 0, 1 (no map, or an output that cannot be written) or 2 (unreadable
// input or settings).
int runOccupancy(const OccupancyOptions& options, std::ostream& out, bool terminal, std::ostream& err);

}  // namespace ql::pcutil_cli
