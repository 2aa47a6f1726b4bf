#include "Qlxslam_old_header.h"

#include <cstdio>

namespace ql::qldata_codec {

namespace {

std::uint64_t u64At(const std::array<std::uint8_t, Qlxslam_old_header::kBytes>& b, std::size_t offset) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[offset + i]) << (8 * i);
  return v;
}

}  // namespace

Qlxslam_old_header Qlxslam_old_header::from_bytes(const std::array<std::uint8_t, kBytes>& b) {
  Qlxslam_old_header h;
  h.source_data_num = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                      (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  h.lidar_pcap_data_len_in_byte = u64At(b, 8);
  h.lidar_avi_data_len_in_byte = u64At(b, 16);
  h.lidar_avi_txt_len_in_byte = u64At(b, 24);
  h.markinfo_txt_len_in_byte = u64At(b, 32);
  h.gnss_data_len_in_byte = u64At(b, 40);
  h.camera_config_data_len_in_byte = u64At(b, 48);
  h.imu_calibration_data_len_in_byte = u64At(b, 56);
  h.rtkimu_data_len_in_byte = u64At(b, 64);
  h.slam_status_yaml_len_in_byte = u64At(b, 72);
  h.rtk_raw_data_len_in_byte = u64At(b, 80);
  h.markinfo_coordinate_data_len_in_byte = u64At(b, 88);
  return h;
}

std::array<std::uint64_t, 8> Qlxslam_old_header::lengths_before_status() const {
  return {lidar_pcap_data_len_in_byte,    lidar_avi_data_len_in_byte,     lidar_avi_txt_len_in_byte,
          markinfo_txt_len_in_byte,       gnss_data_len_in_byte,          camera_config_data_len_in_byte,
          imu_calibration_data_len_in_byte, rtkimu_data_len_in_byte};
}

std::string Qlxslam_old_header::to_text() const {
  std::string t;
  auto line = [&t](const char* label, std::uint64_t v) {
    t += label;
    t += std::to_string(v);
    t += "\n";
  };
  line("> source_data_num: ", source_data_num);
  line("> lidar_pcap_data_len_in_byte: ", lidar_pcap_data_len_in_byte);
  line("> lidar_avi_data_len_in_byte: ", lidar_avi_data_len_in_byte);
  line("> lidar_avi_txt_len_in_byte: ", lidar_avi_txt_len_in_byte);
  line("> markinfo_txt_len_in_byte: ", markinfo_txt_len_in_byte);
  line("> gnss_data_len_in_byte: ", gnss_data_len_in_byte);
  line("> camera_config_data_len_in_byte: ", camera_config_data_len_in_byte);
  line("> imu_calibration_data_len_in_byte: ", imu_calibration_data_len_in_byte);
  line("> rtkimu_data_len_in_byte: ", rtkimu_data_len_in_byte);
  line("> slam_status_yaml_len_in_byte: ", slam_status_yaml_len_in_byte);
  line("> rtk_raw_data_len_in_byte: ", rtk_raw_data_len_in_byte);
  line("> markinfo_coordinate_data_len_in_byte: ", markinfo_coordinate_data_len_in_byte);
  std::printf("%s\n\r", t.c_str());
  return t;
}

}  // namespace ql::qldata_codec
