#include "CameraCalibration.h"

#include <yaml-cpp/yaml.h>

#include "YamlFile.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"

namespace cloudtint {
namespace {

const char* const kExtrinsicKeys[] = {"XS", "YS", "ZS", "FAI", "OMI", "KA"};

// The six extrinsic values of `map` in their fixed order, or empty at the
// first missing key. Conversion errors propagate to the caller.
CalibrationList readExtrinsic(const YAML::Node& map) {
  for (const char* key : kExtrinsicKeys) {
    if (!map[key].IsDefined())
      return {};
  }
  CalibrationList values;
  for (const char* key : kExtrinsicKeys) values.push_back(map[key].as<double>());
  return values;
}

}  // namespace

CalibrationList readCameraNodeCalibration(const Slam_status_yaml_qldata_pack& status) {
  try {
    const YAML::Node& node = status.node;
    return readExtrinsic(node["camera_node"]);
  } catch (const std::exception&) {
    // A malformed calibration counts as a missing one.
    return {};
  }
}

CalibrationList readCalibrationYaml(std::wstring path) {
  try {
    const YAML::Node doc = loadYamlFile(path);
    CalibrationList values = readExtrinsic(doc);
    if (values.empty())
      return values;
    if (doc["COLD"].IsDefined() && doc["ROWD"].IsDefined()) {
      values.push_back(doc["COLD"].as<double>());
      values.push_back(doc["ROWD"].as<double>());
    }
    return values;
  } catch (const std::exception&) {
    // Not YAML or a value that is no number: counts as a missing calibration.
    return {};
  }
}

}  // namespace cloudtint
