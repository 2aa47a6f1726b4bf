#pragma once
// Device build of the .qlslam recording decoder: splits a recording into its
// section files (with the raw RTK part of a following .qldata container),
// writes a minimal recording from its three core files, and turns the LiDAR
// packet capture into PointXYZIT frames that a reader thread polls from a
// bounded queue. The frame queue and the reader instance are shared by every
// tool in the process, so one frame conversion runs at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform_lidar_sdk/PointXYZIT.h"
#include "ql_fileworker_wembo_export.h"
#include "qldata_record/Qlslam_header_info.h"
#include "qldata_record/Qlslam_split.h"

namespace ql::fileworker_wembo {

using ql::qldata_record::Qlslam_header_info;

// Chunk of every section copy; one buffer of this size per tool.
inline constexpr std::size_t READ_WRITE_BUF_BYTE_LEN = 1048576;
// Queue length below which the reader is told that there is room.
inline constexpr std::size_t MAX_QUEUED_CLOUD_FRAMES = 100;

class QL_FILEWORKER_WEMBO_EXPORT Qlslam_data_tool {
 public:
  Qlslam_data_tool();
  Qlslam_data_tool(const Qlslam_data_tool& other);
  Qlslam_data_tool& operator=(const Qlslam_data_tool& other);
  // Stops and destroys the process's LiDAR reader instance, if any.
  virtual ~Qlslam_data_tool();

  virtual void encrypt() {}
  virtual void decrypt() {}
  virtual void sync_func() {}

  // Reads the header of <recording_folder>/<name>.qlslam; returns its
  // source_data_num (0 when the recording cannot be opened).
  int data_correction(std::string qlslam_name, std::string qlslam_folder, std::string output_folder);
  // Splits <recording_folder>/<name>.qlslam into its section files in the
  // output folder. False when the header does not describe a decodable
  // recording (nothing is written), when the recording ends inside a section
  // (the sections before it are written, the cut one is not), or when a copy
  // or the following container fails.
  bool decode(std::string qlslam_name, std::string qlslam_folder, std::string output_folder);
  // Writes <recording_folder>/<name>.qlslam from <name>.lidar.pcap,
  // <name>.imudata.txt and correction.csv in the source folder. False (and no
  // recording written) when one is missing or a write fails.
  bool encode(std::string qlslam_name, std::string source_folder, std::string qlslam_folder);

  std::uint64_t return_file_byte_num(const std::string& path);

  // Decodes a packet capture into frames queued for has_cloud_from_pcap /
  // return_cloud_frame_from_pcap; blocks until the capture is delivered or
  // stopAdvace is called. Returns 1.
  int pcap2pcd(std::string pcap_path, std::string mapconfig_path, std::string correction_path,
               std::string lidar_type);
  void setPcdPath(std::string path);
  // Destroys the reader instance and restarts the frame count.
  void indexReset();
  // Asks a running conversion to end, and destroys the reader instance; the
  // conversion returns before its next frame. No-op without an instance.
  void stopAdvace();
  void get_exit_flag(bool exit_requested);
  bool has_cloud_from_pcap();
  // Called after each frame is queued, on the conversion's thread, so that a
  // consumer can wait for frames instead of polling; empty: none. Shared by
  // every tool, like the frame queue.
  static void set_frame_listener(std::function<void()> listener);
  // The oldest queued frame (an empty cloud when none is queued).
  pcl::PointCloud<PointXYZIT> return_cloud_frame_from_pcap();

  const Qlslam_header_info& header() const { return header_; }

 private:
  void init_each_file_name(std::string name, std::string first_folder, std::string second_folder, bool encode_mode);
  bool read_header_info_from_file();
  bool file_exist(std::string path);
  bool format_right_to_decode() const;
  bool decode_following_qldata(std::uint64_t offset);

  Qlslam_header_info header_;

  // Name table (UTF-8): the recording and the full path of each section file.
  std::string qlslam_name_;
  std::string work_folder_;
  std::string qlslam_folder_;
  std::string full_qlslam_path_;
  ql::qldata_record::Qlslam_section_paths section_paths_;
  std::string full_rtk_raw_path_;
  // The name table was last filled by decode or data_correction: only then is
  // full_correction_path_ a decoded copy that the conversion may use and delete.
  bool names_from_decode_ = false;

  std::unique_ptr<char[]> p_read_write_buf;
  std::vector<char> qldata_buf_;
};

// "\" becomes "/" and each run of separators becomes one.
QL_FILEWORKER_WEMBO_EXPORT std::string to_backslash_path(const std::string& path);

}  // namespace ql::fileworker_wembo
