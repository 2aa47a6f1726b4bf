/*
 * Fills the export's configuration from a YAML node, key by key. The first key that is absent or
 * does not convert ends the read by exception, so a half-filled configuration never reaches the
 * caller.
 */
#include "OccupancySettings.h"

#include <string>

namespace KT {
namespace SceneControl {
namespace occupancy {

Ply2PgmConfig readOccupancySettings(const YAML::Node& node) {
  Ply2PgmConfig config;
  config.resolution = node["resolution"].as<double>();
  config.voxel_size = node["voxel_size"].as<double>();
  config.scanner_height = node["scanner_height"].as<double>();
  config.scanner_tolerance = node["scanner_tolerance"].as<double>();
  config.lidar_height = node["lidar_height"].as<double>();
  config.lidar_tolerance = node["lidar_tolerance"].as<double>();
  config.radius_filter_size_0 = node["radius_filter_size_0"].as<double>();
  config.radius_filter_threshold_0 = node["radius_filter_threshold_0"].as<double>();
  config.radius_filter_size_1 = node["radius_filter_size_1"].as<double>();
  config.radius_filter_threshold_1 = node["radius_filter_threshold_1"].as<double>();
  config.margin = node["margin"].as<double>();
  config.occ_threshold_size = node["occ_threshold_size"].as<int>();
  config.cvSize = node["cvSize"].as<int>();
  const char* const freeKey = "map_free_img_thre";
  // Missing-key and conversion errors both derive from YAML::Exception, so both are caught here.
  // The one thrown instead is the plain base type: a handler for a derived type does not match it.
  try {
    config.map_free_img_thre = node[freeKey].as<unsigned char>();
  } catch (const YAML::Exception& e) {
    throw YAML::Exception(e.mark, std::string("Failed to parse YAML tag '") + freeKey + "' for reason: " + e.msg);
  }
  return config;
}

}  // namespace occupancy
}  // namespace SceneControl
}  // namespace KT
