/*
 * Finds which camera-frame points can be seen from the origin. Points are grouped into voxels, one
 * representative per voxel is flipped about the viewpoint, and the hulls of the flipped sectors
 * name the voxels that survive. Their members become candidates, which a nearest-neighbour search
 * turns back into positions in the input and so into cloud indices. The stages refer to each other
 * by position, so the tables linking one list to the next must stay aligned. The parallel loops
 * write only to their own element, which keeps results independent of the thread count.
 */
#include "VisiblePoints.h"

#include <pcl/common/common.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/surface/convex_hull.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

namespace cloudtint {
namespace {

// Cloud index of the point of `tree`'s cloud nearest to each query point.
std::vector<std::int32_t> nearestPositions(const pcl::KdTreeFLANN<pcl::PointXYZ>& tree,
                                           const std::vector<pcl::PointXYZ>& queries) {
  // The counter is signed because OpenMP before 3.0 accepts no unsigned loop variable.
  const auto count = static_cast<std::int64_t>(queries.size());
  // A query without a neighbour keeps -1, so the result stays aligned with the queries and callers
  // skip negative entries.
  std::vector<std::int32_t> nearest(queries.size(), -1);
#pragma omp parallel for schedule(static)
  for (std::int64_t k = 0; k < count; ++k) {
    // The search writes into these two buffers, so they are declared inside the loop to give each
    // iteration its own.
    pcl::Indices found(1);
    std::vector<float> distances(1);
    const auto slot = static_cast<std::size_t>(k);
    if (tree.nearestKSearch(queries[slot], 1, found, distances) == 1) nearest[slot] = found[0];
  }
  return nearest;
}

// Vertices of the 3-D convex hull of the points; empty when the hull cannot
// be built. The dimension is fixed to 3: left to itself, PCL takes a nearly
// flat set for a 2-D one and returns a polygon.
std::vector<pcl::PointXYZ> hullVertices(const RepresentativeCloud& flipped, const std::vector<std::int32_t>& sector) {
  // A solid needs at least four corners, so smaller sectors end here, before the hull is
  // attempted.
  if (sector.size() < 4) return {};
  RepresentativeCloud::Ptr points(new RepresentativeCloud);
  points->reserve(sector.size());
  for (std::int32_t k : sector) points->push_back(flipped[static_cast<std::size_t>(k)]);
  pcl::ConvexHull<pcl::PointXYZ> hull;
  hull.setDimension(3);
  hull.setInputCloud(points);
  RepresentativeCloud vertices;
  // The hull comes back as coordinates, not as positions in the sector, which is why
  // hiddenPointRemoval has to search for the matching flipped points afterwards.
  hull.reconstruct(vertices);
  return {vertices.points.begin(), vertices.points.end()};
}

}  // namespace

// Cells are counted from the low corner of the bounding box, so no offset is negative and the
// integer cast rounds down. With extents of 0.05 in x and 0.02 in y, nx is 3 and ny is 2; a point
// 0.04 and 0.02 from the corner in the lowest layer has ix 2 and iy 1, and its key is (0 * 2 + 1)
// * 3 + 2 + 1 = 6.
std::vector<std::int64_t> voxelKeys(const RepresentativeCloud& points) {
  std::vector<std::int64_t> keys(points.size());
  // Without points there is no bounding box to count cells from.
  if (points.empty()) return keys;
  pcl::PointXYZ low, high;
  pcl::getMinMax3D(points, low, high);
  const float e = kVisibilityVoxel;
  // The added 1 counts the cell holding the high corner, so ix stays below nx and the end of one
  // row cannot share a key with the start of the next.
  const auto nx = 1 + static_cast<std::int64_t>((high.x - low.x) / e);
  const auto ny = 1 + static_cast<std::int64_t>((high.y - low.y) / e);
  const auto count = static_cast<std::int64_t>(points.size());
#pragma omp parallel for schedule(static)
  for (std::int64_t k = 0; k < count; ++k) {
    const pcl::PointXYZ& p = points[static_cast<std::size_t>(k)];
    const auto ix = static_cast<std::int64_t>((p.x - low.x) / e);
    const auto iy = static_cast<std::int64_t>((p.y - low.y) / e);
    const auto iz = static_cast<std::int64_t>((p.z - low.z) / e);
    // z is the most significant part of the key, so no cell count is needed for it. The lowest key
    // is 1.
    keys[static_cast<std::size_t>(k)] = (iz * ny + iy) * nx + ix + 1;
  }
  return keys;
}

VoxelGroups groupIntoVoxels(const RepresentativeCloud& points) {
  VoxelGroups groups;
  std::vector<std::pair<std::int64_t, std::int32_t>> byKey(points.size());
  {
    // The separate key list is released at the end of this block, before the sort.
    const std::vector<std::int64_t> keys = voxelKeys(points);
    for (std::size_t k = 0; k < points.size(); ++k) byKey[k] = {keys[k], static_cast<std::int32_t>(k)};
  }
  std::sort(byKey.begin(), byKey.end());  // by key, then point order

  std::size_t slotCount = 0;
  // A first pass counts the key changes in sorted order, so that the lists below are reserved at
  // their exact size.
  for (std::size_t k = 0; k < byKey.size(); ++k)
    if (k == 0 || byKey[k].first != byKey[k - 1].first) ++slotCount;
  groups.keys.reserve(slotCount);
  groups.slotStart.reserve(slotCount + 1);
  groups.memberPositions.reserve(byKey.size());
  for (std::size_t k = 0; k < byKey.size(); ++k) {
    if (k == 0 || byKey[k].first != byKey[k - 1].first) {
      groups.keys.push_back(byKey[k].first);
      groups.slotStart.push_back(k);
    }
    groups.memberPositions.push_back(byKey[k].second);
  }
  // The closing entry gives the last slot an end, so slotStart[s + 1] can be read for every slot.
  // Sorted keys 5, 5, 9 give starts 0, 2, 3; an empty cloud gives just 0.
  groups.slotStart.push_back(byKey.size());
  // Swapping with an empty temporary gives the memory back, which clear() would not do.
  std::vector<std::pair<std::int64_t, std::int32_t>>().swap(byKey);

  const auto slots = static_cast<std::int64_t>(groups.keys.size());
  groups.representatives.resize(groups.keys.size());
#pragma omp parallel for schedule(static)
  for (std::int64_t s = 0; s < slots; ++s) {
    const auto slot = static_cast<std::size_t>(s);
    const std::size_t begin = groups.slotStart[slot], end = groups.slotStart[slot + 1];
    // The sum is kept in double so that adding many single-precision coordinates loses little.
    Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
    for (std::size_t m = begin; m < end; ++m)
      centroid += points[static_cast<std::size_t>(groups.memberPositions[m])].getVector3fMap().cast<double>();
    centroid /= static_cast<double>(end - begin);
    std::size_t best = begin;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t m = begin; m < end; ++m) {
      const double d =
          (points[static_cast<std::size_t>(groups.memberPositions[m])].getVector3fMap().cast<double>() - centroid)
              .norm();
      // The strict comparison keeps the earlier member when two are equally near.
      if (d < bestDistance) {
        bestDistance = d;
        best = m;
      }
    }
    groups.representatives[slot] = points[static_cast<std::size_t>(groups.memberPositions[best])];
  }
  return groups;
}

