#pragma once

#include "scenecontrol/GpsTimeKey.h"
#include "scenecontrol/PointXYZRGBITime.h"
#include "vkPointCloud.h"

#include <pcl/point_cloud.h>

#include <map>
#include <vector>

// Helpers shared by the removal of moving objects and the frame extraction:
// cutting a timed map into per-frame index lists and building frame clouds.
namespace KT {
namespace SceneControl {
namespace FramePoints {

// Point indices of the map per frame key, ascending: each point's time key
// (its stored "GpsTime" value with the field's shift, through the shared key
// function) assigned to a frame by the table. With `only`, points whose
// frame key is not in it are left out.
std::map<int, std::vector<int>> indexLists(const vkPointCloud& map, const vkScalarField& time,
                                           const FrameAssignmentTable& table, const std::vector<int>* only = nullptr);

// One frame point per index, zero-filled: x, y, z as stored (or global,
// stored / scale - shift, when `global`), the point colour's red, green and
// blue with alpha 0, the "Intensity" value (0 without the field) and the
// stored time value without its shift.
pcl::PointCloud<PointXYZRGBITime>::Ptr build(const vkPointCloud& map, const std::vector<int>& indices,
                                             const vkScalarField* intensity, const vkScalarField& time, bool global);

// A new host cloud from a frame cloud through the PCL conversion library;
// null when the conversion fails.
vkPointCloud* toHost(const pcl::PointCloud<PointXYZRGBITime>& cloud);

}  // namespace FramePoints
}  // namespace SceneControl
}  // namespace KT
