/*
 * Parses the fixed header at the start of a K7 recording and renders it as text. One table of
 * member pointers puts the length fields in order, and parsing, access by index and printing go
 * through it, so index k means the same field in all three.
 */
#include "qldata_record/K7RecordingHeader.h"

#include <cstring>

#include "common/ByteOrder.h"

namespace ql::qldata_record {
namespace {

using Field = std::uint64_t K7RecordingHeader::*;

// The order here is the order in the stored header: entry k is read from byte 8 + 8 * k, so
// rtk_raw_data_len_in_byte, entry 9, comes from byte 80. Moving an entry changes which bytes its
// field receives.
constexpr Field kFields[K7RecordingHeader::kLengthCount] = {
    &K7RecordingHeader::lidar_pcap_data_len_in_byte, &K7RecordingHeader::lidar_avi_data_len_in_byte,
    &K7RecordingHeader::lidar_avi_txt_len_in_byte, &K7RecordingHeader::markinfo_txt_len_in_byte,
    &K7RecordingHeader::gnss_data_len_in_byte, &K7RecordingHeader::camera_config_data_len_in_byte,
    &K7RecordingHeader::imu_calibration_data_len_in_byte, &K7RecordingHeader::rtkimu_data_len_in_byte,
    &K7RecordingHeader::slam_status_yaml_len_in_byte, &K7RecordingHeader::rtk_raw_data_len_in_byte,
    &K7RecordingHeader::markinfo_coordinate_data_len_in_byte};

// Must stay in the order of kFields, because to_text pairs label k with length(k).
constexpr const char* kLabels[K7RecordingHeader::kLengthCount] = {"> lidar_pcap_data_len_in_byte: ",
                                                                  "> lidar_avi_data_len_in_byte: ",
                                                                  "> lidar_avi_txt_len_in_byte: ",
                                                                  "> markinfo_txt_len_in_byte: ",
                                                                  "> gnss_data_len_in_byte: ",
                                                                  "> camera_config_data_len_in_byte: ",
                                                                  "> imu_calibration_data_len_in_byte: ",
                                                                  "> rtkimu_data_len_in_byte: ",
                                                                  "> slam_status_yaml_len_in_byte: ",
                                                                  "> rtk_raw_data_len_in_byte: ",
                                                                  "> markinfo_coordinate_data_len_in_byte: "};

}  // namespace

// The caller must supply 96 + sizeof(unused) readable bytes. Lengths are taken as stored and not
// compared with any file size.
K7RecordingHeader K7RecordingHeader::from_bytes(const std::uint8_t* bytes) {
  using ql::common::load_le;
  K7RecordingHeader h;
  h.source_data_num = load_le<std::uint32_t>(bytes);
  h.reserved = load_le<std::uint32_t>(bytes + 4);
  for (int k = 0; k < kLengthCount; ++k) h.length(k) = load_le<std::uint64_t>(bytes + 8 + 8 * static_cast<std::size_t>(k));
  std::memcpy(h.unused, bytes + 96, sizeof(h.unused));
  return h;
}

// k indexes kFields directly, so it must lie in 0 to kLengthCount - 1.
std::uint64_t& K7RecordingHeader::length(int k) { return this->*kFields[k]; }
std::uint64_t K7RecordingHeader::length(int k) const { return this->*kFields[k]; }

std::string K7RecordingHeader::to_text() const {
  std::string t = "> source_data_num: " + std::to_string(source_data_num) + "\n";
  for (int k = 0; k < kLengthCount; ++k) t += kLabels[k] + std::to_string(length(k)) + "\n";
  return t;
}

}  // namespace ql::qldata_record
