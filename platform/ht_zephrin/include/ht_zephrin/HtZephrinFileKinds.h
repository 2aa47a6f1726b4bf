#pragma once
// The sub-file kinds a device data file may hold, in their fixed order, and
// the names the SLAM run expects the extracted sub-files under.
#include <string>
#include <vector>

#include "platform_ht_zephrin_export.h"

namespace ht_zephrin {

// The 18 kind names, "hesai_lidar_data" to "calib_params".
PLATFORM_HT_ZEPHRIN_EXPORT const std::vector<std::string>& file_kinds();
PLATFORM_HT_ZEPHRIN_EXPORT bool is_file_kind(const std::string& kind);
// File name under which decode_for_slam writes a kind; empty for kinds the run
// does not read.
PLATFORM_HT_ZEPHRIN_EXPORT std::string slam_file_name(const std::string& kind);

}  // namespace ht_zephrin
