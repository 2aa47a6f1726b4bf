#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "platform_lidar_sdk/XtModel.h"
#include "platform_lidar_sdk_testkit/XtPacketEncoder.h"
#include "survey_synth/LidarSynth.h"
#include "survey_synth/SensorRig.h"

namespace ql::survey::detail {

// The rays of one LiDAR sweep (0.1 s), in the LiDAR frame: the XT heads'
// channels at every 0.18 deg azimuth step, or the K7 head's 20 000 points.
class SweepRays {
 public:
  explicit SweepRays(const SensorRig& rig) : k7_(rig.device == DeviceModel::K7) {
    if (k7_) {
      count_ = 20000;
      return;
    }
    ql::lidar::XtModelId id = ql::lidar::XtModelId::XT16;
    if (rig.lidar == LidarType::XT32) id = ql::lidar::XtModelId::XT32;
    if (rig.lidar == LidarType::XT32_300) id = ql::lidar::XtModelId::XT32_300;
    const auto angles = ql::lidar::testkit::XtChannelAngles::of(ql::lidar::XtModel::get(id), std::nullopt);
    elevation_ = angles.elevation_deg;
    azimuth_offset_ = angles.azimuth_offset_deg;
    count_ = elevation_.size() * kAzimuthSteps;
  }
  std::size_t count() const { return count_; }
  // Ray i of the sweep of frame `frame` (the K7 pattern does not repeat).
  Eigen::Vector3d direction(std::int64_t frame, std::size_t i) const {
    if (k7_) return livoxDirection(static_cast<std::uint64_t>(frame) * count_ + i);
    const std::size_t L = elevation_.size();
    const std::size_t ch = i % L;
    const double el = elevation_[ch] * M_PI / 180.0;
    const double h = (static_cast<double>(i / L) * 360.0 / kAzimuthSteps + azimuth_offset_[ch]) * M_PI / 180.0;
    return {std::cos(el) * std::sin(h), std::cos(el) * std::cos(h), std::sin(el)};
  }

 private:
  static constexpr std::size_t kAzimuthSteps = 2000;
  bool k7_;
  std::size_t count_ = 0;
  std::vector<double> elevation_, azimuth_offset_;
};

}  // namespace ql::survey::detail
