// The source reader of M2 recordings (owned by the run object, one per run).
//
// Two thread bodies, started and joined by the run driver: dataParserThread
// splits the recording and converts its LiDAR capture into frames inside the
// decoder; alg_get_src_data loads the IMU and motor files into the run's
// queues and then feeds the decoder's frames as scans into the scan queue.
// The queues and buffer_mutex belong to the run object; the wrapper only
// holds pointers to them. Flags are single-writer atomics that other threads
// poll; each is published after the values it announces.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "wembo_refine/ImuSample.h"
#include "wembo_refine/MarkInfo.h"
#include "ql_fileworker_wembo/Qlslam_data_tool.h"
#include "wembo_refine_export.h"

class Preprocess;
class GetIMUDelayTime;

class WEMBO_REFINE_EXPORT M2_data_wrapper {
 public:
  using ScanCloud = pcl::PointCloud<pcl::PointXYZINormal>;
  using ScanQueue = std::deque<std::shared_ptr<ScanCloud>>;
  using ImuQueue = std::deque<std::shared_ptr<ImuSample>>;
  using MarkQueue = std::deque<MarkInfo>;
  using DecoderFrame = pcl::PointCloud<PointXYZIT>;

  // Frame feed limits: scans waiting in the run's queue, and empty decoder
  // frames after which the feed gives up.
  static constexpr std::size_t kMaxQueuedScans = 300;
  static constexpr int kMaxEmptyFrames = 500;

  // What resolve_source_paths finds in the task file.
  struct SourcePaths {
    std::string project_temp_path;  // ends with a separator
    std::string correction_path;    // empty when the task file names none
    std::string recording_folder;   // ends with "/" (empty for a bare name)
    std::string recording_name;     // without ".qlslam"
  };

  M2_data_wrapper();
  // Sets flag_ext. The run joins the reader threads before it deletes the wrapper.
  virtual ~M2_data_wrapper();
  M2_data_wrapper(const M2_data_wrapper&) = delete;
  M2_data_wrapper& operator=(const M2_data_wrapper&) = delete;

  // Back to the state before a run: flags cleared, paths and breaks emptied,
  // a fresh decoder and delay estimator, buffer pointers cleared.
  void reset();
  void set_shared_buffers(ScanQueue* lidar_buffer, std::deque<double>* scan_time_buffer, ImuQueue* imu_buffer,
                          MarkQueue* motor_buffer, std::mutex* buffer_mutex, double* last_lidar_time,
                          double* last_imu_time, const double* seconds_gap_from_src_begin);
  // Resolves the paths and returns the recording's source count (0 when the
  // recording does not open; above 100 for data that are not M2 data).
  int check_source_data();

  // Thread bodies; they never throw. A recording that cannot be split, a
  // missing IMU file or an IMU file of two samples or fewer set imu_failed so
  // that the run ends instead of waiting for scans.
  void dataParserThread();
  void alg_get_src_data();
  // Stop request of the mapping loop: sets flag_ext, waits 500 ms for the
  // feed to notice, then stops the decoder's conversion.
  void exit_flag_to_sdk(bool flag);

  SourcePaths resolve_source_paths(const std::string& task_file_path);

  // Fills imu_buffer from the IMU file (caller holds buffer_mutex; the file opens).
  void read_post_imu_data(const std::string& path, ImuQueue& imu_buffer);
  // Fills motor_buffer from the motor file (caller holds buffer_mutex; the file opens).
  void read_motor_data(const std::string& path, MarkQueue& motor_buffer);
  // The frame feed: decoder frames to scans until the capture is done and
  // drained, flag_ext is set or too many empty frames came.
  void read_lidar_data(std::mutex& buffer_mutex, ScanQueue& lidar_buffer, std::deque<double>& scan_time_buffer,
                       double& last_lidar_time);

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

  double imu_delay_time = 0.0;  // seconds
  std::shared_ptr<GetIMUDelayTime> imu_delay_estimator;
  std::vector<std::int32_t> imu_break_indices;
  std::string imu_file_path;
  std::string motor_file_path;

 protected:
  // The decoder's frame queue; tests feed frames of their own through these.
  virtual bool has_decoder_frame();
  virtual DecoderFrame take_decoder_frame();

 private:
  // Ends the source thread early: no more scans will come.
  void finish_feed();
};
