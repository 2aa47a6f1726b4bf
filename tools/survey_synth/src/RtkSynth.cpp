/*
 * Samples a trajectory at a fixed rate and turns each pose into a noisy fix of the antenna
 * position, keeping the noise-free position beside it. Epochs in an outage give no fix; those in a
 * float span get ten times the sigma, quality 5 instead of 4 and half the satellites.
 */
#include "survey_synth/RtkSynth.h"

#include <cmath>

#include "Random.h"
#include "survey_synth/Trajectory.h"

namespace ql::survey {

namespace {
bool inside(const std::vector<std::pair<double, double>>& spans, double t) {
  for (const auto& s : spans)
    if (t >= s.first && t < s.second) return true;
  return false;
}
}  // namespace

std::vector<RtkFix> synthesizeRtk(const Trajectory& trajectory, const RtkOptions& options) {
  std::vector<RtkFix> out;
  if (!(options.rate_hz > 0.0)) return out;
  detail::Random rnd(detail::mixSeed(options.seed, 4));
  // The 1e-9 keeps a last epoch that rounding puts just below a whole number, and the + 1 counts
  // the epoch at t = 0: 2 s at 5 Hz gives 11 epochs.
  const auto n = static_cast<long>(std::floor(trajectory.endTime() * options.rate_hz + 1e-9)) + 1;
  for (long k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) / options.rate_hz;
    // Draw the noise for every epoch, so an outage does not shift the noise
    // of the fixes after it.
    const double ne = rnd.normal(), nn = rnd.normal(), nu = rnd.normal();
    const int sats = 14 + static_cast<int>(rnd.uniform() * 8.0);
    if (inside(options.outages, t)) continue;
    const Pose p = trajectory.pose(t);
    RtkFix f;
    f.t_s = t;
    f.truth_w = p.position + p.orientation * options.antenna_b;
    const bool floating = inside(options.float_spans, t);
    f.quality = floating ? 5 : 4;
    f.satellites = floating ? sats / 2 : sats;
    const double scale = floating ? 10.0 : 1.0;
    f.sigma_east_m = f.sigma_north_m = options.sigma_horizontal_m * scale;
    f.sigma_up_m = options.sigma_vertical_m * scale;
    f.easting_m = options.origin_enh.x() + f.truth_w.x() + ne * f.sigma_east_m;
    f.northing_m = options.origin_enh.y() + f.truth_w.y() + nn * f.sigma_north_m;
    f.height_m = options.origin_enh.z() + f.truth_w.z() + nu * f.sigma_up_m;
    out.push_back(f);
  }
  return out;
}

}  // namespace ql::survey
