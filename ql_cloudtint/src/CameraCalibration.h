#pragma once
// The camera calibration of the colouring: lever arm and angles of the camera
// extrinsic and, for a fisheye camera, the pixel offsets of its image, read
// either from the device status document inside the container or from a
// calibration YAML file.
#include <string>
#include <vector>

class Slam_status_yaml_qldata_pack;

namespace cloudtint {

// Calibration list: XS, YS, ZS (metres), FAI, OMI, KA (radians), then, from a
// file only, COLD and ROWD (pixels). Empty means no usable calibration.
using CalibrationList = std::vector<double>;

// The six values of the status document's "camera_node" map, or an empty list
// when a key is missing, a value is not a number or "camera_node" is no map.
// COLD and ROWD are never taken from here. Never throws a YAML error.
CalibrationList readCameraNodeCalibration(const Slam_status_yaml_qldata_pack& status);

// The six values of the file's top-level map, plus COLD and ROWD when both are
// present. Empty for a missing file, a file that is not YAML, a missing one of
// the six keys or a value that is not a number (COLD/ROWD included). Never
// throws a YAML or file error.
CalibrationList readCalibrationYaml(std::wstring path);

}  // namespace cloudtint
