/*
 * Marks each cloud point that a k-d tree radius search around some point of near finds, then
 * copies the unmarked ones.
 */
#include "map/radius_removal.h"

#include <cmath>
#include <vector>

#include <pcl/kdtree/kdtree_flann.h>

pcl::PointCloud<pcl::PointXYZINormal>::Ptr points_away_from(
    const pcl::PointCloud<pcl::PointXYZINormal>::ConstPtr& cloud, const pcl::PointCloud<pcl::PointXYZINormal>& near,
    double radius) {
  pcl::PointCloud<pcl::PointXYZINormal>::Ptr kept(new pcl::PointCloud<pcl::PointXYZINormal>);
  if (!cloud || cloud->empty()) return kept;
  std::vector<bool> removed(cloud->size(), false);
  // With near empty no tree is built and every point is copied.
  if (!near.empty()) {
    pcl::KdTreeFLANN<pcl::PointXYZINormal> tree;
    // The tree indexes cloud, not near, so the found indices address removed directly.
    tree.setInputCloud(cloud);
    pcl::Indices found;
    std::vector<float> distances;
    for (const auto& p : near.points) {
      // PCL's radiusSearch asserts that its query point is finite.
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
      if (tree.radiusSearch(p, radius, found, distances) > 0)
        for (const auto idx : found) removed[static_cast<std::size_t>(idx)] = true;
    }
  }
  kept->points.reserve(cloud->size());
  for (std::size_t i = 0; i < cloud->size(); ++i)
    if (!removed[i]) kept->points.push_back(cloud->points[i]);
  // Pushing into points directly leaves width and height unchanged, so both are set here.
  kept->width = static_cast<std::uint32_t>(kept->points.size());
  kept->height = 1;
  return kept;
}
