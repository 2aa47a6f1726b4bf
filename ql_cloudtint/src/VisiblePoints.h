#pragma once
// The points of a frame the camera can see: the camera-frame points are
// thinned to one representative per 0.018 m voxel, the representatives go
// through hidden point removal (spherical flip about the camera centre, then
// convex hulls of eight sectors), and every point of a voxel whose
// representative is a hull vertex is visible.
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <vector>

#include "PixelPair.h"
#include "ql_cloudtint/ColoringPoint.h"

namespace cloudtint {

inline constexpr float kVisibilityVoxel = 0.018f;  // voxel edge, metres

using RepresentativeCloud = pcl::PointCloud<pcl::PointXYZ>;

// Points grouped by voxel. Slots are the occupied voxels in ascending key
// order; the members of slot s are the point positions
// memberPositions[slotStart[s] .. slotStart[s + 1]), in point order, and
// representatives[s] is the member nearest the members' centroid, the earlier
// one on ties.
struct VoxelGroups {
  std::vector<std::int64_t> keys;  // one per slot, ascending
  std::vector<std::int32_t> memberPositions;
  std::vector<std::size_t> slotStart;  // one more than there are slots
  RepresentativeCloud representatives;

  std::size_t slotCount() const { return keys.size(); }
  std::vector<std::int32_t> members(std::size_t slot) const {
    return {memberPositions.begin() + static_cast<std::ptrdiff_t>(slotStart[slot]),
            memberPositions.begin() + static_cast<std::ptrdiff_t>(slotStart[slot + 1])};
  }
};

// Voxel key of every point: (iz * ny + iy) * nx + ix + 1 with the cell counts
// and cell numbers taken from the points' bounding box. 64-bit, so a cloud of
// any extent keys distinct voxels apart.
std::vector<std::int64_t> voxelKeys(const RepresentativeCloud& points);

VoxelGroups groupIntoVoxels(const RepresentativeCloud& points);

// Positions (into `flipped`) of the points of each of the eight sectors: four
// bands of the split axis (y, or x in motor mode) around the middle of its
// range, each halved by the sign of z (z >= 0 goes to the even sector). A point
// exactly a quarter-range below the middle lies in two bands.
std::array<std::vector<std::int32_t>, 8> splitIntoSectors(const RepresentativeCloud& flipped, bool motorMode);

// One slot id per convex-hull vertex of the flipped representatives, sectors
// in order 0 to 7; an id may repeat. Representatives are flipped about the
// viewpoint on a sphere of radius (largest distance) * 10^exponent. A sector
// whose hull cannot be built (fewer than four points, flat) gives nothing. A
// representative at the viewpoint cannot be flipped and counts as visible.
std::vector<std::int32_t> hiddenPointRemoval(const RepresentativeCloud& representatives,
                                             const Eigen::Vector3d& viewpoint, double exponent,
                                             const std::vector<std::int32_t>& slotIds, bool motorMode);

// The visible cloud indices of the camera-frame points (cameraPoints[k] is
// cloud point indices[k]), ascending and without repeats. Of several points
// with identical coordinates only one index may be returned. Throws
// std::invalid_argument when the two lists differ in length.
SelectedIndexList selectVisiblePoints(const SelectedIndexList& indices, const std::vector<ColoringPoint>& cameraPoints,
                                      bool motorMode);

// The same for camera-frame points given as single-precision positions (the
// list the selection works on; a null list counts as empty).
SelectedIndexList selectVisibleCameraPoints(const SelectedIndexList& indices, RepresentativeCloud::Ptr points,
                                            bool motorMode);

}  // namespace cloudtint
