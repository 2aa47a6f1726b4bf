#include "Estimator.h"

#include <spdlog/spdlog.h>

Estimator::Estimator() = default;

Estimator::~Estimator() = default;

Estimator& estimator_instance() {
  // Deliberately leaked: filter callbacks may still reach it while the process
  // shuts down.
  static Estimator* instance = new Estimator();
  return *instance;
}

void Estimator::prepare_scan_lists() {
  if (scan_body->size() > kMaxScanPoints) {
    // The per-point flags hold kMaxScanPoints entries; later points are dropped
    // rather than written past them.
    spdlog::info("scan of {} points truncated to {} points", scan_body->size(), kMaxScanPoints);
    scan_body->points.resize(kMaxScanPoints);
    scan_body->width = static_cast<uint32_t>(kMaxScanPoints);
    scan_body->height = 1;
  }
  const std::size_t n = scan_body->size();
  plane_list->resize(n);
  scan_world->resize(n);
  nearest_points.resize(n);
  body_point_skews.clear();
  body_point_skews.resize(n);
  body_points.clear();
  body_points.resize(n);

  Eigen::Matrix3d r = lidar_R_wrt_imu;
  Eigen::Vector3d t = lidar_T_wrt_imu;
  if (extrinsic_est_en) {
    r = use_imu_as_input ? normalized_rotation(kf_input.x_.ext_rot) : normalized_rotation(kf_output.x_.ext_rot);
    t = use_imu_as_input ? kf_input.x_.ext_pos : kf_output.x_.ext_pos;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const ScanPoint& p = scan_body->points[i];
    body_points[i] = Eigen::Vector3d(p.x, p.y, p.z);
    body_point_skews[i] = skew_symmetric3(r * body_points[i] + t);
  }
}
