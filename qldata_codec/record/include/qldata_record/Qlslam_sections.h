#pragma once
// The sections of a .qlslam device recording, in file order: where the
// 64-byte header keeps each section's length, the file a split writes it to
// and the start-offset line the decoders print. Every reader and writer of
// recordings (both decoder builds, the header structs, the survey generator)
// walks this one table.
//
// Header layout (all integers little-endian, unsigned):
//   0 u32 source_data_num            32 u64 correction_file_data_len_in_byte
//   4 u32 (zero when written)        40 u32 markinfo_len_in_byte
//   8 u64 lidar_data_len_in_byte     44 u32 loop_mark_info_len_in_byte
//  16 u64 imu_data_len_in_byte       48 u32 basetime_info_len_in_byte
//  24 u32 gnss_data_len_in_byte      52 u16 slam_status_yaml_len_in_byte
//  28 u32 imu_origin_log_len_in_byte 54-55 differ between the two builds
//  56 u32 video_timestamp_info_len_in_byte
//  60 u32 rtkimu_data_len_in_byte
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "common/ByteOrder.h"

namespace ql::qldata_record {

struct Qlslam_section {
  const char* field;      // header field holding the section's length
  std::size_t offset;     // byte offset of that field in the header
  std::size_t width;      // bytes of that field (2, 4 or 8)
  const char* file_name;  // file a split writes the section to
  const char* label;      // start-offset line of the decoders
};

inline constexpr std::size_t kQlslamHeaderBytes = 64;
inline constexpr std::size_t kQlslamSectionCount = 11;

enum Qlslam_section_index : std::size_t {
  kQlslamLidar,
  kQlslamImu,
  kQlslamGnss,
  kQlslamImuOriginLog,
  kQlslamCorrection,
  kQlslamMarkinfo,
  kQlslamLoopMarkinfo,
  kQlslamBasetime,
  kQlslamStatusYaml,
  kQlslamVideoTimestamps,
  kQlslamRtkimu,
};

inline constexpr std::array<Qlslam_section, kQlslamSectionCount> kQlslamSections{{
    {"lidar_data_len_in_byte", 8, 8, "post_data.lidar.pcap", "lidar_data_start_byte: "},
    {"imu_data_len_in_byte", 16, 8, "post_data.imudata.txt", "imu_data_start_byte: "},
    {"gnss_data_len_in_byte", 24, 4, "post_data.rtk.txt", "gnss_data_start_byte: "},
    {"imu_origin_log_len_in_byte", 28, 4, "imu_origin_log.txt", "imu_origin_log_start_byte: "},
    {"correction_file_data_len_in_byte", 32, 8, "correction.csv", "correction_data_start_byte: "},
    {"markinfo_len_in_byte", 40, 4, "markinfo.txt", "markinfo_start_byte: "},
    {"loop_mark_info_len_in_byte", 44, 4, "loop_markinfo.txt", "loop_mark_info_start_byte: "},
    {"basetime_info_len_in_byte", 48, 4, "basetime.txt", "basetime_info_start_byte: "},
    {"slam_status_yaml_len_in_byte", 52, 2, "slam_status_log.yaml", "slam_status_yaml_start_byte: "},
    {"video_timestamp_info_len_in_byte", 56, 4, "video_timestamp_info.txt", "video_timestamp_info_start_byte: "},
    {"rtkimu_data_len_in_byte", 60, 4, "post_data.rtkimu.txt", "rtkimu_data_start_byte: "},
}};

// The header fields both builds share: everything but bytes 54 and 55.
struct Qlslam_header_common {
  std::uint32_t source_data_num = 0;
  std::uint32_t reserved_4 = 0;
  std::uint64_t lidar_data_len_in_byte = 0;
  std::uint64_t imu_data_len_in_byte = 0;
  std::uint32_t gnss_data_len_in_byte = 0;
  std::uint32_t imu_origin_log_len_in_byte = 0;
  std::uint64_t correction_file_data_len_in_byte = 0;
  std::uint32_t markinfo_len_in_byte = 0;
  std::uint32_t loop_mark_info_len_in_byte = 0;
  std::uint32_t basetime_info_len_in_byte = 0;
  std::uint16_t slam_status_yaml_len_in_byte = 0;
  std::uint32_t video_timestamp_info_len_in_byte = 0;
  std::uint32_t rtkimu_data_len_in_byte = 0;

  // Section lengths in file order (LiDAR first, RTK-IMU last).
  std::array<std::uint64_t, kQlslamSectionCount> section_lengths() const {
    std::array<std::uint64_t, kQlslamSectionCount> out{};
    for_each_length([&out](std::size_t k, const auto& field) { out[k] = field; });
    return out;
  }
  std::uint64_t section_length(std::size_t k) const { return section_lengths()[k]; }
  // Sets section k's length; false (nothing set) when it does not fit the field.
  bool set_section_length(std::size_t k, std::uint64_t length) {
    const std::size_t bits = 8 * kQlslamSections[k].width;
    if (bits < 64 && (length >> bits) != 0) return false;
    for_each_length([&](std::size_t i, auto& field) {
      if (i == k) field = static_cast<std::remove_reference_t<decltype(field)>>(length);
    });
    return true;
  }

 protected:
  void read_common(const std::uint8_t* b) {
    source_data_num = ql::common::load_le<std::uint32_t>(b);
    reserved_4 = ql::common::load_le<std::uint32_t>(b + 4);
    for_each_length([b](std::size_t k, auto& field) {
      field = ql::common::load_le<std::remove_reference_t<decltype(field)>>(b + kQlslamSections[k].offset);
    });
  }
  void write_common(std::uint8_t* b) const {
    ql::common::store_le(b, source_data_num);
    ql::common::store_le(b + 4, reserved_4);
    for_each_length([b](std::size_t k, const auto& field) { ql::common::store_le(b + kQlslamSections[k].offset, field); });
  }
  // "> field: value" lines of source_data_num and sections [first, last).
  std::string text_lines(std::size_t first, std::size_t last) const {
    std::string t;
    if (first == 0) line(t, "source_data_num", source_data_num);
    const auto lengths = section_lengths();
    for (std::size_t k = first; k < last; ++k) line(t, kQlslamSections[k].field, lengths[k]);
    return t;
  }
  static void line(std::string& t, const char* field, std::uint64_t v) {
    t += "> ";
    t += field;
    t += ": ";
    t += std::to_string(v);
    t += "\n";
  }

 private:
  // The one list of the length members, in section order.
  template <typename F>
  void for_each_length(F&& f) {
    f(kQlslamLidar, lidar_data_len_in_byte);
    f(kQlslamImu, imu_data_len_in_byte);
    f(kQlslamGnss, gnss_data_len_in_byte);
    f(kQlslamImuOriginLog, imu_origin_log_len_in_byte);
    f(kQlslamCorrection, correction_file_data_len_in_byte);
    f(kQlslamMarkinfo, markinfo_len_in_byte);
    f(kQlslamLoopMarkinfo, loop_mark_info_len_in_byte);
    f(kQlslamBasetime, basetime_info_len_in_byte);
    f(kQlslamStatusYaml, slam_status_yaml_len_in_byte);
    f(kQlslamVideoTimestamps, video_timestamp_info_len_in_byte);
    f(kQlslamRtkimu, rtkimu_data_len_in_byte);
  }
  template <typename F>
  void for_each_length(F&& f) const {
    const_cast<Qlslam_header_common*>(this)->for_each_length(
        [&f](std::size_t k, auto& field) { f(k, static_cast<const std::remove_reference_t<decltype(field)>&>(field)); });
  }
};

}  // namespace ql::qldata_record
