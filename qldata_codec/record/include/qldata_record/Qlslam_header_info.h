#pragma once
// The 64-byte header of a .qlslam device recording: the lengths of the
// sections that follow it back to back, and whether a .qldata container
// follows the last section. All integers little-endian, unsigned.
//
//   0 u32 source_data_num            32 u64 correction_file_data_len_in_byte
//   4 u32 (zero when written)        40 u32 markinfo_len_in_byte
//   8 u64 lidar_data_len_in_byte     44 u32 loop_mark_info_len_in_byte
//  16 u64 imu_data_len_in_byte       48 u32 basetime_info_len_in_byte
//  24 u32 gnss_data_len_in_byte      52 u16 slam_status_yaml_len_in_byte
//  28 u32 imu_origin_log_len_in_byte 54 u8  pre_blank_data_4_len_in_byte
//  55 u8  flag_qldata_followed (0x11: a container follows)
//  56 u32 video_timestamp_info_len_in_byte
//  60 u32 rtkimu_data_len_in_byte
//
// Sections from byte 64, in this order: LiDAR, IMU, GNSS, raw IMU log,
// correction, marks, loop marks, base time, status YAML, video timestamps,
// RTK-IMU. pre_blank_data_4_len_in_byte moves no section.
#include <array>
#include <cstdint>
#include <string>

namespace ql::qldata_record {

struct Qlslam_header_info {
  static constexpr std::size_t kBytes = 64;
  static constexpr std::uint8_t kQldataFollowed = 0x11;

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
  std::uint8_t pre_blank_data_4_len_in_byte = 0;
  std::uint8_t flag_qldata_followed = 0;
  std::uint32_t video_timestamp_info_len_in_byte = 0;
  std::uint32_t rtkimu_data_len_in_byte = 0;

  bool qldata_followed() const { return flag_qldata_followed == kQldataFollowed; }

  // Section lengths in file order (LiDAR first, RTK-IMU last).
  std::array<std::uint64_t, 11> section_lengths() const {
    return {lidar_data_len_in_byte,         imu_data_len_in_byte,       gnss_data_len_in_byte,
            imu_origin_log_len_in_byte,     correction_file_data_len_in_byte, markinfo_len_in_byte,
            loop_mark_info_len_in_byte,     basetime_info_len_in_byte,  slam_status_yaml_len_in_byte,
            video_timestamp_info_len_in_byte, rtkimu_data_len_in_byte};
  }

  // Reads the header from 64 bytes (a shorter file's missing bytes are zero).
  static Qlslam_header_info from_bytes(const std::array<std::uint8_t, kBytes>& b) {
    Qlslam_header_info h;
    h.source_data_num = get<std::uint32_t>(b, 0);
    h.reserved_4 = get<std::uint32_t>(b, 4);
    h.lidar_data_len_in_byte = get<std::uint64_t>(b, 8);
    h.imu_data_len_in_byte = get<std::uint64_t>(b, 16);
    h.gnss_data_len_in_byte = get<std::uint32_t>(b, 24);
    h.imu_origin_log_len_in_byte = get<std::uint32_t>(b, 28);
    h.correction_file_data_len_in_byte = get<std::uint64_t>(b, 32);
    h.markinfo_len_in_byte = get<std::uint32_t>(b, 40);
    h.loop_mark_info_len_in_byte = get<std::uint32_t>(b, 44);
    h.basetime_info_len_in_byte = get<std::uint32_t>(b, 48);
    h.slam_status_yaml_len_in_byte = get<std::uint16_t>(b, 52);
    h.pre_blank_data_4_len_in_byte = b[54];
    h.flag_qldata_followed = b[55];
    h.video_timestamp_info_len_in_byte = get<std::uint32_t>(b, 56);
    h.rtkimu_data_len_in_byte = get<std::uint32_t>(b, 60);
    return h;
  }

  std::array<std::uint8_t, kBytes> to_bytes() const {
    std::array<std::uint8_t, kBytes> b{};
    put(b, 0, source_data_num);
    put(b, 4, reserved_4);
    put(b, 8, lidar_data_len_in_byte);
    put(b, 16, imu_data_len_in_byte);
    put(b, 24, gnss_data_len_in_byte);
    put(b, 28, imu_origin_log_len_in_byte);
    put(b, 32, correction_file_data_len_in_byte);
    put(b, 40, markinfo_len_in_byte);
    put(b, 44, loop_mark_info_len_in_byte);
    put(b, 48, basetime_info_len_in_byte);
    put(b, 52, slam_status_yaml_len_in_byte);
    b[54] = pre_blank_data_4_len_in_byte;
    b[55] = flag_qldata_followed;
    put(b, 56, video_timestamp_info_len_in_byte);
    put(b, 60, rtkimu_data_len_in_byte);
    return b;
  }

  // The fourteen "> label: value" lines of the header description.
  std::string to_text() const {
    std::string t;
    auto line = [&t](const char* label, std::uint64_t v) {
      t += label;
      t += std::to_string(v);
      t += "\n";
    };
    line("> source_data_num: ", source_data_num);
    line("> lidar_data_len_in_byte: ", lidar_data_len_in_byte);
    line("> imu_data_len_in_byte: ", imu_data_len_in_byte);
    line("> gnss_data_len_in_byte: ", gnss_data_len_in_byte);
    line("> imu_origin_log_len_in_byte: ", imu_origin_log_len_in_byte);
    line("> correction_file_data_len_in_byte: ", correction_file_data_len_in_byte);
    line("> markinfo_len_in_byte: ", markinfo_len_in_byte);
    line("> loop_mark_info_len_in_byte: ", loop_mark_info_len_in_byte);
    line("> basetime_info_len_in_byte: ", basetime_info_len_in_byte);
    line("> slam_status_yaml_len_in_byte: ", slam_status_yaml_len_in_byte);
    line("> video_timestamp_info_len_in_byte: ", video_timestamp_info_len_in_byte);
    line("> flag_qldata_followed: ", qldata_followed() ? 1 : 0);
    line("> pre_blank_data_4_len_in_byte: ", pre_blank_data_4_len_in_byte);
    line("> rtkimu_data_len_in_byte: ", rtkimu_data_len_in_byte);
    return t;
  }

 private:
  template <typename T>
  static T get(const std::array<std::uint8_t, kBytes>& b, std::size_t off) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | (static_cast<T>(b[off + i]) << (8 * i)));
    return v;
  }
  template <typename T>
  static void put(std::array<std::uint8_t, kBytes>& b, std::size_t off, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) b[off + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
  }
};

}  // namespace ql::qldata_record