// For v from -2 to 6, mid is 2 and quarter is 2, so the bands are [2, 4), 4 and up, [0, 2), and 0
// and down. A point with v = 5 and z = -1 goes to sector 3, while v = 0 goes to both lower bands.
std::array<std::vector<std::int32_t>, 8> splitIntoSectors(const RepresentativeCloud& flipped, bool motorMode) {
  std::array<std::vector<std::int32_t>, 8> sectors;
  if (flipped.empty()) return sectors;
  pcl::PointXYZ low, high;
  pcl::getMinMax3D(flipped, low, high);
  const float lowV = motorMode ? low.x : low.y;
  const float highV = motorMode ? high.x : high.y;
  const float mid = (lowV + highV) * 0.5f;
  const float quarter = (highV - lowV) * 0.25f;
  for (std::size_t k = 0; k < flipped.size(); ++k) {
    const pcl::PointXYZ& p = flipped[k];
    const float v = motorMode ? p.x : p.y;
    const int side = p.z >= 0.0f ? 0 : 1;
    const auto position = static_cast<std::int32_t>(k);
    // Separate tests, not a chain: the two lower bands share their boundary.
    if (v >= mid && v < mid + quarter) sectors[0 + side].push_back(position);
    if (v >= mid + quarter) sectors[2 + side].push_back(position);
    if (v >= mid - quarter && v < mid) sectors[4 + side].push_back(position);
    if (v <= mid - quarter) sectors[6 + side].push_back(position);
  }
  return sectors;
}

