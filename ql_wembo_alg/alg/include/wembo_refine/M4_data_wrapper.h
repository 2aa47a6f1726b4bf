// The source reader of M4 recordings (owned by the run object, one per run).
//
// The thread bodies, the run's queues and the flags come from
// Rotating_head_data_wrapper. The M4 reader splits its recording (a device
// data file read through HtZephrin, or a .qlslam recording), ends its source
// thread without a motor file, and carries every frame into the motor base
// frame: the motor mount transform, then a rotation about the motor's y axis
// by the motor angle at the point's time.
//
// The wrapper also offers the plane and boundary check that gives the mapping
// loop a dense start cloud for an M4 run.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include <Eigen/Core>
#include <pcl/ModelCoefficients.h>
#include <pcl/PointIndices.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "wembo_refine/MarkInfo.h"
#include "wembo_refine/Rotating_head_data_wrapper.h"
#include "wembo_refine/point_types.h"
#include "wembo_refine_export.h"

class HtZephrin;

// Carries a decoder frame into the motor base frame (see the class comment).
// The result is empty when the frame has no points or the motor records do
// not span the whole frame. The result's points are in time order.
WEMBO_REFINE_EXPORT pcl::PointCloud<PointXYZIRT> convert_frame_with_motor_angle(
    const pcl::PointCloud<PointXYZIT>& frame, std::deque<MarkInfo> motor_records,
    const Eigen::Matrix4d& motor_mount_transform);

class WEMBO_REFINE_EXPORT M4_data_wrapper : public Rotating_head_data_wrapper {
 public:
  // Queue positions of the scans the plane check uses: [first, end).
  static constexpr std::size_t kPlaneCheckFirstScan = 160;
  static constexpr std::size_t kPlaneCheckEndScan = 220;

  M4_data_wrapper();
  // Sets flag_ext, waits 500 ms, then closes and deletes device_data.
  ~M4_data_wrapper() override;

  // As M2; then closes and deletes device_data. motor_mount_transform is kept.
  void reset();
  void set_shared_buffers(ScanQueue* lidar_buffer, std::deque<double>* scan_time_buffer, ImuQueue* imu_buffer,
                          MarkQueue* motor_buffer, std::mutex* buffer_mutex, double* last_lidar_time,
                          double* last_imu_time, const double* seconds_gap_from_src_begin,
                          const Eigen::Matrix4d& motor_mount_transform);
  // 1 when the recording opens as a device data file; otherwise the source
  // count of its .qlslam header.
  int prepare_source_data();
  // folder + name + ".qlslam" when it exists, else + ".qlxslam" when that
  // exists, else folder + name itself.
  static std::string resolve_recording(const SourcePaths& paths);

  // Whenever the source thread ends without a frame feed (missing IMU or
  // motor file, IMU data too short, nothing to decode) it sets
  // flag_all_valid_pcd_has_load_finish and no_scan_will_come, so the run does
  // not wait for scans.
  void exit_flag_to_sdk(bool flag);

  void read_lidar_data(std::mutex& buffer_mutex, ScanQueue& lidar_buffer, std::deque<double>& scan_time_buffer,
                       double& last_lidar_time, const MarkQueue& motor_records);

  // Dense start cloud from the scans at queue positions 160..219, each turned
  // by the roll/pitch correction that best flattens the two dominant planes
  // and cut to 30 m. The queue must hold at least 220 scans. Returns true.
  bool check_plane_boundary(ScanCloud* result);
  static pcl::PointIndices segment_plane(const ScanCloud::ConstPtr& cloud, pcl::ModelCoefficients& coefficients);
  static ScanCloud::Ptr extract_boundary_points(const ScanCloud::ConstPtr& cloud);
  static double plane_distance_spread(const ScanCloud& points, const pcl::ModelCoefficients& coefficients,
                                      const Eigen::Matrix4f& correction);

  Eigen::Matrix4d motor_mount_transform = Eigen::Matrix4d::Identity();
  // Set together with flag_all_valid_pcd_has_load_finish when the source
  // thread ends before its frame feed: no scan will come for this run.
  std::atomic<bool> no_scan_will_come{false};
  HtZephrin* device_data = nullptr;

 protected:
  bool split_recording(const SourcePaths& paths) override;
  bool feeds_without_motor_file() const override { return false; }
  void feed_frames() override;
  void end_without_scans() override;

 private:
  void open_device_data(const SourcePaths& paths);
  void release_device_data();
};
