/*
 * Turns a Livox frame into the common point type in one pass, keeping points that differ in
 * position from their predecessor and lie beyond the blind radius but within 50 units; the result
 * builds up in work_cloud and is then copied to the output.
 */
#include "wembo_refine/Preprocess.h"

#include <cmath>

void Preprocess::livox_handler(const std::shared_ptr<pcl::PointCloud<LivoxPointXYZIRT>>& in,
                               const std::shared_ptr<PointCloudXYZI>& out) {
  if (!in || !out)
    return;
  const std::size_t n = in->points.size();
  work_cloud.clear();
  corner_cloud.clear();
  work_cloud.reserve(n);
  corner_cloud.reserve(n);
  full_cloud.resize(n);
  const auto& pts = in->points;
  const double blind2 = blind * blind;
  // Starts at 1 because each point is compared with its predecessor; point 0 only supplies the
  // time base.
  for (std::size_t i = 1; i < n; ++i) {
    const LivoxPointXYZIRT& src = pts[i];
    if (static_cast<int>(src.line) >= scan_line)
      continue;
    PointType& p = full_cloud.points[i];
    p.x = src.x;
    p.y = src.y;
    p.z = src.z;
    p.intensity = src.intensity;
    p.normal_x = 0.0f;
    p.normal_y = 0.0f;
    p.normal_z = 0.0f;
    // A timestamp 5,000,000 above the first gives 5.0.
    p.curvature = static_cast<float>((src.timestamp - pts[0].timestamp) / 1000000.0);
    const float r2 = src.x * src.x + src.y * src.y + src.z * src.z;
    const LivoxPointXYZIRT& prev = pts[i - 1];
    const bool moved = std::abs(src.x - prev.x) > 1e-7 || std::abs(src.y - prev.y) > 1e-7 ||
                       std::abs(src.z - prev.z) > 1e-7;
    if (r2 <= 2500.0f && moved && r2 > blind2)
      work_cloud.push_back(p);
  }
  *out = work_cloud;
}
