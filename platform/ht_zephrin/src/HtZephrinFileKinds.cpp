/*
 * Holds the fixed list of kind names a stored sub-file may carry and maps some of them to output
 * file names. The list is built once, on first use, from the shared table description plus
 * literals. The membership test searches that same list, so HtZephrinWriter::add accepts a kind as
 * soon as it is listed.
 */
#include "ht_zephrin/HtZephrinFileKinds.h"

#include <algorithm>
#include <map>

#include "ZephrinDb.h"

namespace ht_zephrin {

const std::vector<std::string>& file_kinds() {
  // Keep the order: HtZephrinTest expects slam_status_log at index 8 and calib_params last.
  static const std::vector<std::string> kinds = [] {
    const _HT_ZEPH_FILE_TYPE& t = detail::tables().file_info.file_type;
    // The container library knows the first nine kinds; device data files
    // of the SLAM recordings carry nine more.
    return std::vector<std::string>{t.hesai_lidar_data, t.mid360_lidar_data, t.imu_raw, t.motor_raw_data, t.rtk,
                                    t.rtk_raw, t.mark_points, t.hesai_correction, t.slam_status_log,
                                    "basetime", "video_timestamp_info", "rtk_imu", "tra_with_pos", "tra",
                                    "cam_config", "tra_match_matrix", "topic_record", "calib_params"};
  }();
  return kinds;
}

bool is_file_kind(const std::string& kind) {
  const auto& k = file_kinds();
  return std::find(k.begin(), k.end(), kind) != k.end();
}

std::string slam_file_name(const std::string& kind) {
  static const std::map<std::string, std::string> names = {
      {"hesai_lidar_data", "post_data.lidar.pcap"},
      {"imu_raw", "post_data.imudata.txt"},
      {"motor_raw_data", "loop_markinfo.txt"},
      {"slam_status_log", "slam_status_log.yaml"},
      {"hesai_correction", "correction.csv"},
      {"rtk", "post_data.rtk.txt"},
      {"mark_points", "markinfo.txt"},
      {"calib_params", "calib_params.yaml"},
  };
  auto it = names.find(kind);
  // A listed kind without an entry, such as topic_record, gives the same empty string as an
  // unknown kind.
  return it == names.end() ? std::string() : it->second;
}

}  // namespace ht_zephrin
