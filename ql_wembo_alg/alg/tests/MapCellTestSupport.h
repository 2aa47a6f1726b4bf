#pragma once
// Helpers of the map-cell and cloud-file tests: distinct cells that say which
// number they were made for, and a field-by-field comparison.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

namespace mapcell_test {

using Cell = pcl::PointCloud<pcl::PointXYZINormal>;

// Cell n: (n mod 7) + 1 points whose fields encode n and the point index,
// a header and sensor pose of its own.
inline Cell make_cell(std::uint64_t n) {
  Cell c;
  const std::size_t count = n % 7 + 1;
  for (std::size_t k = 0; k < count; ++k) {
    pcl::PointXYZINormal p;
    p.x = static_cast<float>(n) + 0.25f * k;
    p.y = -static_cast<float>(k);
    p.z = 0.5f * static_cast<float>(n % 13);
    p.normal_x = 0.125f * k;
    p.normal_y = 1.0f;
    p.normal_z = -2.0f;
    p.intensity = static_cast<float>(n % 256);
    p.curvature = 10.0f * k;
    c.push_back(p);
  }
  c.header.seq = static_cast<std::uint32_t>(n);
  c.header.stamp = 1700000000000000ull + n;
  c.header.frame_id = "cell" + std::to_string(n);
  c.is_dense = (n % 2) == 0;
  c.sensor_origin_ = Eigen::Vector4f(static_cast<float>(n), 1.0f, 2.0f, 0.0f);
  c.sensor_orientation_ = Eigen::Quaternionf(0.5f, 0.5f, -0.5f, static_cast<float>(n % 3) * 0.5f);
  return c;
}

// Empty text when equal, else the first difference.
template <typename PointT, typename Compare>
std::string differs(const pcl::PointCloud<PointT>& a, const pcl::PointCloud<PointT>& b, Compare same_point) {
  if (a.header.seq != b.header.seq || a.header.stamp != b.header.stamp || a.header.frame_id != b.header.frame_id)
    return "header";
  if (a.width != b.width || a.height != b.height || a.is_dense != b.is_dense)
    return "shape";
  if (a.sensor_origin_ != b.sensor_origin_ || a.sensor_orientation_.coeffs() != b.sensor_orientation_.coeffs())
    return "sensor pose";
  if (a.size() != b.size())
    return "count " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_point(a[i], b[i]))
      return "point " + std::to_string(i);
  return "";
}

inline std::string differs(const Cell& a, const Cell& b) {
  return differs(a, b, [](const pcl::PointXYZINormal& p, const pcl::PointXYZINormal& q) {
    return p.x == q.x && p.y == q.y && p.z == q.z && p.normal_x == q.normal_x && p.normal_y == q.normal_y &&
           p.normal_z == q.normal_z && p.intensity == q.intensity && p.curvature == q.curvature;
  });
}

}  // namespace mapcell_test
