#pragma once

#include "scenecontrol_export.h"

#include <Eigen/Core>

#include <vector>

namespace KT {
namespace SceneControl {

// A usable pose row of the removal of moving objects: its frame key, the
// pose (sensor frame into the map's stored coordinates) and its inverse.
struct RemovertPoseRow {
  int frameKey = 0;
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  Eigen::Matrix4d inverse = Eigen::Matrix4d::Identity();
};

// The rows of exactly 7 values (time s, x, y, z, roll, pitch, yaw), in row
// order. R = Rz(yaw) Ry(pitch) Rx(roll); `shift` (the map's global shift) is
// added to the translation when `shifted`; the key is the time as the map's
// "GpsTime" field with shift `timeShift` would store it.
SCENECONTROL_EXPORT std::vector<RemovertPoseRow> removertPoseRows(const std::vector<std::vector<double>>& rows,
                                                                  bool shifted, const Eigen::Vector3d& shift,
                                                                  double timeShift);

}  // namespace SceneControl
}  // namespace KT
