/*
 * Makes an occupancy map from a scan in such a way that the output folder receives files only
 * after the map has been built and read back. runOccupancy checks the inputs, loads the settings
 * through readOccupancyConfig, lets Ply2Pgm write into a staging folder while WorkingFolder holds
 * the process there, checks the image with summarisePgm, corrects the map's YAML and renames the
 * results into place. The working folder is shared by the whole process, so paths used during the
 * mapping must be absolute and no other thread may rely on relative ones meanwhile.
 */
#include "pcutil_cli/OccupancyCli.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <sstream>
#include <system_error>

#include "common/Utf8Path.h"
#include "driver_support/ProgressDisplay.h"

namespace ql::pcutil_cli {
namespace fs = std::filesystem;

std::string occupancyUsage() {
  return "usage: qlx_occupancy --ply <scan.ply> --config <config.yaml> --out <path without extension>\n"
         "                     [--log <file>] [--verbose]\n"
         "Writes <out>.pgm and <out>.yaml, and the two slices scan_cloud.ply and ground_cloud.ply\n"
         "beside them. The scan is in the scanner's frame (ground at -scanner_height). Keys, all\n"
         "required: resolution voxel_size scanner_height scanner_tolerance lidar_height\n"
         "lidar_tolerance radius_filter_size_0 radius_filter_threshold_0 radius_filter_size_1\n"
         "radius_filter_threshold_1 margin occ_threshold_size cvSize map_free_img_thre\n"
         "exit codes: 0 done, 1 no map (empty obstacle slice) or an output that cannot be written,\n"
         "2 unreadable scan or settings, 64 bad command line\n";
}

// Words are compared with those seen before in option position; values are skipped, so --ply and
// --out may be given the same text. The three required options are checked after the walk, which
// also catches one given an empty value.
bool parseOccupancyArguments(const std::vector<std::string>& args, OccupancyOptions& o, std::string& error) {
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (std::find(seen.begin(), seen.end(), a) != seen.end()) {
      error = a + " given twice";
      return false;
    }
    seen.push_back(a);
    if (a == "--verbose") {
      o.verbose = true;
      continue;
    }
    if (a != "--ply" && a != "--config" && a != "--out" && a != "--log") {
      error = a.rfind("--", 0) == 0 ? "unknown option " + a : "unexpected argument \"" + a + "\"";
      return false;
    }
    if (i + 1 >= args.size()) {
      error = a + " needs a value";
      return false;
    }
    const std::string& v = args[++i];
    (a == "--ply" ? o.ply : a == "--config" ? o.config
                        : a == "--out"      ? o.out
                                            : o.log) = v;
  }
  if (o.ply.empty())
    error = "no --ply";
  else if (o.config.empty())
    error = "no --config";
  else if (o.out.empty())
    error = "no --out";
  else
    return true;
  return false;
}

