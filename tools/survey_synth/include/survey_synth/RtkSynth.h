#pragma once
// RTK antenna fixes along a trajectory in a projected frame (easting,
// northing, height), with noise, float-solution stretches and outages.
#include <cstdint>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "ql_survey_synth_export.h"

namespace ql::survey {

class Trajectory;

struct RtkOptions {
  double rate_hz = 1.0;
  // Projected coordinates of the scene origin; the scene's x axis points
  // east and its y axis north. The default lies in UTM zone 50N.
  Eigen::Vector3d origin_enh = Eigen::Vector3d(500000.0, 4400000.0, 50.0);
  // EPSG code of the projected frame (for the writers' headers).
  int epsg = 32650;
  // Antenna position in the body frame.
  Eigen::Vector3d antenna_b = Eigen::Vector3d(0.0, 0.0, 0.3);
  // One-sigma noise of a fixed solution, metres.
  double sigma_horizontal_m = 0.01;
  double sigma_vertical_m = 0.02;
  // Intervals [t0, t1) (trajectory seconds) without any fix.
  std::vector<std::pair<double, double>> outages;
  // Intervals [t0, t1) with a float solution (quality 5, ten times the noise).
  std::vector<std::pair<double, double>> float_spans;
  std::uint64_t seed = 1;
};

struct RtkFix {
  double t_s = 0.0;
  double easting_m = 0.0;
  double northing_m = 0.0;
  double height_m = 0.0;
  // Noise-free antenna position in the scene frame.
  Eigen::Vector3d truth_w = Eigen::Vector3d::Zero();
  // GGA-style quality: 4 fixed, 5 float.
  int quality = 4;
  int satellites = 18;
  // One-sigma errors the receiver reports (GST), metres.
  double sigma_east_m = 0.0;
  double sigma_north_m = 0.0;
  double sigma_up_m = 0.0;
};

// Fixes at rate_hz over the trajectory, none inside an outage.
QL_SURVEY_SYNTH_EXPORT std::vector<RtkFix> synthesizeRtk(const Trajectory& trajectory,
                                                         const RtkOptions& options);

}  // namespace ql::survey
