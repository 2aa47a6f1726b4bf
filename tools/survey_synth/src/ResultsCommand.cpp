/*
 * Turns command line arguments into options for generating result data sets and prints the outcome
 * as "key: value" lines. The parser makes one pass: plain flags are handled first, and other
 * options take the next argument as their value. It stops at the first bad argument, with the
 * options before it already stored. The command itself only hands the parser, the generator and a
 * printer to a shared runner.
 */
#include <cmath>
#include <ostream>

#include "TextNumbers.h"
#include "ToolCommand.h"
#include "survey_synth/ResultsGenerator.h"

namespace ql::survey {
namespace {

// Exactly `count` numbers separated by commas (or blanks).
bool parseList(const std::string& text, std::size_t count, std::vector<double>* v) {
  return detail::parseNumbers(text, v) && v->size() == count;
}

}  // namespace

bool parseResultsArgs(const std::vector<std::string>& args, ResultsOptions* o, std::string* error) {
  // Lets each check below report and leave in one statement; error may be null.
  auto bad = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--rtk") {
      o->rtk = true;
      continue;
    }
    if (a == "--no-marks") {
      o->marks = false;
      continue;
    }
    if (a == "--moving") {
      o->moving = true;
      continue;
    }
    // The flags without a value have been dealt with above, so a last argument reaching this point
    // cannot be complete. Its leading dashes only choose the message.
    if (i + 1 >= args.size()) return bad(a.rfind("--", 0) == 0 ? a + " needs a value" : "unknown argument " + a);
    const std::string& v = args[++i];
    std::vector<double> n;
    // The value is tried as a single number for all options alike. For text such as a path, one is
    // false, and the checks below test one or whole before they read n[0].
    const bool one = parseList(v, 1, &n);
    // 2.0 counts as whole and 2.5 does not; NaN fails too, as it is unequal to itself.
    const bool whole = one && n[0] == std::floor(n[0]);
    if (a == "--out") {
      o->output_dir = v;
    } else if (a == "--name") {
      o->name = v;
    } else if (a == "--model") {
      const auto m = deviceModelFromName(v);
      // M4 is a known model name, but the generator writes results for the M2 and K7 only.
      if (!m || *m == DeviceModel::M4) return bad("unknown model " + v + " (M2, K7)");
      o->device = *m;
    } else if (a == "--lidar") {
      const auto l = lidarTypeFromName(v);
      if (!l) return bad("unknown LiDAR " + v + " (XT16, XT32, XT32_300)");
      o->lidar = *l;
    } else if (a == "--preset") {
      o->preset = v;
    } else if (a == "--mode") {
      const auto m = workModeFromName(v);
      if (!m) return bad("unknown mode " + v + " (handheld, backpack, vehicle)");
      o->mode = *m;
    } else if (a == "--seed") {
      // The limit lies below 2^53 (about 9.007e15), up to which a double holds whole numbers
      // exactly, so the seed is not altered by the conversion.
      if (!whole || n[0] < 0 || n[0] > 9.0e15) return bad("bad seed " + v);
      o->seed = static_cast<std::uint64_t>(n[0]);
    } else if (a == "--span") {
      // "90:150" is split at its first colon into 90 and 150. The negated comparisons also turn
      // away NaN, which a plain "less than" test would let through.
      const auto colon = v.find(':');
      std::vector<double> t0, t1;
      if (colon == std::string::npos || !parseList(v.substr(0, colon), 1, &t0) ||
          !parseList(v.substr(colon + 1), 1, &t1) || !(t0[0] >= 0.0) || !(t1[0] > t0[0]) || t1[0] > 7200.0)
        return bad("bad span " + v + " (t0:t1 in seconds, 0 <= t0 < t1 <= 7200)");
      // Repeated --span options add up, and their order matters: the generator links a set to the
      // one before it when their ends meet.
      o->spans.push_back({t0[0], t1[0]});
    } else if (a == "--frame") {
      if (v == "own") {
        o->frame = ResultsFrame::Own;
      } else if (v == "geo") {
        o->frame = ResultsFrame::Geo;
      } else {
        return bad("unknown frame " + v + " (own, geo)");
      }
    } else if (a == "--geo-offset" || a == "--drift" || a == "--rtk-lever") {
      if (!parseList(v, 3, &n) || !std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2]))
        return bad("bad " + a.substr(2) + " " + v + " (x,y,z)");
      // Three options share the parsing, so the target is picked here; geo_offset is the fallback
      // that --rtk-lever then overrides.
      Eigen::Vector3d* target = a == "--drift" ? &o->drift_m_s : &o->geo_offset;
      if (a == "--rtk-lever") target = &o->rtk_lever;
      *target = Eigen::Vector3d(n[0], n[1], n[2]);
    } else if (a == "--rtk-noise") {
      if (!one || !(n[0] >= 0.0) || n[0] > 100.0) return bad("bad RTK noise " + v + " (metres, 0 to 100)");
      o->rtk_noise_m = n[0];
    } else if (a == "--drift-heading") {
      if (!one) return bad("bad heading drift " + v);
      o->drift_heading_deg_s = n[0];
    } else if (a == "--points") {
      if (!whole || n[0] < 1 || n[0] > 1e6) return bad("bad point count " + v);
      o->points_per_frame = static_cast<int>(n[0]);
    } else if (a == "--range-noise") {
      if (!one || n[0] < 0.0) return bad("bad range noise " + v);
      o->range_noise_m = n[0];
    } else if (a == "--epoch") {
      if (!whole || n[0] < 0 || n[0] > 1e11) return bad("bad epoch " + v);
      o->epoch_s = static_cast<std::int64_t>(n[0]);
    } else if (a == "--threads") {
      if (!whole || n[0] < 1 || n[0] > 256) return bad("bad thread count " + v);
      o->threads = static_cast<int>(n[0]);
    } else {
      return bad("unknown argument " + a);
    }
  }
  // Tested after the loop so that --out may stand anywhere among the arguments.
  if (o->output_dir.empty()) return bad("--out is required");
  return true;
}

int runResultsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return detail::runToolCommand<ResultsOptions, ResultsSummary>(
      "results", args, out, err, parseResultsArgs,
      [](const ResultsOptions& o, ResultsSummary* s, std::string* error) { return generateResults(o, s, error); },
      [](const ResultsSummary& s, std::ostream& out) {
        for (std::size_t i = 0; i < s.sets.size(); ++i) {
          const DataSetResult& d = s.sets[i];
          // Keys count from 1, so the first set prints set1_las, set1_qldata and so on, matching
          // the folder numbers.
          const std::string k = "set" + std::to_string(i + 1) + "_";
          out << k << "las: " << d.las_path << "\n"
              << k << "qldata: " << d.qldata_path << "\n"
              << k << "truth: " << d.truth_path << "\n"
              << k << "frame_to_output: " << d.frame_to_output_path << "\n"
              << k << "frames: " << d.frames << "\n"
              << k << "points: " << d.points << "\n"
              << k << "cur_id: " << d.cur_id << "\n"
              << k << "ref_id: " << d.ref_id << "\n";
          // An empty path tells that the optional file was not made: truth_geo exists only with
          // RTK, and the poses and trajectory LAS only with moving objects.
          if (!d.truth_geo_path.empty())
            out << k << "truth_geo: " << d.truth_geo_path << "\n"
                << k << "rtk_fixes: " << d.rtk_fixes << "\n";
          if (!d.poses_path.empty())
            out << k << "poses: " << d.poses_path << "\n"
                << k << "trajectory_las: " << d.trajectory_las_path << "\n"
                << k << "moving_points: " << d.moving_points << "\n";
        }
        out << "output_to_scene: " << s.output_to_scene_path << "\n";
      });
}

}  // namespace ql::survey
