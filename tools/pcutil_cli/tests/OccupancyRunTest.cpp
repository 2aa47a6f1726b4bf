// qlx_occupancy end to end on the labelled rooms scan of the fixture: the
// map against pnmfile and an independent numpy rebuild, its YAML through
// python3-yaml, nothing written outside the output folder; and the settings
// file's failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ql_test/PythonOracle.h"
#include "ql_test/RunCommand.h"

namespace {

namespace fs = std::filesystem;

// An unset variable gives an empty path, since building a path from a null pointer is undefined.
// Joined paths then turn relative, such as "rooms/labelled.ply".
fs::path envPath(const char* name) {
  const char* v = std::getenv(name);
  return v ? fs::path(v) : fs::path();
}

// One key per line, each ended by a newline. The failure cases cut this text up by key name and
// rely on margin standing directly before occ_threshold_size and on map_free_img_thre being last.
const char* const kRoomsConfig =
    "resolution: 0.05\nvoxel_size: 0.01\nscanner_height: 1.5\nscanner_tolerance: 0.1\nlidar_height: 1.0\n"
    "lidar_tolerance: 0.3\nradius_filter_size_0: 0.1\nradius_filter_threshold_0: 7\nradius_filter_size_1: 0.4\n"
    "radius_filter_threshold_1: 40\nmargin: 2.0\nocc_threshold_size: 1\ncvSize: 7\nmap_free_img_thre: 80\n";

// Walks the whole tree, so folders are listed as well as files: "maps" appears beside
// "maps/rooms.pgm". The iterator throws when dir does not exist.
std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(e.path(), dir).string());
  return names;
}

TEST(OccupancyRun, RoomsMapMatchesTheRebuildAndStaysInItsFolder) {
  ql_test::PythonOracle dir;
  const fs::path ply = envPath("QL_CLASSIFY_SCENES_DIR") / "rooms" / "labelled.ply";
  // The temporary stream closes at the end of the statement, so the settings are on disk before
  // the command starts.
  std::ofstream(dir.path("config.yaml")) << kRoomsConfig;
  fs::create_directories(dir.path("maps"));
  fs::create_directories(dir.path("cwd"));
  // The output is given relative to the command's working folder, so "../maps/rooms" from cwd has
  // to land in maps. A file wrongly placed in the working folder shows up in cwd, which must stay
  // empty.
  const ql_test::CommandResult r =
      ql_test::runCommand({(envPath("QLX_BIN_DIR") / "qlx_occupancy").string(), "--ply", ply.string(), "--config",
                           dir.path("config.yaml").string(), "--out", "../maps/rooms"},
                          dir.path("cwd"));
  std::printf("%s", r.out.c_str());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  int width = 0, height = 0;
  double ox = 0, oy = 0;
  unsigned long occupied = 0, free = 0;
  // Other output may come before the summary, so the scan starts at its first key; the position
  // must be valid before it is added to the pointer.
  const std::size_t at = r.out.find("width: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, "width: %d\nheight: %d\norigin: %lf, %lf\noccupied: %lu\nfree: %lu", &width,
                        &height, &ox, &oy, &occupied, &free),
            6)
      << r.out;
  EXPECT_NE(r.out.find("progress: 100 %"), std::string::npos);

  // Only the map, its YAML and the two slices, all in the output folder.
  EXPECT_EQ(namesIn(dir.path("maps")),
            (std::set<std::string>{"rooms.pgm", "rooms.yaml", "scan_cloud.ply", "ground_cloud.ply"}));
  EXPECT_TRUE(namesIn(dir.path("cwd")).empty());
  EXPECT_EQ(namesIn(dir.path("")), (std::set<std::string>{"config.yaml", "maps", "cwd", "maps/rooms.pgm", "maps/rooms.yaml",
                                                          "maps/scan_cloud.ply", "maps/ground_cloud.ply"}));

  const ql_test::CommandResult pnm = ql_test::runCommand({"pnmfile", dir.path("maps/rooms.pgm").string()});
  EXPECT_NE(pnm.out.find("PGM raw, " + std::to_string(width) + " by " + std::to_string(height)), std::string::npos)
      << pnm.out << pnm.err;

  // The script gets the same scan and settings as the command, and the output name without an
  // extension.
  const ql_test::CommandResult check = ql_test::runPython(
      envPath("QL_PCUTIL_TESTS_DIR") / "occupancy_check.py", {ply.string(), dir.path("config.yaml").string(), dir.path("maps/rooms").string()});
  std::printf("%s", check.out.c_str());
  ASSERT_EQ(check.exitCode, 0) << check.err;
  EXPECT_NE(check.out.find("pgm same\n"), std::string::npos) << check.out;
  // The image path must come out absolute although --out was relative; canonical form also
  // resolves links in the temporary folder's path.
  EXPECT_NE(check.out.find("image " + fs::weakly_canonical(dir.path("maps/rooms.pgm")).string() + "\n"), std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("resolution 0.05\n"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("occupied " + std::to_string(occupied) + " free " + std::to_string(free) + "\n"),
            std::string::npos)
      << check.out;
  // Two empty maps would agree as well, so both counts must be substantial.
  EXPECT_GT(occupied, 1000u);
  EXPECT_GT(free, 1000u);
}

