// Cubic voxels of one key frame, used to find planes and the corners where
// they end. They live only while one frame's descriptors are generated.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

#include "wembo_refine/LoopDescriptor.h"
#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT DescriptorVoxel {
 public:
  // Faces: 0 = +x, 1 = +y, 2 = +z, 3 = -x, 4 = -y, 5 = -z.
  static constexpr int kFaces = 6;
  static int opposite_face(int face) { return face < 3 ? face + 3 : face - 3; }
  static VoxelKey neighbour_key(const VoxelKey& key, int face);

  explicit DescriptorVoxel(double plane_detection_thre) : plane_detection_thre(plane_detection_thre) {}

  // Fits a plane to the points: the voxel is a plane when the smallest
  // eigenvalue of their covariance is below plane_detection_thre; the plane
  // then passes through the mean with the unit eigenvector of that value.
  void fit_plane();

  double plane_detection_thre;
  std::vector<Eigen::Vector3d> points;  // in cloud order
  Eigen::Vector3d plane_center = Eigen::Vector3d::Zero();
  Eigen::Vector3d plane_normal = Eigen::Vector3d::Zero();
  bool is_plane = false;
  bool projected = false;
  std::vector<Eigen::Vector3d> projection_normals;
  std::array<bool, kFaces> face_visited{};
  std::array<bool, kFaces> face_connected{};
  std::array<DescriptorVoxel*, kFaces> face_link{};  // voxels of the same map, not owned
};

// Voxels by index, iterated in the order their first point came in the cloud,
// so that the iteration (and with it every result that depends on it) is the
// same for a scene and for the same scene shifted by whole voxels.
class WEMBO_REFINE_EXPORT DescriptorVoxelMap {
 public:
  struct Entry {
    VoxelKey key;
    std::unique_ptr<DescriptorVoxel> voxel;
  };

  DescriptorVoxel* find(const VoxelKey& key) const;
  DescriptorVoxel& find_or_create(const VoxelKey& key, double plane_detection_thre);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  void clear();

 private:
  std::unordered_map<VoxelKey, std::size_t, DescriptorKeyHash> index_;
  std::vector<Entry> entries_;
};
