// The source reader of M4 recordings (owned by the run object, one per run).
//
// A near twin of M2_data_wrapper: a parser thread splits the recording (a
// device data file read through HtZephrin, or a .qlslam recording) and
// converts its LiDAR capture inside the decoder; a source thread loads the IMU
// and motor files into the run's queues and feeds the frames as scans. Every
// frame is carried into the motor base frame: the motor mount transform, then
// a rotation about the motor's y axis by the motor angle at the point's time.
//
// The wrapper also offers the plane and boundary check that gives the mapping
// loop a dense start cloud for an M4 run.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <pcl/ModelCoefficients.h>
#include <pcl/PointIndices.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "wembo_refine/ImuSample.h"
#include "wembo_refine/MarkInfo.h"
#include "wembo_refine/point_types.h"
#include "ql_fileworker_wembo/Qlslam_data_tool.h"
#include "wembo_refine_export.h"

class Preprocess;
class GetIMUDelayTime;
class HtZephrin;

// Carries a decoder frame into the motor base frame (see the class comment).
// The result is empty when the frame has no points or the motor records do
// not span the whole frame. The result's points are in time order.
WEMBO_REFINE_EXPORT pcl::PointCloud<PointXYZIRT> convert_frame_with_motor_angle(
    const pcl::PointCloud<PointXYZIT>& frame, std::deque<MarkInfo> motor_records,
    const Eigen::Matrix4d& motor_mount_transform);

class WEMBO_REFINE_EXPORT M4_data_wrapper {
 public:
  using ScanCloud = pcl::PointCloud<pcl::PointXYZINormal>;
  using ScanQueue = std::deque<std::shared_ptr<ScanCloud>>;
  using ImuQueue = std::deque<std::shared_ptr<ImuSample>>;
  using MarkQueue = std::deque<MarkInfo>;
  using DecoderFrame = pcl::PointCloud<PointXYZIT>;

  static constexpr std::size_t kMaxQueuedScans = 300;
  static constexpr int kMaxEmptyFrames = 500;
  // Queue positions of the scans the plane check uses: [first, end).
  static constexpr std::size_t kPlaneCheckFirstScan = 160;
  static constexpr std::size_t kPlaneCheckEndScan = 220;

  struct SourcePaths {
    std::string project_temp_path;  // ends with a separator
    std::string correction_path;    // empty when the task file names none
    std::string recording_folder;   // ends with "/" (empty for a bare name)
    std::string recording_name;     // without ".qlslam"
  };

  M4_data_wrapper();
  // Sets flag_ext, waits 500 ms, then closes and deletes device_data.
  virtual ~M4_data_wrapper();
  M4_data_wrapper(const M4_data_wrapper&) = delete;
  M4_data_wrapper& operator=(const M4_data_wrapper&) = delete;

  // As M2; then closes and deletes device_data. motor_mount_transform is kept.
  void reset();
  void set_shared_buffers(ScanQueue* lidar_buffer, std::deque<double>* scan_time_buffer, ImuQueue* imu_buffer,
                          MarkQueue* motor_buffer, std::mutex* buffer_mutex, double* last_lidar_time,
                          double* last_imu_time, const double* seconds_gap_from_src_begin,
                          const Eigen::Matrix4d& motor_mount_transform);
  // 1 when the recording opens as a device data file; otherwise the source
  // count of its .qlslam header.
  int prepare_source_data();
  SourcePaths resolve_source_paths(const std::string& task_file_path);
  // folder + name + ".qlslam" when it exists, else + ".qlxslam" when that
  // exists, else folder + name itself.
  static std::string resolve_recording(const SourcePaths& paths);

  // Thread bodies; they never throw. Whenever the source thread ends without
  // a frame feed (missing IMU or motor file, IMU data too short, nothing to
  // decode) it sets flag_all_valid_pcd_has_load_finish and no_scan_will_come,
  // so the run does not wait for scans.
  void dataParserThread();
  void alg_get_src_data();
  void exit_flag_to_sdk(bool flag);

  void read_post_imu_data(const std::string& path, ImuQueue& imu_buffer);
  void read_motor_data(const std::string& path, MarkQueue& motor_buffer);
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

  std::atomic<bool> flag_ext{false};
  ql::fileworker_wembo::Qlslam_data_tool qlslam_data_tool;
  std::atomic<std::uint64_t> imu_sample_count{0};
  std::string task_file_path;
  std::string project_temp_path;
  std::atomic<bool> pcap_converted{false};
  std::atomic<bool> status_ready{false};
  std::atomic<bool> flag_all_valid_pcd_has_load_finish{false};
  std::atomic<std::uint32_t> scan_lines{16};
  std::atomic<bool> imu_failed{false};
  std::uint32_t motor_version = 1;  // published by status_ready
  std::atomic<bool> motor_running{false};
  bool minusImuDelayTime = false;
  std::shared_ptr<Preprocess> preprocess;

  ScanQueue* lidar_buffer = nullptr;
  std::deque<double>* scan_time_buffer = nullptr;
  ImuQueue* imu_buffer = nullptr;
  MarkQueue* motor_buffer = nullptr;
  std::mutex* buffer_mutex = nullptr;
  double* last_lidar_time = nullptr;
  double* last_imu_time = nullptr;
  const double* seconds_gap_from_src_begin = nullptr;

  Eigen::Matrix4d motor_mount_transform = Eigen::Matrix4d::Identity();
  double imu_delay_time = 0.0;  // seconds
  std::shared_ptr<GetIMUDelayTime> imu_delay_estimator;
  std::vector<std::int32_t> imu_break_indices;
  std::string imu_file_path;
  std::string motor_file_path;
  // Set together with flag_all_valid_pcd_has_load_finish when the source
  // thread ends before its frame feed: no scan will come for this run.
  std::atomic<bool> no_scan_will_come{false};
  HtZephrin* device_data = nullptr;

 protected:
  virtual bool has_decoder_frame();
  virtual DecoderFrame take_decoder_frame();

 private:
  void end_without_scans();
  void release_device_data();
};