TEST(OccupancyRun, BadSettingsAndInputsExitWithTheirCodes) {
  ql_test::PythonOracle dir;
  const fs::path ply = envPath("QL_CLASSIFY_SCENES_DIR") / "rooms" / "labelled.ply";
  const std::string good = kRoomsConfig;
  // Drops the key's whole line, newline included: for "resolution" the text then starts at
  // voxel_size. The key must be present, because a failed search would return the text twice over.
  auto without = [&](const std::string& key) {
    const std::size_t at = good.find(key + ":");
    return good.substr(0, at) + good.substr(good.find('\n', at) + 1);
  };
  // A scan whose obstacle slice is empty: the rooms seen 10 m too low.
  std::string low = good;
  // 17 is the length of "lidar_height: 1.0"; going from 1.0 to -9.0 moves the slice down by 10 m.
  low.replace(low.find("lidar_height: 1.0"), 17, "lidar_height: -9.0");
  struct Case {
    std::string config;
    std::string ply;
    int code;
    std::string message;
  };
  // Code 2 stands for settings or a scan that cannot be used, code 1 for a run that yields no map.
  // The value 300 lies just outside the 0..255 range.
  const std::vector<Case> cases = {
      {without("cvSize"), ply.string(), 2, "key cvSize is missing"},
      {without("resolution"), ply.string(), 2, "key resolution is missing"},
      {good.substr(0, good.find("map_free_img_thre")) + "map_free_img_thre: 300\n", ply.string(), 2,
       "key map_free_img_thre is not an integer 0..255"},
      {good.substr(0, good.find("margin")) + "margin: wide\n" + good.substr(good.find("occ_threshold_size")), ply.string(),
       2, "key margin is not a number"},
      {"- a list\n", ply.string(), 2, "not a YAML mapping"},
      {good, dir.path("missing.ply").string(), 2, "no such file"},
      {low, ply.string(), 1, "no map written"},
  };
  for (const Case& c : cases) {
    std::ofstream(dir.path("config.yaml"), std::ios::trunc) << c.config;
    const ql_test::CommandResult r =
        ql_test::runCommand({(envPath("QLX_BIN_DIR") / "qlx_occupancy").string(), "--ply", c.ply, "--config",
                             dir.path("config.yaml").string(), "--out", dir.path("map").string()});
    EXPECT_EQ(r.exitCode, c.code) << c.message << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The settings file alone may remain, so a failed run leaves neither a partial map nor a
    // working folder. The cases share this folder, so leftovers would fail later cases too.
    EXPECT_EQ(namesIn(dir.path("")), std::set<std::string>{"config.yaml"}) << c.message;
  }
  std::ofstream(dir.path("config.yaml"), std::ios::trunc) << good;
  // Valid settings and scan, but the output's parent folder does not exist: this counts as a
  // failed run, code 1, not as bad input.
  const ql_test::CommandResult r = ql_test::runCommand({(envPath("QLX_BIN_DIR") / "qlx_occupancy").string(), "--ply",
                                                        ply.string(), "--config", dir.path("config.yaml").string(),
                                                        "--out", dir.path("no/such/map").string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
}

}  // namespace
