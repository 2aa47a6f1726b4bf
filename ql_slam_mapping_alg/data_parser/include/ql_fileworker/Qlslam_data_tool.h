#pragma once
// Standard build of the .qlslam recording decoder (legacy SLAM library):
// splits a recording into its section files and writes every LiDAR frame of
// its packet capture as a numbered binary PCD file, recording the frame count
// in the task file mapconfig.yaml. The reader instance, the PCD folder and the
// frame counter are shared by every tool in the process.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ql_fileworker/Qlslam_header_info.h"
#include "qldata_record/Qlslam_split.h"
#include "ql_fileworker_export.h"

namespace ql::fileworker {

inline constexpr std::size_t READ_WRITE_BUF_BYTE_LEN = 1048576;

class QL_FILEWORKER_EXPORT Qlslam_data_tool {
 public:
  Qlslam_data_tool();
  Qlslam_data_tool(const Qlslam_data_tool& other);
  Qlslam_data_tool& operator=(const Qlslam_data_tool& other);
  virtual ~Qlslam_data_tool();

  virtual void encrypt() {}
  virtual void decrypt() {}
  virtual void sync_func() {}

  // Splits <recording_folder>/<name>.qlslam into its section files; the same
  // checks and failure rules as the device build, and no container step.
  bool decode(std::string qlslam_name, std::string qlslam_folder, std::string output_folder);
  // Writes <recording_folder>/<name>.qlslam from the LiDAR capture, IMU text
  // and correction table of the source folder. False when nothing was written.
  bool encode(std::string qlslam_name, std::string source_folder, std::string qlslam_folder);

  // Writes the frames of the capture as <pcd path><n>.pcd, n counting on from
  // earlier runs until indexReset, and total_pcdNum into
  // <mapconfig_path>mapconfig.yaml. lidar_type: "16" or "32". Returns 1.
  int pcap2pcd(std::string pcap_path, std::string mapconfig_path, std::string correction_path,
               std::string lidar_type);
  // Folder of the frame files; must end with a separator.
  void setPcdPath(std::string path);
  void indexReset();
  void stopAdvace();

  const Qlslam_header_info& header() const { return header_; }

 private:
  void init_each_file_name(std::string name, std::string first_folder, std::string second_folder, bool encode_mode);
  bool read_header_info_from_file();
  bool file_exist(std::string path);
  bool format_right_to_decode() const;
  std::uint64_t return_file_byte_num(const std::string& path);

  Qlslam_header_info header_;

  std::string qlslam_name_;
  std::string work_folder_;
  std::string qlslam_folder_;
  std::string full_qlslam_path_;
  ql::qldata_record::Qlslam_section_paths section_paths_;
  // Only a table decoded by decode() may be used and deleted by pcap2pcd.
  bool names_from_decode_ = false;

  std::unique_ptr<char[]> p_read_write_buf;
};

// Called on the conversion thread after each frame file is written, with the
// frame's number (tests pace a conversion with it); empty: nothing is called.
QL_FILEWORKER_EXPORT void setFrameWrittenHook(std::function<void(int)> hook);
// True once stopAdvace has asked the running conversion to end; cleared when
// a conversion starts.
QL_FILEWORKER_EXPORT bool frameConversionStopRequested();

}  // namespace ql::fileworker
