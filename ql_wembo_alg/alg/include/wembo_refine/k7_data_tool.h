// Splitter of K7 recordings (".qlxslam", older ".qlslam"): a header followed by
// the device's source files back to back. The current layout starts with a
// scrambled YAML line listing the parts by name and size; the older layout is
// a fixed little-endian binary header of part lengths with fixed part names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qldata_record/K7RecordingHeader.h"
#include "wembo_refine_export.h"

// The older layout's binary header (first 328 bytes of the recording).
using K7RecordingHeader = ql::qldata_record::K7RecordingHeader;

class WEMBO_REFINE_EXPORT Qlslam_k7_data_tool {
 public:
  static constexpr std::size_t kCopyBufferBytes = 1048576;
  static constexpr int kPartCount = 11;

  Qlslam_k7_data_tool();
  virtual ~Qlslam_k7_data_tool();
  Qlslam_k7_data_tool(const Qlslam_k7_data_tool&) = delete;
  Qlslam_k7_data_tool& operator=(const Qlslam_k7_data_tool&) = delete;

  // Hooks of the older-layout split; empty.
  virtual void on_recording_opened();
  virtual void on_reserved();
  virtual void on_header_pending();

  // Splits the recording into output_folder (which ends with a separator).
  // 500: current layout; 51: recording cannot be opened; 100..1000: older
  // layout, the value is its version; 0..99: older version below 100, nothing
  // extracted; 50: older layout shorter than 32 bytes or version above 1000;
  // -1: damaged recording (status part not YAML, parts beyond the end of the
  // file, an unusable part list, or a part that could not be written).
  std::int64_t extract_source_files(const std::string& recording_path, const std::string& output_folder);
  // Size of the file in bytes; 0 when it cannot be opened.
  std::uint64_t get_file_size(const std::string& path);
  // Copies read_byte_len bytes of the source from start_byte_index into a new
  // (truncated) destination through the 1 MiB buffer. False when a file does
  // not open, the source holds fewer bytes, or the write fails.
  bool copy_part(const std::string& aim_file_name_path, const std::string& src_file_name_path,
                 std::int64_t start_byte_index, std::int64_t read_byte_len);
  // Keeps the first part that could not be written, with errno's reason.
  void note_write_error(const std::string& path, int error);
  void set_paths(const std::string& recording_path, const std::string& output_folder);
  std::int64_t decode_old_rule(const std::string& recording_path, const std::string& output_folder);
  void print_header();

  // True for a part name taken from a recording that names a file inside the
  // output folder: not empty, not "." or "..", no separator, no zero byte.
  static bool is_plain_part_name(const std::string& name);

  K7RecordingHeader header;
  std::string recording_path;
  std::string output_folder;
  std::string lidar_pcap_data_name;
  std::string avi_data_name;
  std::string avi_txt_name;
  std::string markinfo_data_name;
  std::string gnss_data_name;
  std::string camera_config_data_name;
  std::string imu_calibration_data_name;
  std::string rtk_imu_data_name;
  std::string slam_status_log_name;
  std::string rtk_raw_data_name;
  std::string markinfo_coordinate_data_name;
  std::string full_lidar_pcap_data_name_path;
  std::string full_avi_data_name_path;
  std::string full_avi_txt_name_path;
  std::string full_markinfo_data_name_path;
  std::string full_gnss_data_name_path;
  std::string camera_config_data_name_path;
  std::string imu_calibration_data_name_path;
  std::string full_rtk_imu_data_file_path_name;
  std::string full_slam_status_log_file_path_name;
  std::string full_rtk_raw_data_file_path_name;
  std::string full_markinfo_coordinate_data_file_path_name;
  bool has_imu_calibration = false;
  // Why the last extraction found the recording damaged (its -1), in words
  // for a log line; empty otherwise.
  std::string damage;
  // Set when a part could not be written into the output folder (a full disk,
  // a file size limit): the file and the system's reason. The recording
  // itself may then be whole.
  std::string write_error;
  std::unique_ptr<char[]> p_read_write_buf;
};
