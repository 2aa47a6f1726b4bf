#pragma once
// One LAS point record with the fields of every point data format 0-10. The
// coordinates are the stored integers; the real coordinate of X is
// X * x_scale_factor + x_offset of the file's header.
#include <cstdint>
#include <vector>

#include "platform_las_export.h"

namespace ql::las {

struct PLATFORM_LAS_EXPORT LasPoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  std::int32_t Z = 0;
  std::uint16_t intensity = 0;
  // Formats 0-5: 3-bit return number and count; in formats 6-10 these hold
  // the 4-bit values clamped to 7 (the full values are in extended_*).
  std::uint8_t return_number = 0;
  std::uint8_t number_of_returns = 0;
  std::uint8_t scan_direction_flag = 0;
  std::uint8_t edge_of_flight_line = 0;
  // Formats 0-5: the 5-bit class; formats 6-10: the class when below 32.
  std::uint8_t classification = 0;
  std::uint8_t synthetic_flag = 0;
  std::uint8_t keypoint_flag = 0;
  std::uint8_t withheld_flag = 0;
  std::int8_t scan_angle_rank = 0;
  std::uint8_t user_data = 0;
  std::uint16_t point_source_ID = 0;
  double gps_time = 0.0;
  // Red, green, blue and near infrared.
  std::uint16_t rgb[4] = {};
  std::uint8_t wave_packet[29] = {};
  // Formats 6-10.
  std::uint8_t extended_return_number = 0;
  std::uint8_t extended_number_of_returns = 0;
  std::uint8_t extended_classification_flags = 0;  // synthetic, keypoint, withheld, overlap
  std::uint8_t extended_scanner_channel = 0;
  std::uint8_t extended_classification = 0;
  std::int16_t extended_scan_angle = 0;  // units of 0.006 degrees
  // Bytes of the record beyond what its format defines, kept so that a copy
  // writes them back.
  std::vector<std::uint8_t> extra_bytes;
};

}  // namespace ql::las
