#pragma once
// Fixtures of the descriptor database tests: the hand-held settings, corner
// points, and a furnished room sampled as one key frame's cloud.
#include "loop/LoopDescriptorDb.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace descriptor_test {

// The hand-held loop-closure preset's descriptor settings.
inline mapmerge::LoopDescriptorConfig handHeldConfig() {
  mapmerge::LoopDescriptorConfig c;
  c.ds_size = 0.1;
  c.maximum_corner_num = 100;
  c.plane_merge_normal_thre = 0.1;
  c.plane_merge_dis_thre = 0.3;
  c.plane_detection_thre = 0.01;
  c.voxel_size = 2.0;
  c.voxel_init_num = 10;
  c.proj_image_resolution = 0.5;
  c.proj_dis_min = 0.0;
  c.proj_dis_max = 5.0;
  c.corner_thre = 10.0;
  c.descriptor_near_num = 20;
  c.descriptor_min_len = 2.0;
  c.descriptor_max_len = 30.0;
  c.non_max_suppression_radius = 2.0;
  c.std_side_resolution = 0.2;
  c.skip_near_num = 50;
  c.candidate_num = 50;
  c.sub_frame_num = 10;
  c.rough_dis_threshold = 0.01;
  c.vertex_diff_threshold = 0.5;
  c.icp_threshold = 0.35;
  c.normal_threshold = 0.2;
  c.dis_threshold = 0.5;
  return c;
}

inline mapmerge::DescriptorPoint corner(double x, double y, double z, float strength = 10.f,
                                        const Eigen::Vector3d& n = Eigen::Vector3d::UnitZ()) {
  mapmerge::DescriptorPoint p;
  p.x = static_cast<float>(x);
  p.y = static_cast<float>(y);
  p.z = static_cast<float>(z);
  p.normal_x = static_cast<float>(n.x());
  p.normal_y = static_cast<float>(n.y());
  p.normal_z = static_cast<float>(n.z());
  p.intensity = strength;
  p.curvature = 0.f;
  return p;
}

// Deterministic uniform numbers in [-1, 1) (the same on every platform).
class Jitter {
 public:
  explicit Jitter(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  double next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<double>(state_ >> 11) / static_cast<double>(1ULL << 52) - 1.0;
  }

 private:
  std::uint64_t state_;
};

// Points about `spacing` apart on the rectangle origin + s u + t v
// (0 <= s, t <= 1), jittered in-plane by a third of the spacing and by
// `noise` along the normal.
inline void sampleRectangle(std::vector<Eigen::Vector3d>& out, const Eigen::Vector3d& origin,
                            const Eigen::Vector3d& u, const Eigen::Vector3d& v, double spacing, double noise,
                            Jitter& jitter) {
  const int nu = static_cast<int>(u.norm() / spacing) + 1;
  const int nv = static_cast<int>(v.norm() / spacing) + 1;
  const Eigen::Vector3d normal = u.cross(v).normalized();
  for (int i = 0; i < nu; ++i) {
    for (int j = 0; j < nv; ++j) {
      const double s = std::min(1.0, std::max(0.0, (i + 0.5 + jitter.next() / 3) / nu));
      const double t = std::min(1.0, std::max(0.0, (j + 0.5 + jitter.next() / 3) / nv));
      out.push_back(origin + s * u + t * v + noise * jitter.next() * normal);
    }
  }
}

// The five visible faces of an axis-aligned box standing on the floor.
inline void sampleBox(std::vector<Eigen::Vector3d>& out, const Eigen::Vector3d& lo, const Eigen::Vector3d& hi,
                      double spacing, Jitter& jitter) {
  const Eigen::Vector3d d = hi - lo;
  const Eigen::Vector3d ex(d.x(), 0, 0), ey(0, d.y(), 0), ez(0, 0, d.z());
  sampleRectangle(out, lo, ex, ez, spacing, 0.005, jitter);
  sampleRectangle(out, lo + ey, ex, ez, spacing, 0.005, jitter);
  sampleRectangle(out, lo, ey, ez, spacing, 0.005, jitter);
  sampleRectangle(out, lo + ex, ey, ez, spacing, 0.005, jitter);
  sampleRectangle(out, lo + ez, ex, ey, spacing, 0.005, jitter);
}

