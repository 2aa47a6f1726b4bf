#pragma once
// The 64-byte .qlslam header in the earlier form that the standard build
// reads: bytes 54 and 55 are one 16-bit pre_blank_data_4_len_in_byte, so this
// form knows of no following container. Little-endian, unsigned.
#include <array>
#include <cstdint>
#include <string>

namespace ql::fileworker {

struct Qlslam_header_info {
  static constexpr std::size_t kBytes = 64;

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
  std::uint16_t pre_blank_data_4_len_in_byte = 0;
  std::uint32_t video_timestamp_info_len_in_byte = 0;
  std::uint32_t rtkimu_data_len_in_byte = 0;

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
    h.pre_blank_data_4_len_in_byte = get<std::uint16_t>(b, 54);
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
    put(b, 54, pre_blank_data_4_len_in_byte);
    put(b, 56, video_timestamp_info_len_in_byte);
    put(b, 60, rtkimu_data_len_in_byte);
    return b;
  }

  // The thirteen "> label: value" lines of the header description.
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

}  // namespace ql::fileworker
