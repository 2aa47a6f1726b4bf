/*
 * Turns the raw header bytes into a source number and eleven section lengths, and offers them in
 * two further forms. One is the ordered list of lengths whose sum locates the status section, the
 * other a labelled text for the log. Decoding does no range checks, so whoever adds the lengths up
 * has to watch for overflow.
 */
#include "Qlxslam_old_header.h"

#include <cstdio>

#include "common/ByteOrder.h"

namespace ql::qldata_codec {

using ql::common::load_le;

Qlxslam_old_header Qlxslam_old_header::from_bytes(const std::array<std::uint8_t, kBytes>& b) {
  Qlxslam_old_header h;
  // Only four bytes are read here; bytes 4 to 7 are skipped, and the 64-bit fields then follow
  // every eight bytes from 8 to 88.
  h.source_data_num = load_le<std::uint32_t>(b.data());
  h.lidar_pcap_data_len_in_byte = load_le<std::uint64_t>(b.data() + 8);
  h.lidar_avi_data_len_in_byte = load_le<std::uint64_t>(b.data() + 16);
  h.lidar_avi_txt_len_in_byte = load_le<std::uint64_t>(b.data() + 24);
  h.markinfo_txt_len_in_byte = load_le<std::uint64_t>(b.data() + 32);
  h.gnss_data_len_in_byte = load_le<std::uint64_t>(b.data() + 40);
  h.camera_config_data_len_in_byte = load_le<std::uint64_t>(b.data() + 48);
  h.imu_calibration_data_len_in_byte = load_le<std::uint64_t>(b.data() + 56);
  h.rtkimu_data_len_in_byte = load_le<std::uint64_t>(b.data() + 64);
  h.slam_status_yaml_len_in_byte = load_le<std::uint64_t>(b.data() + 72);
  h.rtk_raw_data_len_in_byte = load_le<std::uint64_t>(b.data() + 80);
  h.markinfo_coordinate_data_len_in_byte = load_le<std::uint64_t>(b.data() + 88);
  return h;
}

// The entries keep the order of the sections in the recording. With lengths 10 and 20 and six
// zeros, the status section starts at 328 + 30 = 358.
std::array<std::uint64_t, 8> Qlxslam_old_header::lengths_before_status() const {
  return {lidar_pcap_data_len_in_byte, lidar_avi_data_len_in_byte, lidar_avi_txt_len_in_byte,
          markinfo_txt_len_in_byte, gnss_data_len_in_byte, camera_config_data_len_in_byte,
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
  // The extra "\n\r" goes to the console only; the returned text ends with the line feed of its
  // last line.
  std::printf("%s\n\r", t.c_str());
  return t;
}

}  // namespace ql::qldata_codec