// The flip keeps each direction and changes the length r to 2 * radius - r, so near points end up
// outside far ones and the hull picks them. With exponent 4 and a largest distance of 5, the
// radius is 50000; a point at 2 moves to 99998 and one at 5 to 99995.
std::vector<std::int32_t> hiddenPointRemoval(const RepresentativeCloud& representatives,
                                             const Eigen::Vector3d& viewpoint, double exponent,
                                             const std::vector<std::int32_t>& slotIds, bool motorMode) {
  // The distances first (the sphere's radius needs the largest), then the
  // flipped points, each direction taken afresh from its representative.
  std::vector<std::int32_t> atViewpoint;
  std::vector<double> lengths(representatives.size());
  double longest = 0.0;
  std::size_t flippable = 0;
  for (std::size_t k = 0; k < representatives.size(); ++k) {
    const double r = (representatives[k].getVector3fMap().cast<double>() - viewpoint).norm();
    lengths[k] = r;
    // A zero length has no direction and would divide by zero in the flip, so these slots bypass
    // the hull.
    if (r == 0.0) {
      atViewpoint.push_back(slotIds[k]);
      continue;
    }
    ++flippable;
    longest = std::max(longest, r);
  }
  if (flippable == 0) return atViewpoint;

  const double radius = longest * std::pow(10.0, exponent);
  // Skipped representatives shift the positions, so this table leads back from a flipped point to
  // its representative. If the second of three lies at the viewpoint, the table is 0, 2. Its size
  // also serves as the write position in the loop below.
  std::vector<std::size_t> flippedToRepresentative;
  flippedToRepresentative.reserve(flippable);
  RepresentativeCloud::Ptr flipped(new RepresentativeCloud);
  flipped->resize(flippable);
  for (std::size_t k = 0; k < representatives.size(); ++k) {
    const double r = lengths[k];
    if (r == 0.0) continue;
    const Eigen::Vector3d a = representatives[k].getVector3fMap().cast<double>() - viewpoint;
    const Eigen::Vector3d f = a + 2.0 * (radius - r) * a / r;
    (*flipped)[flippedToRepresentative.size()] =
        pcl::PointXYZ(static_cast<float>(f.x()), static_cast<float>(f.y()), static_cast<float>(f.z()));
    flippedToRepresentative.push_back(k);
  }
  std::vector<double>().swap(lengths);

  const std::array<std::vector<std::int32_t>, 8> sectors = splitIntoSectors(*flipped, motorMode);
  std::array<std::vector<pcl::PointXYZ>, 8> sectorVertices;
#pragma omp parallel for schedule(static)
  for (int s = 0; s < 8; ++s) sectorVertices[static_cast<std::size_t>(s)] = hullVertices(*flipped, sectors[static_cast<std::size_t>(s)]);
  std::vector<pcl::PointXYZ> vertices;
  // Joining the parts after the parallel loop, in sector order, keeps the vertex order the same
  // from run to run.
  for (const auto& part : sectorVertices) vertices.insert(vertices.end(), part.begin(), part.end());

  std::vector<std::int32_t> visible;
  if (!vertices.empty()) {
    pcl::KdTreeFLANN<pcl::PointXYZ> tree;
    tree.setInputCloud(flipped);
    const std::vector<std::int32_t> nearest = nearestPositions(tree, vertices);
    visible.reserve(nearest.size() + atViewpoint.size());
    for (std::int32_t k : nearest)
      if (k >= 0) visible.push_back(slotIds[flippedToRepresentative[static_cast<std::size_t>(k)]]);
  }
  visible.insert(visible.end(), atViewpoint.begin(), atViewpoint.end());
  return visible;
}

