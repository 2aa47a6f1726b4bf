#pragma once
// The 328-byte binary header of the earliest .qlxslam recordings
// (source_data_num 400 and above). Little-endian; the sections follow from
// byte 328 back to back in the order of the length fields.
//
//   0 u32 source_data_num        48 u64 camera_config_data_len_in_byte
//   4     (not read)             56 u64 imu_calibration_data_len_in_byte
//   8 u64 lidar_pcap_data_len    64 u64 rtkimu_data_len_in_byte
//  16 u64 lidar_avi_data_len     72 u64 slam_status_yaml_len_in_byte
//  24 u64 lidar_avi_txt_len      80 u64 rtk_raw_data_len_in_byte
//  32 u64 markinfo_txt_len       88 u64 markinfo_coordinate_data_len_in_byte
//  40 u64 gnss_data_len          96..327 (not read)
#include <array>
#include <cstdint>
#include <string>

namespace ql::qldata_codec {

struct Qlxslam_old_header {
  static constexpr std::size_t kBytes = 328;

  std::uint32_t source_data_num = 400;
  std::uint64_t lidar_pcap_data_len_in_byte = 0;
  std::uint64_t lidar_avi_data_len_in_byte = 0;
  std::uint64_t lidar_avi_txt_len_in_byte = 0;
  std::uint64_t markinfo_txt_len_in_byte = 0;
  std::uint64_t gnss_data_len_in_byte = 0;
  std::uint64_t camera_config_data_len_in_byte = 0;
  std::uint64_t imu_calibration_data_len_in_byte = 0;
  std::uint64_t rtkimu_data_len_in_byte = 0;
  std::uint64_t slam_status_yaml_len_in_byte = 0;
  std::uint64_t rtk_raw_data_len_in_byte = 0;
  std::uint64_t markinfo_coordinate_data_len_in_byte = 0;

  // The header from the first 328 bytes of a recording (missing bytes zero).
  static Qlxslam_old_header from_bytes(const std::array<std::uint8_t, kBytes>& b);
  // The lengths of the eight sections before the status section.
  std::array<std::uint64_t, 8> lengths_before_status() const;
  // Prints the twelve "> label: value" lines with "%s\n\r" and returns them.
  std::string to_text() const;
};

}  // namespace ql::qldata_codec
