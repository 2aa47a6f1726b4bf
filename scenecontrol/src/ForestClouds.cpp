/*
 * Creates and fills the clouds of the forestry steps, in both host and PCL form. New host clouds
 * are returned as unique pointers, so the caller decides when ownership passes on; the other
 * functions work on clouds the caller already holds.
 */
#include "ForestClouds.h"

#include "vkPointCloud.h"
#include "vkUniqueIDGenerator.h"

#include <cstdlib>

namespace KT {
namespace SceneControl {
namespace forest {

std::unique_ptr<vkPointCloud> newHostCloud() {
  return std::make_unique<vkPointCloud>(QString(), vkUniqueIDGenerator::InvalidUniqueID);
}

std::unique_ptr<vkPointCloud> emptiedClone(vkPointCloud* model) {
  std::unique_ptr<vkPointCloud> clone(model ? model->cloneThis(nullptr, true) : nullptr);
  if (clone)
    clone->clear();
  return clone;
}

vkColor::Rgb drawTreeColour() {
  // Three statements: the order of the draws is part of the colour.
  const int red = std::rand() % 255;
  const int blue = std::rand() % 255;
  const int green = std::rand() % 255;
  // The constructor takes green before blue, unlike the draws: remainders 10, 20, 30 give red 10,
  // green 30, blue 20. No channel reaches 255.
  return vkColor::Rgb(static_cast<unsigned char>(red), static_cast<unsigned char>(green),
                      static_cast<unsigned char>(blue));
}

void showInColour(vkPointCloud* cloud, const vkColor::Rgb& colour) {
  cloud->showColors(true);
  cloud->showSF(false);
  cloud->setColor(colour);
}

template <class Point>
void appendXyz(vkPointCloud* cloud, const pcl::PointCloud<Point>& points) {
  // Asks for the final total, since the cloud may already hold points.
  cloud->reserve(static_cast<unsigned>(cloud->size() + points.size()));
  for (const Point& p : points)
    cloud->addPoint(CCVector3(p.x, p.y, p.z));
}
// The template body is visible only here, so other units can link just these two point types.
template void appendXyz<pcl::PointXYZ>(vkPointCloud*, const pcl::PointCloud<pcl::PointXYZ>&);
template void appendXyz<pcl::PointXYZI>(vkPointCloud*, const pcl::PointCloud<pcl::PointXYZI>&);

void appendIntensityPoint(pcl::PointCloud<pcl::PointXYZI>& cloud, float x, float y, float z, float intensity) {
  pcl::PointXYZI p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.data[3] = 1.0f;
  p.intensity = intensity;
  cloud.points.push_back(p);
  // Pushing into points directly leaves the cloud's dimensions alone, so they are set by hand.
  cloud.width = static_cast<std::uint32_t>(cloud.points.size());
  cloud.height = 1;
}

pcl::PointCloud<pcl::PointXYZI> toIntensityCloud(const vkPointCloud& cloud, float intensity) {
  pcl::PointCloud<pcl::PointXYZI> out;
  out.points.reserve(cloud.size());
  for (unsigned k = 0; k < cloud.size(); ++k) {
    const CCVector3& p = *cloud.getPoint(k);
    appendIntensityPoint(out, p.x, p.y, p.z, intensity);
  }
  // Needed for an empty input, where the loop never runs and height would stay 0.
  out.width = static_cast<std::uint32_t>(out.points.size());
  out.height = 1;
  return out;
}

}  // namespace forest
}  // namespace SceneControl
}  // namespace KT
