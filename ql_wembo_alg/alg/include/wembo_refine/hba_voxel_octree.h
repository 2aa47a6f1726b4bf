// Voxel octree of the bundle adjustment: the points of a window of scans are
// sorted into cubic root voxels, every root is tested for planarity and, where
// it is not planar, split into octants (at most twice) until its parts are.
// A plane node keeps only the per-pose PointClusters its points gave, which is
// all the window optimiser reads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "wembo_refine/PointCluster.h"
#include "wembo_refine_export.h"

class PLANE_VOXEL_LIST;

// Names a root voxel: the world coordinates divided by the voxel size, shifted
// down by one on negative axes, truncated towards zero.
struct VOXEL_KEY {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t z = 0;

  bool operator==(const VOXEL_KEY& other) const {
    return x == other.x && y == other.y && z == other.z;
  }
};

// ((z * 116101 mod 1e10) + y) * 116101 mod 1e10 + x in signed 64-bit
// arithmetic with truncating remainders, so negative keys give negative values.
WEMBO_REFINE_EXPORT std::int64_t voxel_key_hash(const VOXEL_KEY& key);

namespace std {
template <>
struct hash<VOXEL_KEY> {
  std::size_t operator()(const VOXEL_KEY& key) const {
    return static_cast<std::size_t>(voxel_key_hash(key));
  }
};
}  // namespace std

enum OCTO_STATE : std::int32_t { OCTO_UNDECIDED = 0,
                                 OCTO_DISCARDED = 1,
                                 OCTO_PLANE = 2 };

class WEMBO_REFINE_EXPORT OCTO_TREE_NODE {
 public:
  // Fewer points than this over all poses: the node is discarded.
  static constexpr int kMinPoints = 15;
  // Roots are layer 0; a node of this layer is never split.
  static constexpr int kDeepestLayer = 2;

  OCTO_TREE_NODE(int window_size, float plane_ratio_limit);
  OCTO_TREE_NODE(const OCTO_TREE_NODE&) = delete;
  OCTO_TREE_NODE& operator=(const OCTO_TREE_NODE&) = delete;
  // Deletes the children (index order 0 to 7), so deleting a root frees its tree.
  virtual ~OCTO_TREE_NODE();

  // Decides this node and, recursively, its children.
  void resolve();
  // Planarity test of all world points; stores mean, normal, eigenvalues and flatness.
  bool plane_test();
  // Moves the points of one pose into the children by octant of their world position.
  void split_window(int window);
  // Hands the body clusters of every plane node below to the list.
  void collect_planes(PLANE_VOXEL_LIST& list) const;

  OCTO_STATE state = OCTO_UNDECIDED;
  std::int32_t layer = 0;
  std::int32_t window_size = 0;
  std::vector<std::vector<Eigen::Vector3d>> body_points;
  std::vector<std::vector<Eigen::Vector3d>> world_points;
  std::vector<PointCluster> body_clusters;
  std::vector<PointCluster> world_clusters;
  // Child index 4*bx + 2*by + bz, a bit set where the world coordinate is
  // greater than the centre's.
  std::array<std::unique_ptr<OCTO_TREE_NODE>, 8> children;
  Eigen::Vector3f centre = Eigen::Vector3f::Zero();
  float quarter_edge = 0.0f;
  float plane_ratio_limit = 0.0f;
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  Eigen::Vector3d normal = Eigen::Vector3d::Zero();
  Eigen::Vector3d eigenvalues = Eigen::Vector3d::Zero();  // ascending
  double flatness = 0.0;

 private:
  void release_points();
  void release_clusters();
};

// The roots a voxel map owns.
class WEMBO_REFINE_EXPORT OCTO_TREE_ROOT : public OCTO_TREE_NODE {
 public:
  using OCTO_TREE_NODE::OCTO_TREE_NODE;
};

using VOXEL_MAP = std::unordered_map<VOXEL_KEY, std::unique_ptr<OCTO_TREE_ROOT>>;

// Key of the root voxel holding a world point. A point whose key would not fit
// the hash's range (not finite, or beyond 1e12 voxels from the origin) has none.
WEMBO_REFINE_EXPORT bool voxel_key_of(const Eigen::Vector3d& world, double voxel_size,
                                      VOXEL_KEY* key);

// Adds every point of the scan, seen from pose `window` of the window, to the
// roots of the map, creating roots as needed. Points without a key are skipped.
WEMBO_REFINE_EXPORT void insert_scan_into_voxels(VOXEL_MAP& map,
                                                 const pcl::PointCloud<pcl::PointXYZINormal>& scan,
                                                 const Eigen::Quaterniond& rotation,
                                                 const Eigen::Vector3d& translation, int window,
                                                 double voxel_size, int window_size,
                                                 float plane_ratio_limit);
