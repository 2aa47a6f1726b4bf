// What the M2 and M4 source readers share: the state of one run's rotating-head
// recording (flags, paths, the run's queues, the IMU delay) and the two thread
// bodies that the run driver starts and joins. dataParserThread splits the
// recording and converts its LiDAR capture into frames inside the decoder;
// alg_get_src_data loads the IMU and motor files into the run's queues and then
// feeds the decoder's frames as scans into the scan queue.
//
// The models differ only in small steps, which they supply as hooks: how the
// recording is split, whether a missing motor file ends the source thread, how
// a decoder frame becomes a scan, and what ending without scans announces.
//
// The queues and buffer_mutex belong to the run object; the wrapper only holds
// pointers to them. Flags are single-writer atomics that other threads poll;
// each is published after the values it announces.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "platform_lidar_sdk/PointXYZIT.h"
#include "ql_fileworker_wembo/Qlslam_data_tool.h"
#include "wembo_refine/ImuSample.h"
#include "wembo_refine/MarkInfo.h"
#include "wembo_refine/point_types.h"
#include "wembo_refine_export.h"

class Preprocess;
class GetIMUDelayTime;

class WEMBO_REFINE_EXPORT Rotating_head_data_wrapper {
 public:
  using ScanCloud = pcl::PointCloud<pcl::PointXYZINormal>;
  using ScanQueue = std::deque<std::shared_ptr<ScanCloud>>;
  using ImuQueue = std::deque<std::shared_ptr<ImuSample>>;
  using MarkQueue = std::deque<MarkInfo>;
  using DecoderFrame = pcl::PointCloud<PointXYZIT>;

  // Frame feed limits: scans waiting in the run's queue, and empty converted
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

  // Sets flag_ext. The run joins the reader threads before it deletes a reader.
  virtual ~Rotating_head_data_wrapper();
  Rotating_head_data_wrapper(const Rotating_head_data_wrapper&) = delete;
  Rotating_head_data_wrapper& operator=(const Rotating_head_data_wrapper&) = delete;

  void set_shared_buffers(ScanQueue* lidar_buffer, std::deque<double>* scan_time_buffer, ImuQueue* imu_buffer,
                          MarkQueue* motor_buffer, std::mutex* buffer_mutex, double* last_lidar_time,
                          double* last_imu_time, const double* seconds_gap_from_src_begin);

  // Reads the task file: the project's temporary folder, the correction table
  // and the recording; sets imu_file_path, motor_file_path and project_temp_path.
  SourcePaths resolve_source_paths(const std::string& task_file_path);

  // Thread bodies; they never throw. A recording that cannot be split, a
  // missing IMU file or an IMU file of two samples or fewer set imu_failed so
  // that the run ends instead of waiting for scans.
  void dataParserThread();
  void alg_get_src_data();

  // Fills imu_buffer from the IMU text (time, orientation quaternion, gyro,
  // acceleration per record); held accelerations become ramps towards the next
  // held value. The caller holds buffer_mutex.
  void read_post_imu_data(const std::string& path, ImuQueue& imu_buffer);
  // Fills motor_buffer from the motor text (time, angle per record); fewer
  // than 2000 records mark the motor as not running. The caller holds buffer_mutex.
  void read_motor_data(const std::string& path, MarkQueue& motor_buffer);

  std::atomic<bool> flag_ext{false};
  ql::fileworker_wembo::Qlslam_data_tool qlslam_data_tool;
  std::atomic<std::uint64_t> imu_sample_count{0};
  std::string task_file_path;
  std::string project_temp_path;
  std::atomic<bool> pcap_converted{false};
  std::atomic<bool> status_ready{false};
  std::atomic<bool> flag_all_valid_pcd_has_load_finish{false};
  std::atomic<bool> source_thread_running{false};  // alg_get_src_data runs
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
  // model names the reader in log lines ("M2", "M4"); log_short_motor_count
  // also logs the motor record count of a motor that is not running.
  Rotating_head_data_wrapper(const char* model, bool log_short_motor_count);

  // The shared part of a reader's reset: flags cleared, paths and breaks
  // emptied, a fresh decoder and delay estimator, buffer pointers cleared.
  void reset_source_state();

  // The decoder's frame queue; tests feed frames of their own through these.
  virtual bool has_decoder_frame();
  virtual DecoderFrame take_decoder_frame();

  // Splits the recording into paths.project_temp_path; false (after logging
  // why) when there is nothing to decode.
  virtual bool split_recording(const SourcePaths& paths) = 0;
  // True when the source thread goes on without a motor file.
  virtual bool feeds_without_motor_file() const = 0;
  // Runs the model's frame feed once the IMU and motor records are loaded.
  virtual void feed_frames() = 0;
  // The source thread ends before its frame feed: no scan will come.
  virtual void end_without_scans();
  // The stop request: sets flag_ext (to flag) and, with flag set, waits at
  // most max until the frame feed has seen it and ended, so that the decoder
  // can be stopped under it. A feed that has ended, or a source thread that
  // does not run, costs no wait.
  void request_feed_exit(bool flag, std::chrono::milliseconds max);

  // Turns a decoder frame into time-ordered points (empty when the frame
  // gives none); it may mark the frame's points on the way.
  using FrameConversion = std::function<void(DecoderFrame& frame, pcl::PointCloud<PointXYZIRT>& converted)>;
  // The frame feed: decoder frames to scans until the capture is done and
  // drained, flag_ext is set or too many empty frames came. The first frame
  // (usually a partial turn) is dropped; while the scan queue holds
  // kMaxQueuedScans scans the feed waits.
  void run_frame_feed(std::mutex& buffer_mutex, ScanQueue& lidar_buffer, std::deque<double>& scan_time_buffer,
                      double& last_lidar_time, const FrameConversion& convert);

 private:
  void decode_split_capture(const SourcePaths& paths);
  void parser_thread_failed(const char* what);

  const char* model_;
  bool log_short_motor_count_;
};
