// The source reader of K7 recordings (owned by the run object, one per run):
// reads the Livox Mid-360 packet capture split out of the recording, assembles
// scans from its point packets, turns its IMU packets into IMU samples and the
// IMU text file, and hands both to the run's sensor queues.
#pragma once

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wembo_refine/ImuSample.h"
#include "wembo_refine_export.h"

class Preprocess;

class WEMBO_REFINE_EXPORT K7_data_wrapper {
 public:
  using ScanCloudPtr = pcl::PointCloud<pcl::PointXYZINormal>::Ptr;

  // Scans per frame: a frame is completed once it holds this many points
  // (209 full point packets give 20064 points).
  static constexpr std::uint32_t kFramePoints = 20000;
  // Stored bytes of one point packet in the capture file (record header,
  // Ethernet, IPv4, UDP, Livox header, 96 point records) and of the file header.
  static constexpr std::uint64_t kStoredPointPacketBytes = 1438;
  static constexpr std::uint64_t kCaptureFileHeaderBytes = 24;
  // Consecutive scan start times further apart than this end the reading.
  static constexpr double kMaxScanJumpS = 10.0;
  // The reader waits while more scans than this are queued.
  static constexpr std::size_t kMaxQueuedScans = 20;

  K7_data_wrapper() = default;
  virtual ~K7_data_wrapper() = default;
  K7_data_wrapper(const K7_data_wrapper&) = delete;
  K7_data_wrapper& operator=(const K7_data_wrapper&) = delete;

  // Reads lidar_pcap_path to its end, to a stop request or to a jump of more
  // than 10 s between scan start times; writes imu_data_path; queues scans,
  // their start times and IMU samples under buffer_mutex; deletes the capture
  // at the end. Sets finished on every way out (also for a missing capture or
  // one that is no packet capture). Never throws.
  void read_pcap_lidar_data(std::deque<ScanCloudPtr>& lidar_buffer, std::deque<double>& scan_time_buffer,
                            std::deque<std::shared_ptr<ImuSample>>& imu_buffer, std::mutex& buffer_mutex,
                            std::atomic<std::int32_t>& progress_percent, double& last_lidar_time,
                            double& last_imu_time);
  // Asks the reader to stop before its next packet; also ends its wait for
  // room in the scan queue.
  void stop();

  std::string post_data_dir;           // the run's temporary folder; ends with a separator
  std::string lidar_pcap_path;         // post_data_dir + "post_data.lidar.pcap"
  std::string imu_data_path;           // post_data_dir + "post_data.imudata.txt"; written by the reader
  std::uint64_t lidar_byte_count = 0;  // size of the capture file in bytes
  std::shared_ptr<Preprocess> preprocess;
  std::atomic<bool> finished{false};        // reading has ended, whatever the reason
  std::atomic<bool> stop_requested{false};  // tested before every packet
  bool has_imu_calib_flag = false;          // imu_calib_rotation holds the nine values
  std::vector<double> imu_calib_rotation;   // IMU calibration rotation, row by row
};
