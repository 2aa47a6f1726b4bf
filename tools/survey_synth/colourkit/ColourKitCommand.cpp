/*
 * Turns the command words of two tools into calls on the kit library and prints the outcome as
 * "key: value" lines. One path fills a ColourKitOptions from the arguments and passes it to
 * generateColourKit through the shared command runner. The other reads two LAS files whole,
 * compares their colours point by point and turns the percentages into an exit code. Both report
 * problems through a bool or optional result plus an error string, which the command functions
 * translate into text and a code.
 */
#include <algorithm>
#include <cmath>
#include <fstream>
#include <ostream>

#include "ColourAgreement.h"
#include "TextNumbers.h"
#include "ToolCommand.h"
#include "common/Utf8Path.h"
#include "las/LasReader.h"
#include "survey_synth/ColourKit.h"

namespace ql::survey {
namespace {

// Succeeds only when the text holds exactly one number; otherwise *v keeps its old value, so
// callers preset it.
bool oneNumber(const std::string& text, double* v) {
  std::vector<double> n;
  if (!detail::parseNumbers(text, &n) || n.size() != 1) return false;
  *v = n[0];
  return true;
}

// Colours (0..255 as stored) of every point of a LAS file, in file order.
bool readColours(const std::string& path, std::vector<std::array<int, 3>>* out, std::string* error) {
  std::ifstream in(ql::common::pathFromUtf8(path), std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  ql::las::LasReader reader;
  if (!reader.open(in)) {
    if (error) *error = path + ": " + reader.error();
    return false;
  }
  // Cleared only once the file has opened; after a later read error the vector still holds the
  // points read so far.
  out->clear();
  ql::las::LasPoint p;
  while (reader.readPoint(p)) out->push_back({int(p.rgb[0]), int(p.rgb[1]), int(p.rgb[2])});
  // readPoint ends the loop both at the end of the file and on a failure, so the error text is
  // what tells a complete read from a broken one.
  if (!reader.error().empty()) {
    if (error) *error = path + ": " + reader.error();
    return false;
  }
  return true;
}

}  // namespace

std::optional<ColourMetrics> compareColours(const std::string& result_las, const std::string& truth_las,
                                            const std::optional<std::array<int, 3>>& key, std::string* error) {
  std::vector<std::array<int, 3>> result, truth;
  // The truth is not read when the result fails, so the error names the first file that failed.
  if (!readColours(result_las, &result, error) || !readColours(truth_las, &truth, error)) return std::nullopt;
  // Points are paired by index alone, so different counts would compare unrelated points.
  if (result.size() != truth.size()) {
    if (error)
      *error = "the result holds " + std::to_string(result.size()) + " points, the truth " +
               std::to_string(truth.size());
    return std::nullopt;
  }
  ColourMetrics m;
  m.points = result.size();
  std::size_t correct = 0, keyed = 0;
  const std::array<int, 3> white{255, 255, 255};
  for (std::size_t i = 0; i < result.size(); ++i) {
    // White marks a point without colour, even where the truth itself is white; such points lower
    // the coverage but not the correct share.
    if (result[i] == white) continue;
    ++m.coloured;
    if (detail::coloursAgree(result[i], truth[i])) ++correct;
    if (key && detail::coloursAgree(result[i], *key)) ++keyed;
  }
  // The zero check keeps an empty cloud, or one with no coloured point, at 0 instead of dividing
  // by zero. With 200 points, 150 coloured and 120 of those right, coverage is 75 and correct is
  // 80, not 60.
  const auto percent = [](std::size_t part, std::size_t whole) {
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
  };
  m.coverage = percent(m.coloured, m.points);
  m.correct = percent(correct, m.coloured);
  m.key_share = percent(keyed, m.coloured);
  return m;
}

// Fills *o as it goes, so on failure the options read before the bad one stay set. A repeated
// option takes its last value.
bool parseColourKitArgs(const std::vector<std::string>& args, ColourKitOptions* o, std::string* error) {
  auto bad = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Flags are handled first because they take no value; everything below consumes the next word
    // too.
    if (a == "--alignment" || a == "--big-coord" || a == "--moving" || a == "--person-behind") {
      (a == "--alignment" ? o->alignment : a == "--big-coord" ? o->big_coord
                                       : a == "--moving"      ? o->moving
                                                              : o->person_behind) = true;
      continue;
    }
    if (i + 1 >= args.size()) return bad(a.rfind("--", 0) == 0 ? a + " needs a value" : "unknown argument " + a);
    const std::string& v = args[++i];
    double n = 0.0;
    // Tried on every value, text ones included; only the numeric options look at the outcome.
    const bool number = oneNumber(v, &n);
    const bool whole = number && n == std::floor(n);
    if (a == "--out") {
      o->output_dir = v;
    } else if (a == "--name") {
      o->name = v;
    } else if (a == "--preset") {
      if (v != "rooms" && v != "street") return bad("unknown preset " + v + " (rooms, street)");
      o->preset = v;
    } else if (a == "--camera") {
      const auto c = kitCameraFromName(v);
      if (!c) return bad("unknown camera " + v + " (panorama, lenses, fisheye)");
      o->camera = *c;
    } else if (a == "--motor") {
      if (!whole || (n != 1 && n != 2)) return bad("bad motor version " + v + " (1, 2)");
      o->motor_version = static_cast<int>(n);
    } else if (a == "--duration") {
      // Written as a negated comparison so that a NaN fails as well.
      if (!number || !(n >= 3.0) || n > 3600.0) return bad("bad duration " + v + " (3..3600 s)");
      o->duration_s = n;
    } else if (a == "--seed") {
      // The limit lies below 2^53 (about 9.007e15), so each whole number up to it is exact in a
      // double and the cast keeps the seed unchanged.
      if (!whole || n < 0 || n > 9.0e15) return bad("bad seed " + v);
      o->seed = static_cast<std::uint64_t>(n);
    } else if (a == "--threads") {
      if (!whole || n < 1 || n > 256) return bad("bad thread count " + v);
      o->threads = static_cast<int>(n);
    } else {
      return bad("unknown argument " + a);
    }
  }
  // Checked after the loop so that the order of the arguments does not matter: --big-coord may
  // come before --alignment.
  if (o->output_dir.empty()) return bad("--out is required");
  if (o->big_coord && !o->alignment) return bad("--big-coord needs --alignment");
  return true;
}

int runColourKitCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return detail::runToolCommand<ColourKitOptions, ColourKitResult>(
      "colour-kit", args, out, err, parseColourKitArgs,
      [](const ColourKitOptions& o, ColourKitResult* r, std::string* error) { return generateColourKit(o, r, error); },
      [](const ColourKitResult& r, std::ostream& out) {
        out << "task: " << r.task_path << "\nlas: " << r.las_path << "\nqldata: " << r.qldata_path
            << "\ncalibration: " << r.calibration_path << "\nvideo: " << r.video_path << "\n";
        for (const std::string& lens : r.lens_paths) out << "lens: " << lens << "\n";
        out << "run_folder: " << r.run_folder << "\ntruth: " << r.truth_las_path << "\nsample: " << r.sample_path
            << "\npoints: " << r.points << "\nframes: " << r.frames << "\nsamples: " << r.samples << "\n";
        // The rest of the result, so that a kit made once can be read back
        // from these lines by the programs that share it.
        out << "folder: " << r.folder << "\nwork: " << r.work_folder << "\noutput: " << r.output_folder
            << "\nposes: " << r.poses_path << "\ncamera_truth: " << r.camera_path << "\n";
      });
}

int runColourMetricsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    std::string result, truth;
    double min_coverage = 0.0, min_correct = 0.0;
    std::optional<std::array<int, 3>> key;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      // Each option here takes a value, so a last word standing alone is an error whatever it is.
      if (i + 1 >= args.size()) {
        err << "colour-metrics: " << (a.rfind("--", 0) == 0 ? a + " needs a value" : "unknown argument " + a) << "\n";
        return 2;
      }
      const std::string& v = args[++i];
      double n = 0.0;
      std::vector<double> rgb;
      if (a == "--result") {
        result = v;
      } else if (a == "--truth") {
        truth = v;
      } else if ((a == "--min-coverage" || a == "--min-correct") && oneNumber(v, &n) && n >= 0.0 && n <= 100.0) {
        (a == "--min-coverage" ? min_coverage : min_correct) = n;
      } else if (a == "--key" && detail::parseNumbers(v, &rgb) && rgb.size() == 3 &&
                 std::all_of(rgb.begin(), rgb.end(), [](double c) { return c >= 0 && c <= 255 && c == std::floor(c); })) {
        // The condition has limited the channels to whole numbers in 0..255, so these casts lose
        // nothing.
        key = std::array<int, 3>{int(rgb[0]), int(rgb[1]), int(rgb[2])};
      } else {
        // Reached by unknown words and also by known options whose value failed its check.
        err << "colour-metrics: bad argument " << a << " " << v << "\n";
        return 2;
      }
    }
    if (result.empty() || truth.empty()) {
      err << "colour-metrics: --result and --truth are required\n";
      return 2;
    }
    std::string error;
    const std::optional<ColourMetrics> m = compareColours(result, truth, key, &error);
    if (!m) {
      err << "colour-metrics: " << error << "\n";
      return 1;
    }
    // Printed before the targets are tested, so the figures are there even when the exit code is
    // 3.
    out << "points: " << m->points << "\ncoloured: " << m->coloured << "\ncoverage: " << m->coverage
        << "\ncorrect: " << m->correct << "\n";
    if (key) out << "key_share: " << m->key_share << "\n";
    // Targets left out stay 0 and are met by any result; a figure equal to its target passes. The
    // key share is only reported and does not affect the exit code.
    const bool met = m->coverage >= min_coverage && m->correct >= min_correct;
    if (!met) err << "colour-metrics: below target\n";
    return met ? 0 : 3;
  } catch (const std::exception& e) {
    err << "colour-metrics: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace ql::survey
