/*
 * Rewrites a cloud's classification values to 3 or 2, starting from the points already labelled 3.
 * refineCanopy drives the steps: it measures heights from the lowest point, reduces the label-3
 * points to voxel centres, has densityClusters group them and chooseTrunkCluster pick one group,
 * then extends that group by its bounding box and by the band from canopyHeightBand. The steps
 * share one flag per point, so each sees what earlier ones took and their order affects the
 * result.
 */
#include "CanopyRefinement.h"

#include "vk2smReader.h"
#include "vkPointCloud.h"

#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/octree/octree_search.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace labelalg {
namespace {

// Clustering runs on the centres of 0.1 m voxels, so the minimum of 20 counts occupied voxels
// within 0.3 m, not raw points; many points in one voxel weigh no more than one.
constexpr double kCanopyVoxel_m = 0.1;
constexpr float kCanopyClusterRadius_m = 0.3f;
constexpr int kCanopyClusterMinimum = 20;
constexpr double kLowClusterBottom_m = 2.0;
constexpr double kLowClusterTop_m = 5.0;
constexpr double kGrowthHeightShare = 0.8;
constexpr double kBandLowerFactor = 0.0;
constexpr double kBandUpperFactor = 25.0;
constexpr double kBandFloorShare = 0.2;

bool canopyFinite(const pcl::PointXYZ& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// A stored label counts as 3 when it truncates toward zero to 3 (3.7 does,
// 2.999 does not); NaN never does.
bool isCanopyLabel3(float value) { return value >= 3.0f && value < 4.0f; }

}  // namespace

std::vector<std::vector<int>> densityClusters(const pcl::PointCloud<pcl::PointXYZ>::ConstPtr& points, float radius,
                                              int minimum) {
  std::vector<std::vector<int>> clusters;
  const int n = points ? static_cast<int>(points->size()) : 0;
  if (n == 0)
    return clusters;
  pcl::KdTreeFLANN<pcl::PointXYZ> tree;
  tree.setInputCloud(points);
  // Set once a point's neighbourhood is searched; membership is tracked apart, in memberOf. That
  // lets a point once passed over as too sparse still join a later cluster at its edge, without
  // spreading that cluster further.
  std::vector<char> visited(static_cast<std::size_t>(n), 0);
  // Stamp of the cluster a point was last added to, for the "already in it" test.
  std::vector<int> memberOf(static_cast<std::size_t>(n), -1);
  std::vector<int> found;
  std::vector<float> distances;
  int attempt = 0;
  for (int i = 0; i < n; ++i) {
    if (visited[i])
      continue;
    tree.radiusSearch((*points)[i], radius, found, distances);
    if (static_cast<int>(found.size()) < minimum) {
      visited[i] = 1;
      continue;
    }
    const int stamp = attempt++;
    std::vector<int> cluster{i};
    memberOf[i] = stamp;
    visited[i] = 1;
    // A copy is needed because the searches below overwrite found. The walk goes by index since
    // the appends may reallocate the list; repeated entries are skipped by the visited and stamp
    // tests.
    std::vector<int> neighbours = found;
    for (std::size_t k = 0; k < neighbours.size(); ++k) {
      const int q = neighbours[k];
      if (!visited[q]) {
        visited[q] = 1;
        tree.radiusSearch((*points)[q], radius, found, distances);
        if (static_cast<int>(found.size()) >= minimum)
          neighbours.insert(neighbours.end(), found.begin(), found.end());
      }
      if (memberOf[q] != stamp) {
        memberOf[q] = stamp;
        cluster.push_back(q);
      }
    }
    if (static_cast<int>(cluster.size()) >= minimum) {
      clusters.push_back(std::move(cluster));
    } else {
      for (int q : cluster)
        visited[q] = 0;
    }
  }
  return clusters;
}

int chooseTrunkCluster(const std::vector<std::vector<int>>& clusters, const pcl::PointCloud<pcl::PointXYZ>& centres) {
  if (clusters.empty())
    return -1;
  const int count = static_cast<int>(clusters.size());
  std::vector<std::size_t> sizes(clusters.size());
#pragma omp parallel for
  for (int c = 0; c < count; ++c)
    sizes[c] = clusters[c].size();
  std::vector<int> order(clusters.size());
  std::iota(order.begin(), order.end(), 0);
  // Stable, so among equal sizes the cluster found first is tested: sizes 40, 25, 25 give the
  // order 1, 2, 0. If cluster 1 spans z 1.5 to 4.2 it is returned; if it reaches 6.0, cluster 0 is
  // returned instead.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return sizes[a] < sizes[b]; });
  const std::vector<int>& smallest = clusters[order.front()];
  float low = std::numeric_limits<float>::infinity();
  float high = -std::numeric_limits<float>::infinity();
  for (int c : smallest) {
    low = std::min(low, centres[c].z);
    high = std::max(high, centres[c].z);
  }
  return low < kLowClusterBottom_m && high < kLowClusterTop_m ? order.front() : 0;
}

HeightBand canopyHeightBand(const std::vector<double>& z) {
  HeightBand band;
  if (z.empty())
    return band;
  double sum = 0.0, highest = -std::numeric_limits<double>::infinity();
  for (double v : z) {
    sum += v;
    highest = std::max(highest, v);
  }
  const double m = sum / static_cast<double>(z.size());
  double squares = 0.0;
  for (double v : z)
    squares += (v - m) * (v - m);
  const double s = std::sqrt(squares / static_cast<double>(z.size()));
  // With r = (m - s) / s the limits m - (0 + r) s and m + (25 + r) s come to
  // s and 2 m + 24 s; the closed form also holds when s is 0.
  band.lower = m - kBandLowerFactor * s - (m - s);
  band.upper = m + kBandUpperFactor * s + (m - s);
  // With a mean of 10 and a deviation of 2 the band is 2 to 68; if the highest z is 15, the lower
  // end rises to 0.2 * 15 = 3.
  if (!(band.lower > kBandFloorShare * highest))
    band.lower = kBandFloorShare * highest;
  return band;
}

bool refineCanopy(vkPointCloud* cloud) {
  if (!cloud)
    return false;
  // Indices into raw also address the field below, so point i read here has to be the point whose
  // label is value i.
  const pcl::PointCloud<pcl::PointXYZ>::Ptr raw = vk2smReader(cloud).getRawXYZ(true);
  const int fieldIndex = cloud->getScalarFieldIndexByName("Classification");
  vkScalarField* field = cloud->getScalarField(fieldIndex);
  if (!raw || !field)
    return false;
  const std::size_t n = raw->size();

  std::vector<int> label3;
  for (std::size_t i = 0; i < n; ++i)
    if (isCanopyLabel3(field->getValue(i)))
      label3.push_back(static_cast<int>(i));

  // Heights from the lowest finite point.
  float lowest = std::numeric_limits<float>::infinity();
  for (const auto& p : raw->points)
    if (canopyFinite(p))
      lowest = std::min(lowest, p.z);
  if (!std::isfinite(lowest))
    lowest = 0.0f;
  // Shifted in place, so the 2 m and 5 m limits and the height shares below count from the lowest
  // point rather than from the cloud's own z origin; a NaN z stays NaN.
  pcl::PointCloud<pcl::PointXYZ>& shifted = *raw;
  for (auto& p : shifted.points)
    p.z -= lowest;

  // Trunk selection: the voxel centres of the label-3 points, clustered.
  std::vector<int> kept;
  std::vector<char> isKept(n, 0);
  if (!label3.empty()) {
    pcl::PointCloud<pcl::PointXYZ>::Ptr trunkPoints(new pcl::PointCloud<pcl::PointXYZ>);
    trunkPoints->points.reserve(label3.size());
    for (int i : label3)
      trunkPoints->points.push_back(shifted[i]);
    trunkPoints->width = static_cast<std::uint32_t>(trunkPoints->points.size());
    trunkPoints->height = 1;
    trunkPoints->is_dense = false;
    pcl::octree::OctreePointCloudSearch<pcl::PointXYZ> octree(kCanopyVoxel_m);
    octree.setInputCloud(trunkPoints);
    // PCL skips non-finite points here, so they cannot enter through the cluster.
    octree.addPointsFromInputCloud();
    pcl::PointCloud<pcl::PointXYZ>::Ptr centres(new pcl::PointCloud<pcl::PointXYZ>);
    octree.getOccupiedVoxelCenters(centres->points);
    centres->width = static_cast<std::uint32_t>(centres->points.size());
    centres->height = 1;
    // The lists hold positions in trunkPoints, which label3 turns back into cloud indices below.
    std::vector<std::vector<int>> members(centres->size());
    for (std::size_t c = 0; c < centres->size(); ++c)
      octree.voxelSearch((*centres)[c], members[c]);

    const std::vector<std::vector<int>> clusters = densityClusters(centres, kCanopyClusterRadius_m, kCanopyClusterMinimum);
    const int chosen = chooseTrunkCluster(clusters, *centres);
    if (chosen >= 0) {
      for (int c : clusters[chosen])
        for (int m : members[c]) {
          const int index = label3[m];
          if (!isKept[index]) {
            isKept[index] = 1;
            kept.push_back(index);
          }
        }
    }
  }

  // Growth: the points under 0.8 of the cluster's top strictly inside its
  // horizontal extent.
  if (!kept.empty()) {
    float minX = std::numeric_limits<float>::infinity(), maxX = -minX;
    float minY = minX, maxY = -minX, maxZ = -minX;
    for (int i : kept) {
      const auto& p = shifted[i];
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
      maxZ = std::max(maxZ, p.z);
    }
    // A cluster reaching 10 m takes in points below 8 m, whatever their earlier label. The extent
    // is fixed before the loop, so points added there do not widen it, and a NaN coordinate fails
    // the comparisons.
    const double topLimit = kGrowthHeightShare * static_cast<double>(maxZ);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& p = shifted[i];
      if (isKept[i] || !(p.z < topLimit) || !(p.x > minX && p.x < maxX && p.y > minY && p.y < maxY))
        continue;
      isKept[i] = 1;
      kept.push_back(static_cast<int>(i));
    }
  }

  // Band of the remaining points. Only finite heights enter the mean and
  // deviation: one NaN would otherwise empty the band.
  std::vector<int> rest;
  std::vector<double> restZ;
  for (std::size_t i = 0; i < n; ++i)
    if (!isKept[i]) {
      rest.push_back(static_cast<int>(i));
      if (std::isfinite(shifted[i].z))
        restZ.push_back(shifted[i].z);
    }
  if (!restZ.empty()) {
    const HeightBand band = canopyHeightBand(restZ);
    // Inclusive limits in single precision, as a pass-through filter on z takes them.
    const float lower = static_cast<float>(band.lower), upper = static_cast<float>(band.upper);
    // Points with a non-finite coordinate are in rest too but are turned away here, so they end as
    // 2.
    for (int i : rest) {
      const auto& p = shifted[i];
      if (canopyFinite(p) && p.z >= lower && p.z <= upper) {
        isKept[i] = 1;
        kept.push_back(i);
      }
    }
  }

  // Other classes are not preserved: a value such as 5 becomes 2 or 3 as well.
  for (std::size_t i = 0; i < n; ++i)
    field->setValue(i, isKept[i] ? 3.0f : 2.0f);
  field->computeMinAndMax();
  return true;
}

}  // namespace labelalg
