/*
 * Groups chosen points of an XYZ cloud into Euclidean clusters with PCL. The chosen points are
 * copied into a compact cloud, a k-d tree over that copy serves the extraction, and the resulting
 * positions are translated back so that callers get indices into their own cloud.
 */
#include "ForestCommon.h"

#include <pcl/search/kdtree.h>
#include <pcl/segmentation/extract_clusters.h>

#include <algorithm>
#include <limits>

namespace ql_forest_alg::detail {

std::vector<std::vector<int>> clustersOf(const pcl::PointCloud<pcl::PointXYZ>& cloud, const std::vector<int>& selection,
                                         double tolerance, int minPoints) {
  std::vector<std::vector<int>> out;
  if (selection.empty()) return out;
  pcl::PointCloud<pcl::PointXYZ>::Ptr points(new pcl::PointCloud<pcl::PointXYZ>);
  points->resize(selection.size());
  for (std::size_t i = 0; i < selection.size(); ++i) (*points)[i] = cloud[static_cast<std::size_t>(selection[i])];
  // This also marks the copy as dense, so selection must list finite points only.
  markUnorganised(*points);
  pcl::search::KdTree<pcl::PointXYZ>::Ptr tree(new pcl::search::KdTree<pcl::PointXYZ>);
  tree->setInputCloud(points);
  pcl::EuclideanClusterExtraction<pcl::PointXYZ> extraction;
  extraction.setClusterTolerance(tolerance);
  // The floor of 1 means a returned cluster is never empty, so callers may read its front element.
  extraction.setMinClusterSize(std::max(1, minPoints));
  extraction.setMaxClusterSize(std::numeric_limits<int>::max());
  extraction.setSearchMethod(tree);
  extraction.setInputCloud(points);
  std::vector<pcl::PointIndices> found;
  extraction.extract(found);
  // Largest first; equal sizes keep the order of their first point.
  std::stable_sort(found.begin(), found.end(), [](const pcl::PointIndices& a, const pcl::PointIndices& b) {
    return a.indices.size() > b.indices.size();
  });
  out.reserve(found.size());
  for (const pcl::PointIndices& c : found) {
    std::vector<int> members;
    members.reserve(c.indices.size());
    // k counts within the compact copy: with selection {4, 7, 9}, a k of 1 stands for position 7
    // in cloud.
    for (int k : c.indices) members.push_back(selection[static_cast<std::size_t>(k)]);
    std::sort(members.begin(), members.end());
    out.push_back(std::move(members));
  }
  return out;
}

}  // namespace ql_forest_alg::detail
