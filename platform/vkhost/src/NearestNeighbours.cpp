/*
 * Copies the finite points of a cloud into a PCL k-d tree and answers single nearest-point queries
 * on it. Skipped points shift the tree's numbering, so a parallel list leads from a hit back to
 * the cloud index.
 */
#include "NearestNeighbours.h"

#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <vector>

namespace VKCoreLib {
namespace detail {

struct NearestNeighbours::Impl {
  pcl::KdTreeFLANN<pcl::PointXYZ> tree;
  std::vector<unsigned> cloudIndex;  // k-d tree point -> cloud index
};

NearestNeighbours::NearestNeighbours(const GenericIndexedCloud& cloud) : m(std::make_unique<Impl>()) {
  auto points = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  const unsigned n = cloud.size();
  points->reserve(n);
  m->cloudIndex.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    const CCVector3* p = cloud.getPoint(i);
    if (!p || !isFinite(*p))
      continue;
    points->push_back(pcl::PointXYZ(p->x, p->y, p->z));
    // Must stay in step with points: if cloud point 1 is not finite, cloud points 0, 2 and 3
    // become tree points 0, 1 and 2.
    m->cloudIndex.push_back(i);
  }
  if (!points->empty())
    m->tree.setInputCloud(points);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
NearestNeighbours::~NearestNeighbours() = default;

bool NearestNeighbours::empty() const { return m->cloudIndex.empty(); }

bool NearestNeighbours::nearest(const CCVector3& p, unsigned& index, float& squaredDistance) const {
  if (empty() || !isFinite(p))
    return false;
  pcl::Indices found(1);
  std::vector<float> distances(1);
  if (m->tree.nearestKSearch(pcl::PointXYZ(p.x, p.y, p.z), 1, found, distances) < 1)
    return false;
  index = m->cloudIndex[static_cast<std::size_t>(found[0])];
  squaredDistance = distances[0];
  return true;
}

}  // namespace detail
}  // namespace VKCoreLib
