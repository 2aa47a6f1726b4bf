#pragma once
// The run's LiDAR scan pre-processor: its settings (filled from the profile's
// preprocess section) and the work buffers its frame handlers reuse.
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "wembo_refine/LivoxPointXYZIRT.h"
#include "wembo_refine/point_types.h"
#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT Preprocess {
 public:
  using PointType = pcl::PointXYZINormal;
  using PointCloudXYZI = pcl::PointCloud<PointType>;

  // Last point kept on one ring by the per-ring spacing test.
  struct RingLastPoint {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float intensity = 0.0f;
    std::uint16_t ring = 0;
  };

  static constexpr int kMaxLines = 128;

  Preprocess();
  virtual ~Preprocess();

  // Turns a time-sorted Hesai frame into a scan: curvature = point time in
  // ms from the first point (or a yaw-based offset when the frame carries no
  // times), normal_x = ring. Points within blind and rings >= ring_count are
  // dropped. An empty input leaves out untouched.
  void hesai_handler(const std::shared_ptr<pcl::PointCloud<PointXYZIRT>>& in,
                     const std::shared_ptr<PointCloudXYZI>& out, std::uint32_t ring_count);

  // Turns a raw K7 frame into a scan: frame point 0 gives the time origin
  // (curvature = ms from it) and is never kept; points on lines >= scan_line,
  // beyond 50 m, within blind, or identical to the frame point before them
  // are dropped. Normals are 0; marked grazing points keep intensity -1.
  void livox_handler(const std::shared_ptr<pcl::PointCloud<LivoxPointXYZIRT>>& in,
                     const std::shared_ptr<PointCloudXYZI>& out);

  // Per-ring spacing test: true when the point lies at least sqrt(threshold)
  // from the last point kept on its ring (threshold is a squared distance in
  // m^2); a passing point becomes that ring's last point. The ring is
  // normal_x truncated; a point without a ring in 0..kMaxLines-1 fails and
  // leaves the table as it is.
  bool ring_spacing_test(const PointType& point, double threshold);

  int lidar_type = 1;
  int point_filter_num = 1;
  int scan_line = 16;
  int scan_rate = 10;  // scans per second
  int timestamp_unit = 0;
  double blind = 0.01;  // metres: nearer points are dropped
  bool given_offset_time = false;

  // Work clouds: the whole frame, the corner points, and the surface points,
  // which also receive each processed frame.
  PointCloudXYZI full_cloud;
  PointCloudXYZI corner_cloud;
  PointCloudXYZI work_cloud;
  std::vector<PointCloudXYZI> line_clouds;  // one per scan line
  std::array<RingLastPoint, kMaxLines> ring_last_points{};
};
