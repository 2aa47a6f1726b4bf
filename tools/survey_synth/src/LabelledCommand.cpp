// Files of a labelled scene (LAS, PLY, truth YAML) and the "labelled"
// subcommand.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <system_error>

#include "Fail.h"
#include "LabelledOptions.h"
#include "SurveyLas.h"
#include "TextNumbers.h"
#include "ToolCommand.h"
#include "common/FileReplace.h"
#include "common/Utf8Path.h"
#include "las/LasFormat.h"
#include "survey_synth/LabelledScene.h"

namespace ql::survey {
namespace fs = std::filesystem;

namespace detail {

// The first option out of range decides the message, and a null error only drops the text. The
// floating-point tests are negated "inside the range" tests on purpose: NaN makes a comparison
// false, so it is refused here, while a plain "below or above" test would let it through.
bool checkLabelledOptions(const LabelledSceneOptions& o, std::string* error) {
  auto bad = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (o.scene != "rooms" && o.scene != "storeys" && o.scene != "street" && o.scene != "forest")
    return bad("unknown scene \"" + o.scene + "\" (rooms, storeys, street, forest)");
  // Below 2 cm the street alone holds tens of millions of points.
  if (!(o.spacing_m >= 0.02 && o.spacing_m <= 5.0)) return bad("the spacing must lie in 0.02 .. 5 m");
  if (!(o.noise_m >= 0.0 && o.noise_m <= 1.0)) return bad("the noise must lie in 0 .. 1 m");
  if (!(std::abs(o.tilt_deg) <= 90.0)) return bad("the tilt must lie in -90 .. 90 degrees");
  if (o.tilt_axis != 'x' && o.tilt_axis != 'y') return bad("the tilt axis must be x or y");
  // The finite test comes first, so that maxCoeff never has to order a NaN. The limit holds for
  // each axis by itself, not for the length of the vector.
  if (!o.offset.allFinite() || !(o.offset.cwiseAbs().maxCoeff() <= 1e9)) return bad("the offset must be finite and within 1e9 m");
  // The upper limit is the number of planting cells in buildForest: a 60 m plot in 7.5 m cells
  // gives 8 x 8 = 64. A 65th tree would make its modulus zero, so this limit and the grid
  // constants must change together.
  if (o.trees < 1 || o.trees > 64) return bad("the forest holds 1 .. 64 trees");
  if (!(o.relief_m >= 0.0 && o.relief_m <= 20.0)) return bad("the relief must lie in 0 .. 20 m");
  if (o.threads < 1 || o.threads > 256) return bad("the thread count must lie in 1 .. 256");
  return true;
}

}  // namespace detail

namespace {

// Negative zero compares equal to 0.0, so the test replaces it by plain zero and no "-0" reaches
// the truth file.
std::string num(double v) { return detail::shortest(v == 0.0 ? 0.0 : v); }

// Writes a YAML flow list such as [0, 0, 1, -3]. The const Ref parameter accepts fixed-size
// vectors as well as the transposed matrix row of truthYaml; Eigen copies to a temporary where the
// memory layout does not fit.
std::string vec(const Eigen::Ref<const Eigen::VectorXd>& v) {
  std::string s = "[";
  for (Eigen::Index i = 0; i < v.size(); ++i) s += (i ? ", " : "") + num(v[i]);
  return s + "]";
}

// Builds the YAML by hand, in a fixed key order. Numbers go through num or vec, so the same scene
// gives the same text.
std::string truthYaml(const LabelledScene& s) {
  const LabelledSceneOptions& o = s.options;
  std::string y;
  y += "# Truth of a labelled scene (qlx_survey labelled). Geometry is in the scene\n"
       "# frame; a cloud point p maps to it by the inverse of scene_to_output.\n";
  y += "scene: " + o.scene + "\n";
  y += "seed: " + std::to_string(o.seed) + "\n";
  y += "spacing_m: " + num(o.spacing_m) + "\n";
  y += "noise_sigma_m: " + num(o.noise_m) + "\n";
  y += "noise_cut_sigmas: 3\n";
  y += std::string("frame: ") + (o.frame == LabelledFrame::Scan ? "scan" : "scene") + "\n";
  y += "tilt_deg: " + num(o.tilt_deg) + "\n";
  y += std::string("tilt_axis: ") + o.tilt_axis + "\n";
  y += "offset: " + vec(o.offset) + "\n";
  y += "origin_in_scene: " + vec(s.origin) + "\n";
  y += "# p_output = scene_to_output * [x, y, z, 1] of the scene frame\n";
  y += "scene_to_output:\n";
  // All four rows of the homogeneous matrix are written, the last being 0, 0, 0, 1, so that a
  // reader can multiply with [x, y, z, 1] directly.
  for (int r = 0; r < 4; ++r) y += "  - " + vec(s.scene_to_output.matrix().row(r).transpose()) + "\n";
  y += "codes:\n";
  for (const TruthCodeName& c : truthCodeNames()) {
    const auto rgb = truthCodeColour(c.code);
    y += "  - {code: " + std::to_string(c.code) + ", name: " + c.name + ", colour: [" + std::to_string(rgb[0]) + ", " +
         std::to_string(rgb[1]) + ", " + std::to_string(rgb[2]) + "]}\n";
  }
  y += "points: " + std::to_string(s.points.size()) + "\n";
  y += "counts:\n";
  // to_string widens the 8-bit code to int, so digits are written and not a character.
  for (const auto& [code, n] : s.counts) y += "  " + std::to_string(code) + ": " + std::to_string(n) + "\n";
  y += "ground:\n";
  // Only the forest fills the terrain waves; the other builders give ground planes. The choice
  // therefore rests on the data and needs no look at the scene name.
  if (!s.terrain.empty()) {
    y += "  model: terrain\n";
    y += "  formula: z = sum of amplitude_m * sin(kx * x + ky * y + phase_rad)\n";
    y += "  max_slope_deg: 15\n";
    y += "  waves:\n";
    for (const TerrainWave& w : s.terrain)
      y += "    - {amplitude_m: " + num(w.amplitude_m) + ", kx: " + num(w.kx) + ", ky: " + num(w.ky) +
           ", phase_rad: " + num(w.phase_rad) + "}\n";
  } else {
    y += "  model: planes\n";
    y += "  # a x + b y + c z + d = 0\n";
    y += "  planes:\n";
    for (const auto& p : s.ground_planes) y += "    - " + vec(p) + "\n";
  }
  // An empty vector gives "key: []", which is what the street writes for its floor and ceiling
  // levels.
  auto list = [&](const char* key, const std::vector<double>& v) {
    y += std::string(key) + ": [";
    for (std::size_t i = 0; i < v.size(); ++i) y += (i ? ", " : "") + num(v[i]);
    y += "]\n";
  };
  list("floor_levels_m", s.floor_levels_m);
  list("ceiling_levels_m", s.ceiling_levels_m);
  y += "# vertical wall faces, a x + b y + c z + d = 0\n";
  // A key with nothing under it reads as null in YAML, so an empty list has to be spelled out as
  // []. The trees below follow the same rule.
  y += "wall_planes:" + std::string(s.wall_planes.empty() ? " []\n" : "\n");
  for (const auto& p : s.wall_planes) y += "  - " + vec(p) + "\n";
  y += "trees:" + std::string(s.trees.empty() ? " []\n" : "\n");
  for (const TreeTruth& t : s.trees)
    y += "  - {id: " + std::to_string(t.id) + ", base: " + vec(t.base) + ", ground_z_m: " + num(t.ground_z_m) +
         ", height_m: " + num(t.height_m) + ", trunk_radius_m: " + num(t.trunk_radius_m) +
         ", crown_centre: " + vec(t.crown_centre) + ", crown_radii: " + vec(t.crown_radii) + "}\n";
  return y;
}

// Appends the bytes of v as they lie in memory. T has to be trivially copyable, and the little
// endian format named in the PLY header holds on a little-endian machine.
template <typename T>
void put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

// Binary PLY of the points at the coordinates the LAS holds (its 1 mm grid),
// so that both files give the same bounds.
std::string plyBytes(const LabelledScene& s, const Eigen::Vector3d& las_offset) {
  // The property list must match the order and types in which the loop below appends the values;
  // binary PLY has no other mark between fields or vertices.
  std::string b = "ply\nformat binary_little_endian 1.0\ncomment qlx_survey labelled " + s.options.scene +
                  "\nelement vertex " + std::to_string(s.points.size()) +
                  "\nproperty double x\nproperty double y\nproperty double z\nproperty float intensity\n"
                  "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
  // One vertex takes 3 doubles, 1 float and 3 colour bytes: 24 + 4 + 3 = 31.
  b.reserve(b.size() + s.points.size() * 31);
  for (const LabelledPoint& p : s.points) {
    for (int k = 0; k < 3; ++k) {
      // Rounds to whole millimetres from the LAS offset and back. With an offset of 100 and a
      // coordinate of 100.0126, q is 13 and the PLY holds 100.013.
      const std::int32_t q = ql::las::roundToInt32((p.position[k] - las_offset[k]) / 0.001);
      put(b, q * 0.001 + las_offset[k]);
    }
    put(b, static_cast<float>(p.intensity));
    b.append(reinterpret_cast<const char*>(p.rgb.data()), 3);
  }
  return b;
}

// Fills the outputs while it reads, so after a failure they may hold part of the arguments. A
// repeated option overwrites the earlier value.
bool parseLabelledArgs(const std::vector<std::string>& args, LabelledSceneOptions* o, std::string* out_dir,
                       std::string* name, bool* ply, std::string* error) {
  auto bad = [&](const std::string& why) { return fail(error, why); };
  bool scene_given = false, forest_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--ply") {
      *ply = true;
      continue;
    }
    // Every option but --ply takes a value, so the last argument cannot stand alone here. A stray
    // word at the end is named as unknown at once; one with a successor reaches the final else
    // below.
    if (i + 1 >= args.size()) return bad(a.rfind("--", 0) == 0 ? a + " needs a value" : "unknown argument " + a);
    const std::string& v = args[++i];
    std::vector<double> n;
    // The value is tried as a number before the option is known. For text options such as --out
    // the result is simply not used.
    const bool one = detail::parseNumbers(v, &n) && n.size() == 1 && std::isfinite(n[0]);
    const bool whole = one && n[0] == std::floor(n[0]);
    if (a == "--out") {
      *out_dir = v;
    } else if (a == "--scene") {
      o->scene = v;
      scene_given = true;
    } else if (a == "--name") {
      *name = v;
    } else if (a == "--seed") {
      // The limit lies below 2^53, about 9.007e15, up to which a double holds every whole number
      // exactly. The seed thus arrives as it was typed.
      if (!whole || n[0] < 0 || n[0] > 9.0e15) return bad("bad seed " + v);
      o->seed = static_cast<std::uint64_t>(n[0]);
    } else if (a == "--spacing" || a == "--noise" || a == "--tilt-deg" || a == "--relief") {
      // The conditional expression yields a reference to the chosen field, so one assignment
      // serves four options. Ranges are left to checkLabelledOptions at the end.
      if (!one) return bad("bad " + a.substr(2) + " " + v);
      (a == "--spacing" ? o->spacing_m : a == "--noise"  ? o->noise_m
                                     : a == "--tilt-deg" ? o->tilt_deg
                                                         : o->relief_m) = n[0];
      forest_only = forest_only || a == "--relief";
    } else if (a == "--frame") {
      if (v != "scan" && v != "scene") return bad("unknown frame " + v + " (scan, scene)");
      o->frame = v == "scan" ? LabelledFrame::Scan : LabelledFrame::Scene;
    } else if (a == "--tilt-axis") {
      if (v != "x" && v != "y") return bad("unknown tilt axis " + v + " (x, y)");
      o->tilt_axis = v[0];
    } else if (a == "--offset") {
      if (!detail::parseNumbers(v, &n) || n.size() != 3) return bad("bad offset " + v + " (x,y,z)");
      o->offset = Eigen::Vector3d(n[0], n[1], n[2]);
    } else if (a == "--trees") {
      if (!whole) return bad("bad tree count " + v);
      // Converting a double outside the range of int is undefined, so the value is clamped first.
      // The bounds lie outside the permitted range and are still refused later: 1e12 becomes
      // 1000000, which exceeds 64 trees.
      o->trees = static_cast<int>(std::clamp(n[0], -1.0, 1e6));
      forest_only = true;
    } else if (a == "--threads") {
      if (!whole) return bad("bad thread count " + v);
      // Clamped before the conversion for the same reason as the tree count.
      o->threads = static_cast<int>(std::clamp(n[0], -1.0, 1e6));
    } else {
      return bad("unknown argument " + a);
    }
  }
  if (out_dir->empty()) return bad("--out is required");
  if (!scene_given) return bad("--scene is required (rooms, storeys, street, forest)");
  // The name is joined to the output folder and gets suffixes appended, so separators and the two
  // dot names are refused to keep the files inside that folder.
  if (name->empty() || name->find_first_of("/\\") != std::string::npos || *name == "." || *name == "..")
    return bad("the name must be a plain file name");
  // Tested after the loop, so that --trees may come before --scene on the command line.
  if (forest_only && o->scene != "forest") return bad("--trees and --relief belong to the forest");
  return detail::checkLabelledOptions(*o, error);
}

