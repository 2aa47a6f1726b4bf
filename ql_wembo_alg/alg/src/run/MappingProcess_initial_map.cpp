// Seeding the incremental voxel map before odometry starts.
#include <algorithm>

#include <spdlog/spdlog.h>

#include "frontend/Estimator.h"
#include "frontend/ImuProcess.h"
#include "run/MappingProcess.h"
#include "wembo_refine/Ivox.h"

namespace {

// Averaging 100 samples damps the noise of single readings in the gravity direction.
constexpr std::size_t kGravitySamples = 100;

// The run's voxel map; made from the profile when the preparation has not made one yet.
Ivox& run_ivox(Estimator& estimator, const ParamServer& params) {
  // Created on first use and then shared, so both seeding methods add to the same map.
  if (!estimator.ivox) estimator.ivox = std::make_shared<Ivox>(params.ivox_options);
  return *estimator.ivox;
}

}  // namespace

// Seeds the map from motor_init_cloud_down, turned so that the measured gravity matches the
// configured one. It changes nothing when too few IMU samples are queued, so it can be called
// again later.
void MappingProcess::build_initial_map_gravity_aligned() {
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    if (imu_queue.size() < kGravitySamples) {
      spdlog::info("gravity-aligned initial map needs {} IMU samples, {} queued", kGravitySamples, imu_queue.size());
      return;
    }
    // The samples are only read and stay in the queue for the odometry.
    for (std::size_t i = 0; i < kGravitySamples; ++i) {
      const ImuSample& s = *imu_queue[i];
      sum += Eigen::Vector3d(s.acc[0], s.acc[1], s.acc[2]);
    }
  }
  const Eigen::Vector3d mean_acc = sum / static_cast<double>(kGravitySamples);
  spdlog::info("mean_acc_1: {0:.4f} {1:.4f} {2:.4f}", mean_acc.x(), mean_acc.y(), mean_acc.z());

  // The IMU measures the reaction to gravity; its negation is the measured gravity.
  ImuProcess alignment;
  const std::vector<double>& g = params.filter_params.gravity;
  if (g.size() >= 3) {
    alignment.gravity = Eigen::Vector3d(g[0], g[1], g[2]);
  } else {
    spdlog::info("gravity holds {} values; the seed is not turned", g.size());
  }
  Eigen::Matrix3d r0 = Eigen::Matrix3d::Identity();
  alignment.gravity_alignment_rotation(-mean_acc, r0);

  const auto& body = *motor_init_cloud_down;
  pcl::PointCloud<pcl::PointXYZINormal> aligned;
  aligned.resize(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto& p = body.points[i];
    // The point goes from the LiDAR to the IMU frame first and is then levelled by r0; swapping
    // the two would leave the lever arm unturned. With no rotations and extrinsic_t = (0, 0, 0.1),
    // the point (1, 0, 0) becomes (1, 0, 0.1).
    const Eigen::Vector3d q = extrinsic_rot * Eigen::Vector3d(p.x, p.y, p.z) + extrinsic_t;
    const Eigen::Vector3d w = r0 * q;
    auto& out = aligned.points[i];
    out.x = static_cast<float>(w.x());
    out.y = static_cast<float>(w.y());
    out.z = static_cast<float>(w.z());
    out.intensity = p.intensity;
    out.normal_x = out.normal_y = out.normal_z = 0.0f;
    out.curvature = 0.0f;
  }
  *init_feats_world += aligned;

  // Points gather in init_feats_world over several calls until there are enough. The clamp matters
  // because -1 cast to an unsigned size would be a limit no cloud reaches.
  if (init_feats_world->size() >= static_cast<std::size_t>(std::max(params.init_map_size, 0))) {
    Estimator& estimator = estimator_instance();
    // The LiDAR origin sent through the same two steps as the points: the extrinsic rotation of a
    // zero vector vanishes, which leaves r0 times the offset.
    const Eigen::Vector3d sensor = r0 * extrinsic_t;
    pcl::PointXYZINormal viewpoint;
    viewpoint.x = static_cast<float>(sensor.x());
    viewpoint.y = static_cast<float>(sensor.y());
    viewpoint.z = static_cast<float>(sensor.z());
    run_ivox(estimator, params).add_points(init_feats_world->points, viewpoint);
    gravity_init_done_flag = true;
  }
  lidar_frame_info_stream << "\n";
}

// Seeds the map from the current scan at the filter's pose, on top of what init_feats_world
// already holds. It may take several scans: init_map_ready_flag is set only once enough points
// have been gathered, or at once for type 1 with a gravity-aligned seed.
void MappingProcess::build_initial_map() {
  Estimator& estimator = estimator_instance();
  const std::int32_t type = product_type.load();
  const auto& scan_body = *estimator.scan_body;
  auto& scan_world = *estimator.scan_world;

  // scan_point_count counts the points of scan_body; never read past it.
  const std::size_t body_count = std::min(static_cast<std::size_t>(std::max(scan_point_count, 0)), scan_body.size());
  std::size_t n = body_count;
  if (gravity_init_done_flag) {
    if (type == 1) {
      init_map_ready_flag = true;  // the gravity-aligned seed is the map
      return;
    }
    // Type 3 adds the plane cloud behind the scan points, but only once a gravity-aligned seed
    // exists.
    if (type == 3 && m4_plane_cloud) n += m4_plane_cloud->size();
  }

  // Sized for scan and plane points together, since both loops below write by index.
  scan_world.resize(n);
  for (std::size_t i = 0; i < body_count; ++i) estimator.body_point_to_world(scan_body.points[i], scan_world.points[i]);
  if (type == 3 && n > body_count) {
    for (std::size_t i = body_count; i < n; ++i)
      estimator.body_point_to_world(m4_plane_cloud->points[i - body_count], scan_world.points[i]);
  }
  *init_feats_world += scan_world;

  if (init_feats_world->size() >= static_cast<std::size_t>(std::max(params.init_map_size, 0))) {
    // The cloud now holds the seed, the plane points and the scan, which can cover the same
    // surfaces, so it is thinned before it enters the map.
    if (type == 3 && gravity_init_done_flag) {
      pcl::PointCloud<pcl::PointXYZINormal> thinned;
      voxel_filter_b.setInputCloud(init_feats_world);
      voxel_filter_b.filter(thinned);
      *init_feats_world = thinned;
    }
    // A default PCL point lies at zero, which is the LiDAR's own origin in its body frame.
    pcl::PointXYZINormal origin;
    pcl::PointXYZINormal viewpoint;
    estimator.body_point_to_world(origin, viewpoint);  // the LiDAR's world position
    run_ivox(estimator, params).add_points(init_feats_world->points, viewpoint);
    init_map_ready_flag = true;
    gravity_init_done_flag = true;
  }
  lidar_frame_info_stream << "\n";
}
