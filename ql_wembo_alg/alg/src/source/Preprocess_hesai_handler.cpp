// The Hesai frame handler of the scan pre-processor (M2 and M4 frame feeds).
#include <cmath>
#include <vector>

#include "wembo_refine/Preprocess.h"

void Preprocess::hesai_handler(const std::shared_ptr<pcl::PointCloud<PointXYZIRT>>& in,
                               const std::shared_ptr<PointCloudXYZI>& out, std::uint32_t ring_count) {
  work_cloud.clear();
  if (!in || in->points.empty()) return;

  const auto& points = in->points;
  work_cloud.reserve(points.size());

  std::vector<bool> ring_first_seen(ring_count, false);
  std::vector<double> ring_first_yaw_deg(ring_count, 0.0);
  std::vector<float> ring_last_offset_ms(ring_count, 0.0f);

  given_offset_time = points.back().timestamp > 0;
  // A ring turns 360 degrees per scan: scan_rate * 360 / 1000 degrees per ms,
  // with the device's own 0.361 factor.
  const double omega_deg_per_ms = scan_rate * 0.361;
  const double first_time_s = points.front().timestamp;
  const double blind_sq = blind * blind;

  for (const auto& p : points) {
    // A ring number outside the ring count has no per-ring state: drop it.
    if (p.ring >= ring_count) continue;

    PointType q;
    q.x = p.x;
    q.y = p.y;
    q.z = p.z;
    q.intensity = p.intensity;
    q.normal_x = static_cast<float>(p.ring);
    q.normal_y = 0.0f;
    q.normal_z = 0.0f;
    q.curvature = static_cast<float>((p.timestamp - first_time_s) * 1000.0);

    if (!given_offset_time) {
      const double yaw_deg = std::atan2(static_cast<double>(p.y), static_cast<double>(p.x)) * 57.2957;
      if (!ring_first_seen[p.ring]) {
        // The first point of a ring only fixes its start yaw.
        ring_first_seen[p.ring] = true;
        ring_first_yaw_deg[p.ring] = yaw_deg;
        ring_last_offset_ms[p.ring] = 0.0f;
        continue;
      }
      const double first_yaw = ring_first_yaw_deg[p.ring];
      float offset_ms = static_cast<float>(yaw_deg <= first_yaw ? (first_yaw - yaw_deg) / omega_deg_per_ms
                                                                : (first_yaw - yaw_deg + 360.0) / omega_deg_per_ms);
      if (offset_ms < ring_last_offset_ms[p.ring]) offset_ms += static_cast<float>(360.0 / omega_deg_per_ms);
      ring_last_offset_ms[p.ring] = offset_ms;
      q.curvature = offset_ms;
    }

    const double range_sq = static_cast<double>(q.x) * q.x + static_cast<double>(q.y) * q.y +
                            static_cast<double>(q.z) * q.z;
    if (range_sq > blind_sq) work_cloud.push_back(q);
  }

  if (out) *out = work_cloud;
}