struct LabelledRun {
  LabelledSceneOptions options;
  std::string out_dir;
  std::string name = "labelled";
  bool ply = false;
};

// Holds just what the report prints, so the points themselves can be freed once the files are
// written.
struct LabelledDone {
  LabelledFiles files;
  std::size_t points = 0;
  std::vector<std::pair<std::uint8_t, std::size_t>> counts;
};

}  // namespace

// Writes the LAS first because that step yields the offset the PLY rounds against, and the truth
// last. A failure returns at once and leaves files already written in place; *files is set only
// when all have succeeded.
bool writeLabelledScene(const LabelledScene& s, const fs::path& folder, const std::string& name, bool ply,
                        LabelledFiles* files, std::string* error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(error, "cannot create " + common::pathToUtf8(folder) + ": " + ec.message());
  const fs::path base = folder / common::pathFromUtf8(name);
  fs::path las = base, ply_path = base, yaml = base;
  // Appending keeps dots in the name: "a.b" becomes "a.b.las", where replacing the extension would
  // give "a.las".
  las += ".las";
  ply_path += ".ply";
  yaml += ".truth.yaml";
  Eigen::Vector3d offset;
  const bool las_ok = detail::writeLasPoints(
      las,
      [&](const detail::LasPointSink& sink) {
        for (const LabelledPoint& p : s.points) {
          ql::las::LasPoint f;
          f.intensity = p.intensity;
          f.return_number = 1;
          f.number_of_returns = 1;
          f.classification = p.code;
          f.point_source_ID = p.instance;
          // Multiplying by 257 spreads 8 bits over the full 16-bit range: 0 stays 0 and 255
          // becomes 65535.
          for (int k = 0; k < 3; ++k) f.rgb[k] = static_cast<std::uint16_t>(p.rgb[static_cast<std::size_t>(k)] * 257);
          sink(p.position, f);
        }
      },
      "synthetic labelled scene", "qlx_survey labelled", &offset, error);
  if (!las_ok) return false;
  LabelledFiles f;
  f.las_path = common::pathToUtf8(las);
  if (ply) {
    if (!common::replaceFileContents(ply_path, plyBytes(s, offset), ".part", error)) return false;
    f.ply_path = common::pathToUtf8(ply_path);
  }
  if (!common::replaceFileContents(yaml, truthYaml(s), ".part", error)) return false;
  f.truth_path = common::pathToUtf8(yaml);
  if (files) *files = f;
  return true;
}

