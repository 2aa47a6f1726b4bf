#pragma once
// The rules every forestry step follows for the clouds it creates: new and
// emptied host clouds, the random tree colour, the display switches, and the
// copies between host and PCL clouds.
#include "vkColor.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <memory>

class vkPointCloud;

namespace KT {
namespace SceneControl {
namespace forest {

// A new cloud with an empty name and the next unique ID.
std::unique_ptr<vkPointCloud> newHostCloud();
// A copy of `model` without its children, emptied: its settings, no points
// and no fields. Null when the host gives no copy.
std::unique_ptr<vkPointCloud> emptiedClone(vkPointCloud* model);
// Three successive rand() % 255 values: red, then blue, then green. Every
// created tree takes one, so the colours follow the process's rand() state.
vkColor::Rgb drawTreeColour();
// Colours shown, scalar field display off, `colour` on every point.
void showInColour(vkPointCloud* cloud, const vkColor::Rgb& colour);
// Appends x, y and z of every point (intensity is dropped).
template <class Point>
void appendXyz(vkPointCloud* cloud, const pcl::PointCloud<Point>& points);
// The cloud's points as a PCL intensity cloud (fourth coordinate 1, width
// the point count, height 1), every intensity `intensity`.
pcl::PointCloud<pcl::PointXYZI> toIntensityCloud(const vkPointCloud& cloud, float intensity);
// Appends one point with that intensity, keeping width and height in step.
void appendIntensityPoint(pcl::PointCloud<pcl::PointXYZI>& cloud, float x, float y, float z, float intensity);

}  // namespace forest
}  // namespace SceneControl
}  // namespace KT
