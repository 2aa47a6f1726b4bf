// Header fields of the current Livox Mid-360 packet, as the K7 reader takes
// them over (one parser per reader).
#pragma once

#include <cstddef>
#include <cstdint>

struct LivoxPacketParser {
  // Bytes of the Livox header and of the data of a point and an IMU packet.
  static constexpr std::size_t kHeaderBytes = 36;
  static constexpr std::size_t kPointRecordBytes = 14;
  static constexpr std::size_t kPointsPerPacket = 96;
  static constexpr std::size_t kPointDataBytes = kPointRecordBytes * kPointsPerPacket;  // 1344
  static constexpr std::size_t kImuDataBytes = 24;

  std::uint32_t point_count = 0;
  std::uint8_t data_type = 0;  // 1 points, 0 IMU
  std::uint8_t line_count = 4;
  std::uint64_t timestamp_ns = 0;
  std::uint64_t time_step_ns = 0;  // between consecutive point records

  // Takes over the fields of a Livox header whose point count is not 0.
  void take_header(const unsigned char* livox_header);
};