// Values are decoded straight into the configuration, so after a false return the keys before the
// failing one have already been stored. Keys that are not asked for here are ignored.
bool readOccupancyConfig(const YAML::Node& node, Ply2PgmConfig& c, std::string& error) {
  if (!node.IsMap()) {
    error = "the settings are not a YAML mapping";
    return false;
  }
  struct Key {
    const char* name;
    double* value;
  };
  const Key doubles[] = {{"resolution", &c.resolution},
                         {"voxel_size", &c.voxel_size},
                         {"scanner_height", &c.scanner_height},
                         {"scanner_tolerance", &c.scanner_tolerance},
                         {"lidar_height", &c.lidar_height},
                         {"lidar_tolerance", &c.lidar_tolerance},
                         {"radius_filter_size_0", &c.radius_filter_size_0},
                         {"radius_filter_threshold_0", &c.radius_filter_threshold_0},
                         {"radius_filter_size_1", &c.radius_filter_size_1},
                         {"radius_filter_threshold_1", &c.radius_filter_threshold_1},
                         {"margin", &c.margin}};
  // Returns true when the key is absent. A key written with no value counts as present and is
  // refused by the decoding step instead.
  auto missing = [&](const char* name) {
    if (node[name]) return false;
    error = "key " + std::string(name) + " is missing";
    return true;
  };
  // The result is always false, so that a caller can set the message and leave in one return
  // statement.
  auto bad = [&](const char* name, const char* what) {
    error = "key " + std::string(name) + " is not " + what;
    return false;
  };
  try {
    for (const Key& k : doubles) {
      if (missing(k.name)) return false;
      // decode reports a failed conversion by its result, where as<double>() would throw, and so
      // the message can name the key.
      if (!YAML::convert<double>::decode(node[k.name], *k.value)) return bad(k.name, "a number");
    }
    for (const auto& [name, value] : {std::pair<const char*, int32_t*>{"occ_threshold_size", &c.occ_threshold_size},
                                      {"cvSize", &c.cvSize}}) {
      if (missing(name)) return false;
      if (!YAML::convert<int32_t>::decode(node[name], *value)) return bad(name, "an integer");
    }
    if (missing("map_free_img_thre")) return false;
    // Read as an int and checked before narrowing: stored directly in eight bits, 256 would turn
    // into 0.
    int threshold = 0;
    if (!YAML::convert<int>::decode(node["map_free_img_thre"], threshold) || threshold < 0 || threshold > 255)
      return bad("map_free_img_thre", "an integer 0..255");
    c.map_free_img_thre = static_cast<uint8_t>(threshold);
  } catch (const YAML::Exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

// The counts are added to whatever the summary holds, so it has to start at zero. On false the
// width and height may already be set, but the counts are untouched, as they begin after the full
// raster has been read.
bool summarisePgm(const fs::path& path, PgmSummary& s) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  if (!(in >> magic >> s.width >> s.height >> maxval) || magic != "P5" || maxval != 255 || s.width <= 0 ||
      s.height <= 0)
    return false;
  // Exactly one whitespace byte separates the header from the raster. Skipping more would eat
  // pixels whose value happens to be that of a space or newline.
  in.get();
  std::vector<char> pixels(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height));
  if (!in.read(pixels.data(), static_cast<std::streamsize>(pixels.size()))) return false;
  for (char c : pixels) {
    // Where char is signed the byte 254 reads as -2 and would miss the comparison below, hence the
    // conversion.
    const auto v = static_cast<unsigned char>(c);
    if (v == 0)
      ++s.occupied;
    else if (v == 254)
      ++s.free;
    else
      ++s.unobserved;
  }
  return true;
}

namespace {

// The working folder of the process for as long as it lives.
class WorkingFolder {
 public:
  // Enters dir only if the present folder could be read, since there would be no way back
  // otherwise. The caller has to test ec after construction; the destructor restores the folder
  // only when the change succeeded.
  explicit WorkingFolder(const fs::path& dir, std::error_code& ec) : previous_(fs::current_path(ec)) {
    if (!ec) fs::current_path(dir, ec);
    entered_ = !ec;
  }
  ~WorkingFolder() {
    std::error_code ec;
    if (entered_) fs::current_path(previous_, ec);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path previous_;
  bool entered_ = false;
};

// A file that cannot be opened gives an empty text, not an error.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int runOccupancy(const OccupancyOptions& o, std::ostream& out, bool terminal, std::ostream& err) {
  ql::driver::ProgressDisplay progress(out, terminal, {{"reading", 1}, {"mapping", 8}, {"writing", 1}});
  progress.update(0);
  // Made absolute now, because the mapping runs in another working folder, where a relative path
  // would point elsewhere. The settings path can stay relative, as it is read before the change.
  const fs::path ply = fs::absolute(ql::common::pathFromUtf8(o.ply));
  const fs::path config = ql::common::pathFromUtf8(o.config);
  const fs::path target = fs::absolute(ql::common::pathFromUtf8(o.out)).lexically_normal();
  auto fail = [&](int code, const std::string& why) {
    progress.finish(false);
    err << "qlx_occupancy: " << why << "\n";
    return code;
  };
  std::error_code ec;
  if (!fs::is_regular_file(ply, ec)) return fail(2, ql::common::pathToUtf8(ply) + ": no such file");
  if (!std::ifstream(ply, std::ios::binary)) return fail(2, ql::common::pathToUtf8(ply) + ": cannot be opened");
  Ply2PgmConfig settings;
  std::string error;
  try {
    if (!readOccupancyConfig(YAML::LoadFile(config.string()), settings, error))
      return fail(2, ql::common::pathToUtf8(config) + ": " + error);
  } catch (const YAML::Exception& e) {
    return fail(2, ql::common::pathToUtf8(config) + ": " + e.what());
  }
  const fs::path folder = target.parent_path();
  const std::string name = target.filename().u8string();
  // A target that names a folder ends up here: "maps/." is normalised to "maps/", whose file name
  // is empty.
  if (name.empty() || name == "." || name == "..") return fail(64, "--out needs a file name");
  if (!fs::is_directory(folder, ec)) return fail(1, ql::common::pathToUtf8(folder) + ": no such folder");