// A vertical pole of the given radius from the floor to `height`, sampled at
// `spacing` around and up.
inline void samplePole(std::vector<Eigen::Vector3d>& out, double x, double y, double radius, double height,
                       double spacing, Jitter& jitter) {
  const int around = std::max(6, static_cast<int>(2 * M_PI * radius / spacing) + 1);
  const int up = static_cast<int>(height / spacing) + 1;
  for (int k = 0; k < up; ++k) {
    for (int i = 0; i < around; ++i) {
      const double a = 2 * M_PI * (i + 0.3 * jitter.next()) / around;
      out.emplace_back(x + radius * std::cos(a), y + radius * std::sin(a), height * (k + 0.5) / up);
    }
  }
}

// An irregular furnished room in world coordinates (metres, z up): a
// 12 x 9 m floor with 3 m walls and no ceiling, boxes of assorted sizes and
// thin poles (pipes), all placed without symmetry. The poles are sampled
// three times as densely as the surfaces: a pole stands out in the projection
// onto the floor, so it gives a corner at the same place from every view.
inline std::vector<Eigen::Vector3d> furnishedRoom(double spacing = 0.08, std::uint64_t seed = 7) {
  Jitter jitter(seed);
  std::vector<Eigen::Vector3d> pts;
  const double L = 12.0, W = 9.0, H = 3.0;
  const Eigen::Vector3d ex(L, 0, 0), ey(0, W, 0), ez(0, 0, H);
  sampleRectangle(pts, Eigen::Vector3d::Zero(), ex, ey, spacing, 0.005, jitter);  // floor
  sampleRectangle(pts, Eigen::Vector3d::Zero(), ex, ez, spacing, 0.005, jitter);  // walls
  sampleRectangle(pts, ey, ex, ez, spacing, 0.005, jitter);
  sampleRectangle(pts, Eigen::Vector3d::Zero(), ey, ez, spacing, 0.005, jitter);
  sampleRectangle(pts, ex, ey, ez, spacing, 0.005, jitter);
  const double boxes[][6] = {{1.3, 1.1, 0, 2.9, 2.0, 1.2}, {7.4, 0.0, 0, 8.3, 1.6, 2.1}, {4.7, 5.9, 0, 6.9, 7.3, 0.8}, {9.6, 6.2, 0, 11.2, 9.0, 1.7}, {0.0, 6.8, 0, 1.1, 8.2, 2.4}, {5.2, 2.9, 0, 5.7, 3.5, 3.0}, {2.6, 4.3, 0, 3.05, 4.7, 3.0}, {10.1, 2.3, 0, 10.9, 3.8, 0.9}, {3.9, 0.0, 0, 5.4, 0.7, 1.4}};
  for (const auto& b : boxes)
    sampleBox(pts, Eigen::Vector3d(b[0], b[1], b[2]), Eigen::Vector3d(b[3], b[4], b[5]), spacing, jitter);
  const double poles[][2] = {{3.6, 2.7}, {6.3, 1.2}, {8.9, 4.4}, {1.7, 5.2}, {7.2, 7.9}, {11.1, 5.0}, {4.1, 8.1}, {9.8, 0.9}, {6.0, 4.9}, {2.2, 7.6}};
  for (const auto& p : poles) samplePole(pts, p[0], p[1], 0.06, H, spacing / 3, jitter);
  return pts;
}

// The world points as seen from a key frame at `pose` (frame to world).
inline mapmerge::KeyFrameCloud::Ptr keyFrameCloud(const std::vector<Eigen::Vector3d>& world,
                                                  const Eigen::Isometry3d& pose) {
  mapmerge::KeyFrameCloud::Ptr cloud(new mapmerge::KeyFrameCloud);
  const Eigen::Isometry3d inv = pose.inverse();
  for (const Eigen::Vector3d& w : world) {
    const Eigen::Vector3d p = inv * w;
    pcl::PointXYZI q;
    q.x = static_cast<float>(p.x());
    q.y = static_cast<float>(p.y());
    q.z = static_cast<float>(p.z());
    q.intensity = 50.f;
    cloud->push_back(q);
  }
  return cloud;
}

}  // namespace descriptor_test
