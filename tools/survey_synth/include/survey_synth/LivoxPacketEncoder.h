#pragma once
// Packets of the K7's LiDAR head (Livox Mid-360 layout): point packets of
// 96 Cartesian records and IMU packets of six floats, each behind the 36-byte
// packet header the K7 capture reader reads.
#include <array>
#include <cstdint>
#include <vector>

#include "ql_survey_synth_export.h"

namespace ql::survey {

struct LivoxPointRecord {
  std::int32_t x_mm = 0, y_mm = 0, z_mm = 0;  // 0, 0, 0: no return
  std::uint8_t reflectivity = 0;
  std::uint8_t tag = 0;
};

class QL_SURVEY_SYNTH_EXPORT LivoxPacketEncoder {
 public:
  static constexpr int kPointsPerPacket = 96;
  static constexpr std::size_t kPointPayloadBytes = 36 + 14 * kPointsPerPacket;
  static constexpr std::size_t kImuPayloadBytes = 36 + 24;
  // UDP ports of the head's point and IMU streams.
  static constexpr std::uint16_t kPointPort = 56301;
  static constexpr std::uint16_t kImuPort = 56401;

  // Point packet stamped stamp_ns; its 96 records span interval_100ns (0.1 us
  // units), so record i is at stamp_ns + i * (interval_100ns * 100 / 96) ns.
  static std::vector<std::uint8_t> pointPacket(std::uint64_t stamp_ns, std::uint16_t interval_100ns,
                                               const std::array<LivoxPointRecord, kPointsPerPacket>& records,
                                               std::uint16_t sequence);
  // IMU packet: angular velocity x, y, z (rad/s), then acceleration x, y, z
  // (g), as the head sends them.
  static std::vector<std::uint8_t> imuPacket(std::uint64_t stamp_ns, const std::array<float, 6>& values,
                                             std::uint16_t sequence);
  // Time step between records for a packet interval, ns (the reader's rule).
  static std::uint64_t pointStep_ns(std::uint16_t interval_100ns) {
    return static_cast<std::uint64_t>(interval_100ns) * 100 / kPointsPerPacket;
  }
};

}  // namespace ql::survey
