/*
 * Reads the command line of the survey generator into SurveyOptions, runs the generation and
 * prints what it made. Words are taken from left to right and checked one by one, then the rules
 * that join several options are applied once all of them are known. The M4 adjustment comes last,
 * because it needs the device and whether a duration was given. runGenerateCommand only hands the
 * parser, the generation and the report to the shared command runner.
 */
#include "survey_synth/GenerateCommand.h"

#include <charconv>
#include <ostream>

#include "ToolCommand.h"

namespace ql::survey {
namespace {

// Locale-independent number parsing of a whole word.
template <typename T>
bool parseNumber(const std::string& text, T* value) {
  // from_chars stops at the first character that doesn't fit, so p must reach the end: "12s" is
  // refused although 12 was read and is already stored in *value. Empty text, a leading space or a
  // plus sign fail as well.
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && p == end;
}

// An M4 run seeds its map from a still start: it checks the first 500 IMU
// samples for stillness (2.5 s at 200 Hz, 10 s at the lowest rate, 50 Hz)
// and stacks queued scans 160 to 219 (about 16 s to 22 s into the recording)
// into one dense start cloud. An M4 survey therefore stands this long before
// it walks; the walk itself keeps its length, so a default duration grows by
// the added standing time.
constexpr double kM4StartStanding_s = 25.0;

}  // namespace

// Values go straight into *o while parsing, so after a false return the options may be partly
// changed and shouldn't be used. When an option is repeated the last value wins, except for
// --rtk-outage, which adds one more interval each time.
bool parseGenerateArgs(const std::vector<std::string>& args, SurveyOptions* o, std::string* error) {
  auto bad = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  bool duration_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next word and moves i past it, so the loop doesn't read it again as an option. The
    // word isn't examined: one that starts with "--" is accepted as a value too.
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) return false;
      *v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--moving") {
      o->moving_objects = true;
    } else if (a == "--no-rtk") {
      o->rtk = false;
    } else if (a == "--no-imu-noise") {
      o->imu_noise = false;
    } else if (a == "--keep-sections") {
      o->keep_sections = true;
    } else if (a == "--legacy") {
      // From here on an option has a value, which this test fetches before the name is compared.
      // Options without a value must therefore stay above this line, or they would swallow the
      // word after them. A last word without a value ends here: with a leading "--" it is reported
      // as lacking one, otherwise as unknown.
      o->legacy = true;
    } else if (!value(&v)) {
      return bad(a.rfind("--", 0) == 0 ? a + " needs a value" : "unknown argument " + a);
    } else if (a == "--out") {
      o->output_dir = v;
    } else if (a == "--name") {
      o->name = v;
    } else if (a == "--model") {
      const auto m = deviceModelFromName(v);
      if (!m) return bad("unknown model " + v + " (M2, M4, K7)");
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
      if (!parseNumber(v, &o->seed)) return bad("bad seed " + v);
    } else if (a == "--duration") {
      // from_chars also accepts "nan" and "inf". The negated comparison refuses NaN, which a plain
      // <= 0 would let through, and the upper limit refuses infinity.
      if (!parseNumber(v, &o->duration_s) || !(o->duration_s > 0.0) || o->duration_s > 7200.0)
        return bad("bad duration " + v + " (seconds, up to 7200)");
      duration_given = true;
    } else if (a == "--rtk-outage") {
      // "10:25" splits into t0 = 10 and t1 = 25. An interval that is empty, reversed or has a NaN
      // end fails the negated t1 > t0.
      const auto colon = v.find(':');
      double t0 = 0, t1 = 0;
      if (colon == std::string::npos || !parseNumber(v.substr(0, colon), &t0) ||
          !parseNumber(v.substr(colon + 1), &t1) || !(t1 > t0))
        return bad("bad outage " + v + " (t0:t1 in seconds)");
      o->rtk_outages.emplace_back(t0, t1);
    } else if (a == "--rtk-rate") {
      // Written as "not inside the range", so that NaN is refused too; the IMU rate, speed, pitch
      // and motor start below use the same form.
      if (!parseNumber(v, &o->rtk_rate_hz) || !(o->rtk_rate_hz >= 0.1 && o->rtk_rate_hz <= 100.0))
        return bad("bad RTK rate " + v + " (0.1 to 100 Hz)");
    } else if (a == "--range-noise") {
      if (!parseNumber(v, &o->range_noise_m) || o->range_noise_m < 0.0) return bad("bad range noise " + v);
    } else if (a == "--threads") {
      if (!parseNumber(v, &o->threads) || o->threads < 1 || o->threads > 256) return bad("bad thread count " + v);
    } else if (a == "--truth-spacing") {
      if (!parseNumber(v, &o->truth_spacing_m) || o->truth_spacing_m < 0.0) return bad("bad truth spacing " + v);
    } else if (a == "--imu-rate") {
      if (!parseNumber(v, &o->imu_rate_hz) || !(o->imu_rate_hz >= 50.0 && o->imu_rate_hz <= 1000.0))
        return bad("bad IMU rate " + v + " (50 to 1000 Hz)");
    } else if (a == "--speed") {
      if (!parseNumber(v, &o->speed_factor) || !(o->speed_factor >= 0.1 && o->speed_factor <= 5.0))
        return bad("bad speed " + v + " (0.1 to 5 times the mode's cruise speed)");
    } else if (a == "--pitch") {
      if (!parseNumber(v, &o->pitch_deg) || !(o->pitch_deg >= -60.0 && o->pitch_deg <= 60.0))
        return bad("bad pitch " + v + " (degrees, -60 to 60)");
    } else if (a == "--motor-start") {
      // The range is half open, since 360 degrees is the same motor position as 0.
      if (!parseNumber(v, &o->motor_start_deg) || !(o->motor_start_deg >= 0.0 && o->motor_start_deg < 360.0))
        return bad("bad motor start " + v + " (degrees, from 0 up to 360)");
    } else if (a == "--epoch") {
      if (!parseNumber(v, &o->epoch_s) || o->epoch_s < 0) return bad("bad epoch " + v);
    } else {
      return bad("unknown argument " + a);
    }
  }
  // These checks wait until the loop is done because options may come in any order: --legacy can
  // stand before the --model or --lidar it depends on.
  if (o->output_dir.empty()) return bad("--out is required");
  // The legacy run reads only the M2's recordings, with a 16- or 32-line head
  // (the status text "XT32" alone selects 32 lines).
  if (o->legacy && o->device != DeviceModel::M2)
    return bad("--legacy needs --model M2 (the legacy run reads only M2 recordings), not " + deviceModelName(o->device));
  if (o->legacy && o->lidar != LidarType::XT16 && o->lidar != LidarType::XT32)
    return bad("--legacy needs --lidar XT16 or XT32 (the legacy run would read " + lidarTypeName(o->lidar) +
               " as 16 lines)");
  // Only a start shorter than needed is lengthened. With a static start of 5 s, a default duration
  // grows by 20 s and the walk is as long as before. A duration given by the user is kept, so the
  // extra standing time comes out of the walk.
  if (o->device == DeviceModel::M4 && o->static_start_s < kM4StartStanding_s) {
    if (!duration_given) o->duration_s += kM4StartStanding_s - o->static_start_s;
    o->static_start_s = kM4StartStanding_s;
  }
  return true;
}

int runGenerateCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The two lambdas fit generation and report to the runner's form; the report's out is the
  // runner's stream and hides the outer parameter.
  return detail::runToolCommand<SurveyOptions, SurveyResult>(
      "generate", args, out, err, parseGenerateArgs,
      [](const SurveyOptions& o, SurveyResult* r, std::string* error) { return generateSurvey(o, r, error); },
      [](const SurveyResult& r, std::ostream& out) {
        // One "key: value" pair a line, so that scripts can pick out single results.
        out << "recording: " << r.recording_path << "\n"
            << "task: " << r.task_path << "\n"
            << "profile: " << r.profile_path << "\n"
            << "truth_trajectory: " << r.truth_trajectory_path << "\n"
            << "truth_cloud: " << r.truth_cloud_path << "\n"
            << "lidar_packets: " << r.lidar.packets << "\n"
            << "lidar_points: " << r.lidar.points << "\n"
            << "dynamic_points: " << r.lidar.dynamic_points << "\n"
            << "imu_samples: " << r.imu_samples << "\n"
            << "motor_samples: " << r.motor_samples << "\n"
            << "rtk_fixes: " << r.rtk_fixes << "\n"
            << "truth_points: " << r.truth_points << "\n";
        // This line appears only when the run made a legacy folder.
        if (!r.legacy_dir.empty()) out << "legacy: " << r.legacy_dir << "\n";
      });
}

}  // namespace ql::survey
