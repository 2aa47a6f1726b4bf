#pragma once
// LiDAR captures ray-cast against a scene from a moving sensor: every point
// is cast from the LiDAR pose at its own firing time, so the sweep carries
// the motion distortion a real scan has.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "platform_lidar_sdk/XtAngleCorrection.h"
#include "survey_synth/ImuSynth.h"
#include "survey_synth/Scene.h"
#include "survey_synth/SensorRig.h"
#include "survey_synth/Trajectory.h"
#include "ql_survey_synth_export.h"

namespace ql::survey {

struct LidarSynthOptions {
  // Recording clock of trajectory time 0, seconds since 1970 (whole seconds
  // keep the packet stamps exact).
  std::int64_t epoch_s = 1797465600;  // 2026-12-17 00:00:00 UTC
  double duration_s = 30.0;
  double min_range_m = 0.3;
  double max_range_m = 120.0;
  // One-sigma range noise, metres (0: exact ranges).
  double range_noise_m = 0.0;
  std::uint64_t seed = 1;
  // Worker threads for the ray casting; the output does not depend on it.
  int threads = 1;
  // XT heads.
  std::uint16_t rpm = 600;
  int azimuth_step_cdeg = 18;
  std::optional<ql::lidar::XtAngleCorrection> correction;
  // K7 head: IMU packets from these samples (trajectory seconds).
  std::vector<ImuSample> imu_samples;
  double gravity_m_s2 = 9.80665;
};

// One point as it was meant to be decoded.
struct EmittedPoint {
  double t = 0.0;          // seconds since 1970
  Eigen::Vector3f lidar;   // LiDAR frame, from the encoded range
  Eigen::Vector3d world;   // scene point that was hit (no noise)
  std::uint16_t ring = 0;  // channel, 0-based (K7: record index mod 4)
  std::uint8_t intensity = 0;
  bool dynamic = false;
};
using EmittedPointSink = std::function<void(const EmittedPoint&)>;

struct LidarSynthStats {
  std::uint64_t packets = 0;
  std::uint64_t points = 0;
  std::uint64_t dynamic_points = 0;
  std::uint64_t imu_packets = 0;
};

// XT16 / XT32 / XT32_300 capture (rig.lidar) from trajectory time 0 to
// duration_s. The sink (optional) sees every encoded point in capture order.
QL_SURVEY_SYNTH_EXPORT bool synthesizeXtCapture(const std::string& path, const Scene& scene,
                                                const Trajectory& trajectory, const SensorRig& rig,
                                                const LidarSynthOptions& options, const EmittedPointSink& sink,
                                                LidarSynthStats* stats, std::string* error = nullptr);

// K7 (Mid-360 layout) capture with its IMU packets interleaved in time
// order: 200 000 points per second in 96-point packets, a non-repeating
// pattern of 4 lines over 360 deg x (-7 deg, 52 deg).
QL_SURVEY_SYNTH_EXPORT bool synthesizeLivoxCapture(const std::string& path, const Scene& scene,
                                                   const Trajectory& trajectory, const SensorRig& rig,
                                                   const LidarSynthOptions& options, const EmittedPointSink& sink,
                                                   LidarSynthStats* stats, std::string* error = nullptr);

// Intensity (1..255) of a return from the ray direction `direction` (unit):
// the surface's reflectivity, weaker at grazing incidence.
QL_SURVEY_SYNTH_EXPORT std::uint8_t returnIntensity(const RayHit& hit, const Eigen::Vector3d& direction);

// Unit direction of K7 point n (global point index) in the LiDAR frame.
QL_SURVEY_SYNTH_EXPORT Eigen::Vector3d livoxDirection(std::uint64_t n);

}  // namespace ql::survey