// Hands three steps to runToolCommand: parsing into a LabelledRun, building and writing into a
// LabelledDone, and printing that result.
int runLabelledCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return detail::runToolCommand<LabelledRun, LabelledDone>(
      "labelled", args, out, err,
      [](const std::vector<std::string>& a, LabelledRun* r, std::string* error) {
        return parseLabelledArgs(a, &r->options, &r->out_dir, &r->name, &r->ply, error);
      },
      [](const LabelledRun& r, LabelledDone* d, std::string* error) {
        LabelledScene s;
        if (!makeLabelledScene(r.options, &s, error)) return false;
        // The folder is made absolute first, so the reported paths do not depend on the working
        // directory.
        if (!writeLabelledScene(s, fs::absolute(common::pathFromUtf8(r.out_dir)), r.name, r.ply, &d->files, error))
          return false;
        d->points = s.points.size();
        d->counts = s.counts;
        return true;
      },
      [](const LabelledDone& d, std::ostream& out) {
        out << "las: " << d.files.las_path << "\n";
        // The path stays empty unless --ply was given, so the line appears only when the file was
        // written.
        if (!d.files.ply_path.empty()) out << "ply: " << d.files.ply_path << "\n";
        out << "truth: " << d.files.truth_path << "\n";
        out << "points: " << d.points << "\n";
        // Without the cast the stream would print the 8-bit code as a character.
        for (const auto& [code, n] : d.counts) out << "code_" << static_cast<int>(code) << ": " << n << "\n";
      });
}

}  // namespace ql::survey
