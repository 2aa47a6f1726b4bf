// Test fixture of the loop-descriptor tests: a box room sampled on its inner
// faces, as points and as a key-frame cloud, with settings that find its
// planes and the corners along its edges.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include <Eigen/Core>

#include "wembo_refine/LoopDescriptorDb.h"

namespace loop_room_scene {

using Cloud = LoopDescriptorDb::InputCloud;

inline Cloud::Ptr cloud_of(const std::vector<Eigen::Vector3d>& points) {
  Cloud::Ptr cloud(new Cloud);
  for (const auto& p : points) {
    pcl::PointXYZI q;
    q.x = static_cast<float>(p.x());
    q.y = static_cast<float>(p.y());
    q.z = static_cast<float>(p.z());
    q.intensity = 0.0f;
    cloud->push_back(q);
  }
  return cloud;
}

// Random points on the six inner faces of an axis-aligned box. In-face
// coordinates are odd multiples of 1/128: exact in single precision after a
// shift by whole metres, and never on a voxel border (where the rounding of
// negative indices would move a point to another voxel than its shifted twin).
inline std::vector<Eigen::Vector3d> box_room(const Eigen::Vector3d& low, const Eigen::Vector3d& size, int per_square_metre,
                                             unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto grid = [](double v) { return (std::floor(v * 64.0) + 0.5) / 64.0; };
  std::vector<Eigen::Vector3d> points;
  for (int axis = 0; axis < 3; ++axis) {
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    const int count = static_cast<int>(size[u] * size[v] * per_square_metre);
    for (int side = 0; side < 2; ++side)
      for (int i = 0; i < count; ++i) {
        Eigen::Vector3d p;
        p[axis] = low[axis] + side * size[axis];
        p[u] = grid(low[u] + unit(rng) * size[u]);
        p[v] = grid(low[v] + unit(rng) * size[v]);
        points.push_back(p);
      }
  }
  return points;
}

// Each face runs through the middle of its voxels.
inline const Eigen::Vector3d kRoomLow(-4.5, -3.5, -1.5);
inline const Eigen::Vector3d kRoomSize(10.0, 8.0, 3.0);

// Settings for the room: the L-shaped point sets of the voxels along its
// edges spread about 0.01 across their diagonal, so the plane test is made
// stricter than that to keep them from passing as slanted planes.
inline LoopDescriptorConfig room_config() {
  LoopDescriptorConfig config;
  config.plane_merge_normal_thre = 0.2;
  config.plane_detection_thre = 0.004;
  return config;
}

}  // namespace loop_room_scene