  // staging/run is buildPGM's working folder: its "../" slices land in
  // staging, with the map; all four are renamed into the folder at the end.
  const fs::path staging = folder / (".qlx_occupancy-" + std::to_string(::getpid()));
  const fs::path run = staging / "run";
  // A folder left by an earlier process with the same id is cleared first. Its error code is
  // overwritten by the creation that follows, which decides whether the run can go on.
  fs::remove_all(staging, ec);
  fs::create_directories(run, ec);
  if (ec) return fail(1, ql::common::pathToUtf8(staging) + ": cannot be created (" + ec.message() + ")");
  auto cleanUp = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  progress.enterPhase("mapping");
  const fs::path staged = staging / name;
  {
    // The block ends before the files are moved, so the previous working folder is restored by
    // then, also when the mapping throws.
    WorkingFolder cwd(run, ec);
    if (ec) {
      cleanUp();
      return fail(1, ql::common::pathToUtf8(run) + ": cannot be entered (" + ec.message() + ")");
    }
    try {
      Ply2Pgm converter;
      converter.setConfig(settings);
      converter.buildPGM(ply.string(), staged.string());
    } catch (const std::exception& e) {
      cleanUp();
      return fail(1, std::string("the mapping failed: ") + e.what());
    }
  }
  progress.enterPhase("writing");
  fs::path pgm = staged, yaml = staged;
  // Appended, not set with replace_extension, which would turn "site.v2" into "site.pgm".
  pgm += ".pgm";
  yaml += ".yaml";
  PgmSummary summary;
  if (!fs::exists(pgm, ec) || !fs::exists(yaml, ec)) {
    cleanUp();
    return fail(1, "no map written (no obstacle points in the slice, or a grid too large)");
  }
  if (!summarisePgm(pgm, summary)) {
    cleanUp();
    return fail(1, ql::common::pathToUtf8(pgm) + ": the map cannot be read back");
  }
  // The map YAML names its image by the path it was written under; it is to
  // name the map where it ends up.
  std::string text = fileText(yaml);
  const std::string stagedImage = "image: " + staged.string() + ".pgm\n";
  const std::string finalImage = "image: " + target.string() + ".pgm\n";
  // Replaces the image line only if it is the very first line and matches to its end; any other
  // text is written back as it was.
  if (text.rfind(stagedImage, 0) == 0) text.replace(0, stagedImage.size(), finalImage);
  {
    // The inner block closes the file before it is renamed, and the explicit flush brings a full
    // disk to light while the old map is still in place.
    std::ofstream rewrite(yaml, std::ios::binary | std::ios::trunc);
    rewrite << text;
    if (!rewrite.flush()) {
      cleanUp();
      return fail(1, ql::common::pathToUtf8(yaml) + ": cannot be written");
    }
  }
  double origin[2] = {0, 0};
  // Needed for the report alone: "origin: [-12.5, 3, 0]" gives -12.5 and 3, and a text without the
  // entry leaves 0, 0.
  const std::size_t at = text.find("origin: [");
  if (at != std::string::npos) std::sscanf(text.c_str() + at, "origin: [%lf, %lf", &origin[0], &origin[1]);

  // Staging lies inside the output folder, so these renames normally stay on one file system and
  // replace files of the same name. The slices keep fixed names: a run with another --out name in
  // the same folder replaces them too. If a rename fails, the files moved before it stay and the
  // rest are removed with staging.
  const std::pair<fs::path, fs::path> moves[] = {{pgm, folder / (name + ".pgm")},
                                                 {yaml, folder / (name + ".yaml")},
                                                 {staging / "scan_cloud.ply", folder / "scan_cloud.ply"},
                                                 {staging / "ground_cloud.ply", folder / "ground_cloud.ply"}};
  for (const auto& [from, to] : moves) {
    // The map and its YAML are known to exist, so this passes over a slice that was not written.
    if (!fs::exists(from, ec)) continue;
    fs::rename(from, to, ec);
    if (ec) {
      cleanUp();
      return fail(1, ql::common::pathToUtf8(to) + ": cannot be renamed into place (" + ec.message() + ")");
    }
  }
  cleanUp();
  progress.finish(true);
  char originText[96];
  std::snprintf(originText, sizeof originText, "%.6f, %.6f", origin[0], origin[1]);
  out << "width: " << summary.width << "\nheight: " << summary.height << "\norigin: " << originText
      << "\noccupied: " << summary.occupied << "\nfree: " << summary.free << "\nunobserved: " << summary.unobserved
      << "\nmap: " << ql::common::pathToUtf8(folder / (name + ".pgm"))
      << "\nmap yaml: " << ql::common::pathToUtf8(folder / (name + ".yaml")) << "\n";
  return 0;
}

}  // namespace ql::pcutil_cli
