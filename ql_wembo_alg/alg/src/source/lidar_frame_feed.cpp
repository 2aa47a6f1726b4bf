/*
 * Prepares decoded LiDAR frames for later processing. convert_hesai_frame first lets
 * mark_grazing_points flag doubtful points in the input frame, then copies the points into the
 * output type and orders them by time. Marking relies on the order in which points of a ring
 * arrive, so it must run before the sort. cloud_mean_range stands apart and only measures a scan.
 */
#include "source/lidar_frame_feed.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <Eigen/Core>

double grazing_neighbour_distance_m() {
  // 2 * pi / 1000 radians is 0.36 degrees, so this gives about 0.0314 + 0.01 = 0.0414 m.
  static const double d = 5.0 * std::sin(2.0 * M_PI / 1000.0) + 0.01;
  return d;
}

void mark_grazing_points(pcl::PointCloud<PointXYZIT>& frame) {
  constexpr std::size_t kMinPoints = 11;
  constexpr double kMaxRangeSq = 25.0;  // 5 m
  if (frame.points.size() < kMinPoints) return;

  std::map<std::uint16_t, std::vector<PointXYZIT*>> rings;
  // The groups hold pointers into frame.points, which must not be resized while they are in use.
  for (auto& p : frame.points) {
    auto& group = rings[p.ring];
    if (group.empty()) group.reserve(2000);
    group.push_back(&p);
  }

  const double d_min = grazing_neighbour_distance_m();
  for (auto& entry : rings) {
    auto& group = entry.second;
    const std::size_t n = group.size();
    if (n < kMinPoints) continue;
    // The first and last point of a ring lack a neighbour and are skipped. Only intensity is
    // written, so marking one point does not affect its neighbours' tests.
    for (std::size_t i = 1; i + 1 < n; ++i) {
      PointXYZIT& pt = *group[i];
      const Eigen::Vector3d p(pt.x, pt.y, pt.z);
      if (p.squaredNorm() > kMaxRangeSq) continue;
      const Eigen::Vector3d a(group[i - 1]->x, group[i - 1]->y, group[i - 1]->z);
      const Eigen::Vector3d b(group[i + 1]->x, group[i + 1]->y, group[i + 1]->z);
      if ((b - p).norm() < d_min && (a - p).norm() < d_min) continue;
      const Eigen::Vector3d c = b - a;
      const double denom = p.norm() * c.norm();
      // Zero when the point lies at the origin or both neighbours coincide; no angle exists then.
      if (denom == 0.0) continue;
      // Rounding can push the ratio slightly past 1, where acos would return NaN. A chord along
      // the ray gives 1 and 0 degrees, which is marked; one across it gives 90 and is kept.
      const double cosine = std::clamp(p.dot(c) / denom, -1.0, 1.0);
      const double theta_deg = std::acos(cosine) * 180.0 / M_PI;
      if (theta_deg < 45.0 || theta_deg > 135.0) pt.intensity = -1.0f;
    }
  }
}

void convert_hesai_frame(pcl::PointCloud<PointXYZIRT>& out, pcl::PointCloud<PointXYZIT>& frame) {
  if (frame.points.empty()) return;
  mark_grazing_points(frame);

  out.points.clear();
  out.points.reserve(frame.points.size());
  for (const auto& p : frame.points) {
    PointXYZIRT q;
    q.x = p.x;
    q.y = p.y;
    q.z = p.z;
    q.data[3] = 1.0f;
    q.intensity = p.intensity;
    q.ring = p.ring;
    q.timestamp = p.timestamp;
    out.points.push_back(q);
  }
  out.width = static_cast<std::uint32_t>(out.points.size());
  out.height = 1;
  out.is_dense = frame.is_dense;
  // Stable, so points with equal timestamps keep their frame order.
  std::stable_sort(out.points.begin(), out.points.end(),
                   [](const PointXYZIRT& l, const PointXYZIRT& r) { return l.timestamp < r.timestamp; });
}

double cloud_mean_range(const pcl::PointCloud<pcl::PointXYZINormal>& scan) {
  if (scan.points.empty()) return 0.0;
  double sum = 0.0;
  for (const auto& p : scan.points) {
    sum += std::sqrt(static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y +
                     static_cast<double>(p.z) * p.z);
  }
  return sum / static_cast<double>(scan.points.size());
}
