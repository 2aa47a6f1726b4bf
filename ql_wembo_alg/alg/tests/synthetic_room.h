// Test fixture: a box room sampled on its six inner faces, used as the local
// map and as the source of scans seen from a known pose.
#pragma once

#include <memory>
#include <random>
#include <vector>

#include <Eigen/Geometry>

#include "frontend/Estimator.h"

namespace synthetic_room {

constexpr double kSizeX = 10.0, kSizeY = 8.0, kSizeZ = 3.0;

// Room corner in the world frame. The world origin lies inside the room, as
// it does in a run (the origin is the first sensor pose). A face through the
// origin would defeat the plane fit, which normalises a·x + b·y + c·z = −1 and
// so cannot represent a plane with offset 0: its five-point patches pass the
// threshold with a normal in the face instead of across it.
inline Eigen::Vector3d corner() { return Eigen::Vector3d(-4.5, -3.5, -1.3); }

inline ScanPoint make_point(const Eigen::Vector3d& v) {
  ScanPoint p;
  p.x = static_cast<float>(v.x());
  p.y = static_cast<float>(v.y());
  p.z = static_cast<float>(v.z());
  p.intensity = 1.0f;
  p.normal_x = p.normal_y = p.normal_z = 0.0f;
  p.curvature = 0.0f;
  return p;
}

// Random points on the inner faces of the box corner() + [0, X] x [0, Y] x [0, Z],
// away from the edges by margin.
inline std::vector<Eigen::Vector3d> surface_points(std::mt19937& rng, int count, double margin) {
  std::uniform_int_distribution<int> face(0, 5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Eigen::Vector3d> pts;
  const auto in = [&](double size) { return margin + u(rng) * (size - 2 * margin); };
  while (static_cast<int>(pts.size()) < count) {
    switch (face(rng)) {
      case 0: pts.emplace_back(0.0, in(kSizeY), in(kSizeZ)); break;
      case 1: pts.emplace_back(kSizeX, in(kSizeY), in(kSizeZ)); break;
      case 2: pts.emplace_back(in(kSizeX), 0.0, in(kSizeZ)); break;
      case 3: pts.emplace_back(in(kSizeX), kSizeY, in(kSizeZ)); break;
      case 4: pts.emplace_back(in(kSizeX), in(kSizeY), 0.0); break;
      default: pts.emplace_back(in(kSizeX), in(kSizeY), kSizeZ); break;
    }
    pts.back() += corner();
  }
  return pts;
}

// Map of the room in a fresh voxel map.
inline std::shared_ptr<Ivox> make_map(std::mt19937& rng) {
  IvoxOptions o;
  o.resolution = 0.5f;
  o.nearby_type = 2;
  o.capacity = 1000000;
  auto map = std::make_shared<Ivox>(o);
  IvoxPointVector pts;
  for (const auto& v : surface_points(rng, 40000, 0.0)) pts.push_back(make_point(v));
  map->add_points(std::move(pts), make_point(corner() + Eigen::Vector3d(5, 4, 1.5)));
  return map;
}

// Scan of the room in the body frame of pose (r, t), in groups of group_size
// points.
inline void make_scan(Estimator& e, std::mt19937& rng, const Eigen::Matrix3d& r, const Eigen::Vector3d& t,
                      int points, int group_size) {
  e.scan_body->clear();
  for (const auto& w : surface_points(rng, points, 0.3)) e.scan_body->push_back(make_point(r.transpose() * (w - t)));
  e.time_groups.assign(static_cast<std::size_t>(points / group_size), group_size);
  e.group_index = 0;
  e.point_index = -1;
}

// Scan of a moving sensor: group g (group_size points) is seen from pose
// pose_of(g), a pair of rotation matrix and position.
template <class PoseOf>
void make_scan_along(Estimator& e, std::mt19937& rng, int points, int group_size, PoseOf pose_of) {
  e.scan_body->clear();
  const auto world = surface_points(rng, points, 0.3);
  const int groups = points / group_size;
  for (int g = 0; g < groups; ++g) {
    const auto [r, t] = pose_of(g);
    for (int k = 0; k < group_size; ++k)
      e.scan_body->push_back(make_point(r.transpose() * (world[static_cast<std::size_t>(g * group_size + k)] - t)));
  }
  e.time_groups.assign(static_cast<std::size_t>(groups), group_size);
  e.group_index = 0;
  e.point_index = -1;
}

}  // namespace synthetic_room
