#pragma once
// The 328-byte binary header of the older K7 recordings (".qlxslam" and the
// older ".qlslam"), little-endian, as it lies at the start of the file; the
// parts follow back to back in the order of the length fields. Older layout
// versions use only a prefix of it (their readers zero the rest).
//
//   0 u32 source_data_num        48 u64 camera_config_data_len_in_byte
//   4 u32 reserved               56 u64 imu_calibration_data_len_in_byte
//   8 u64 lidar_pcap_data_len    64 u64 rtkimu_data_len_in_byte
//  16 u64 lidar_avi_data_len     72 u64 slam_status_yaml_len_in_byte
//  24 u64 lidar_avi_txt_len      80 u64 rtk_raw_data_len_in_byte
//  32 u64 markinfo_txt_len       88 u64 markinfo_coordinate_data_len_in_byte
//  40 u64 gnss_data_len          96..327 unused
#include <cstddef>
#include <cstdint>
#include <string>

namespace ql::qldata_record {

struct K7RecordingHeader {
  static constexpr std::size_t kBytes = 328;
  static constexpr int kLengthCount = 11;

  std::uint32_t source_data_num = 100;  // layout version
  std::uint32_t reserved = 0;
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
  std::uint8_t unused[232] = {};

  // The header from the kBytes bytes at `bytes`.
  static K7RecordingHeader from_bytes(const std::uint8_t* bytes);
  // Length field k (0 .. kLengthCount - 1) in file order.
  std::uint64_t& length(int k);
  std::uint64_t length(int k) const;
  // The twelve "> label: value" lines, each ending with a line feed.
  std::string to_text() const;
};
static_assert(sizeof(K7RecordingHeader) == K7RecordingHeader::kBytes, "mirrors the 328-byte file header");

}  // namespace ql::qldata_record