SelectedIndexList selectVisiblePoints(const SelectedIndexList& indices, const std::vector<ColoringPoint>& cameraPoints,
                                      bool motorMode) {
  // The lists are paired by position, so a length mismatch would assign points to wrong indices.
  if (indices.size() != cameraPoints.size())
    throw std::invalid_argument("selectVisiblePoints: " + std::to_string(indices.size()) + " indices for " +
                                std::to_string(cameraPoints.size()) + " points");
  RepresentativeCloud::Ptr points(new RepresentativeCloud);
  points->resize(cameraPoints.size());
  for (std::size_t k = 0; k < cameraPoints.size(); ++k) {
    const ColoringPoint& p = cameraPoints[k];
    (*points)[k] = pcl::PointXYZ(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
  }
  return selectVisibleCameraPoints(indices, std::move(points), motorMode);
}

SelectedIndexList selectVisibleCameraPoints(const SelectedIndexList& indices, RepresentativeCloud::Ptr points,
                                            bool motorMode) {
  if (!points || indices.size() != points->size())
    throw std::invalid_argument("selectVisibleCameraPoints: " + std::to_string(indices.size()) + " indices for " +
                                std::to_string(points ? points->size() : 0) + " points");
  if (indices.empty()) return {};

  // The candidates: every member of a voxel whose representative is a hull
  // vertex. The voxel groups are let go as soon as they are read.
  std::vector<pcl::PointXYZ> candidates;
  {
    const VoxelGroups groups = groupIntoVoxels(*points);
    // Slot ids are the slot numbers themselves, so the returned ids index slotStart directly.
    std::vector<std::int32_t> slotIds(groups.slotCount());
    std::iota(slotIds.begin(), slotIds.end(), 0);
    const std::vector<std::int32_t> hullSlots =
        hiddenPointRemoval(groups.representatives, Eigen::Vector3d::Zero(), 4.0, slotIds, motorMode);

    // A slot named twice adds the same members again, which changes nothing
    // in the result; each slot is taken once.
    std::vector<std::uint8_t> taken(groups.slotCount(), 0);
    std::size_t members = 0;
    for (std::int32_t s : hullSlots) {
      const auto slot = static_cast<std::size_t>(s);
      if (taken[slot]) continue;
      taken[slot] = 1;
      members += groups.slotStart[slot + 1] - groups.slotStart[slot];
    }
    // The marks are cleared because the second pass skips repeated slots in the same way as the
    // counting pass.
    std::fill(taken.begin(), taken.end(), 0);
    candidates.reserve(members);
    for (std::int32_t s : hullSlots) {
      const auto slot = static_cast<std::size_t>(s);
      if (taken[slot]) continue;
      taken[slot] = 1;
      for (std::size_t m = groups.slotStart[slot]; m < groups.slotStart[slot + 1]; ++m)
        candidates.push_back((*points)[static_cast<std::size_t>(groups.memberPositions[m])]);
    }
  }
  // This happens when no sector has a hull and no representative sits at the origin.
  if (candidates.empty()) return {};

  pcl::KdTreeFLANN<pcl::PointXYZ> tree;
  tree.setInputCloud(points);
  SelectedIndexList visible;
  visible.reserve(candidates.size());
  // Candidates are copies of cloud points, so the nearest cloud point lies at distance zero and
  // gives back the position.
  for (std::int32_t k : nearestPositions(tree, candidates))
    if (k >= 0) visible.push_back(indices[static_cast<std::size_t>(k)]);
  // std::unique removes only adjacent repeats, so the sort has to come first.
  std::sort(visible.begin(), visible.end());
  visible.erase(std::unique(visible.begin(), visible.end()), visible.end());
  return visible;
}

}  // namespace cloudtint
