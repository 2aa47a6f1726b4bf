#pragma once
// The GNSS/RTK aligner of one SLAM run: reads the RTK position file of the
// recording, filters its fixes, finds the transform and the time offset
// between the GNSS track and the SLAM trajectory, and looks fixes up by time.
// Used by the mapping thread only; no locks.
#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/StdVector>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "wembo_refine/MarkInfo.h"
#include "wembo_refine_export.h"

// One GNSS fix. The three float slots after the position hold the position
// variances of a buffered fix (square metres); in a record produced by
// GnssProcess::interpolate_gps they hold the velocity instead (metres per
// second, towards the next fix), which is what the run's GNSS consumers read.
struct GpsData {
  double time = 0.0;  // seconds, LiDAR clock, without gps_time_offset
  float x = 0.0f;     // east, metres relative to gps_origin
  float y = 0.0f;     // north
  float z = 0.0f;     // up
  float cov_x = 0.0f;
  float cov_y = 0.0f;
  float cov_z = 0.0f;
  std::int32_t segment = 0;  // continuous stretch the fix belongs to
  std::uint8_t valid = 0;

  float vel_x() const { return cov_x; }
  float vel_y() const { return cov_y; }
  float vel_z() const { return cov_z; }
  void set_velocity(float vx, float vy, float vz) {
    cov_x = vx;
    cov_y = vy;
    cov_z = vz;
  }
};

// The name used by the odometry loop for the same record.
using GnssRecord = GpsData;

class WEMBO_REFINE_EXPORT GnssProcess {
 public:
  using PoseList = std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>>;

  // A pose/fix pair of the alignment.
  struct PairPoint {
    Eigen::Vector3f slam_antenna_point = Eigen::Vector3f::Zero();
    Eigen::Vector3f gps_point = Eigen::Vector3f::Zero();
    std::int32_t index = -1;  // into the run's LiDAR poses; -1 = not set
  };

  GnssProcess();
  virtual ~GnssProcess();

  // Back to the state before the first alignment; mode_cur, lidar_base_time
  // and the copied settings stay.
  void reset();
  // Motor-angle samples of an M2 run (consumed).
  void set_time_records(std::deque<MarkInfo> records);
  void set_product_type(std::int32_t product_type);

  // Stores the settings, reads data_path + "post_data.rtk.txt" and filters
  // the fixes. No usable fix sets gps_initialization_flag to -1.
  void prepare_gps_buffer(double lidar_base_time, const std::string& data_path,
                          const Eigen::Vector3d& extrinsic_t, const Eigen::Matrix3d& extrinsic_r,
                          const Eigen::Vector3d& gpsAntennaPos, bool gpsOptInterpolationFlag,
                          bool gps_data_error_process_flag, bool gps_front_removal_flag,
                          float gpgst_percentage1, float gpgst_percentage2, float gpgst_bound1,
                          float gpgst_bound2);
  // Appends the status-4 fixes of the RTK file and applies the GPGST filter
  // when the file carries standard deviations. True when the buffer is not empty.
  bool read_gps_data();
  // Segment filter: marks fixes near position jumps and short stretches invalid.
  void gps_data_error_process();
  std::deque<GpsData> copy_gps_buffer() const;

  // Ties the GNSS track to the SLAM trajectory once the newest pose is 10 m
  // or more from the origin: flag 2 with enu_slam_trans and gps_time_offset
  // on success, flag 1 on failure. poses_time is relative to lidar_base_time.
  void init_rtk_alignment(const PoseList& lidar_poses, const std::vector<double>& poses_time);

  // GNSS position at time T (LiDAR clock). Interpolates between the two
  // bracketing fixes when interpolate and gpsOptInterpolationFlag are set,
  // else takes the first fix not earlier than T - 0.05 s. Queries must not
  // go back in time between resets.
  bool interpolate_gps(double T, GpsData& result, bool check_valid, bool interpolate);
  // Motor sample within 5 ms of T.
  bool find_record_at_time(double T, MarkInfo& result);
  // Position of the body origin in the SLAM frame for which the antenna is
  // at the fix, given the body orientation.
  bool transform_gps_to_slam(const Eigen::Quaterniond& body_orientation, const GpsData& fix,
                             GpsData& result);

  std::int32_t gps_initialization_flag = 0;  // 0 untried, 2 aligned, 1 failed, -1 no usable fix
  Eigen::Matrix4d enu_slam_trans = Eigen::Matrix4d::Identity();
  Eigen::Vector3d gps_origin = Eigen::Vector3d::Zero();  // raw coordinates of the first fix
  float gps_time_offset = 0.0f;                          // seconds added to fix times
  PairPoint pair1;
  PairPoint pair2;
  std::int32_t mode_cur = 0;  // 0 K7, 1 M2, 2 K9, 3 M4
  double lidar_base_time = 0.0;
  std::string data_path;  // file names are appended directly
  Eigen::Vector3d extrinsic_t = Eigen::Vector3d::Zero();
  Eigen::Matrix3d extrinsic_r = Eigen::Matrix3d::Identity();
  Eigen::Vector3d gpsAntennaPos = Eigen::Vector3d::Zero();  // LiDAR frame, motor angle 0
  bool gpsOptInterpolationFlag = false;
  bool gps_data_error_process_flag = false;
  bool gps_front_removal_flag = false;
  float gpgst_percentage1 = 0.7f;
  float gpgst_percentage2 = 0.4f;
  float gpgst_bound1 = 0.0016f;
  float gpgst_bound2 = 0.0064f;
  std::deque<GpsData> gps_buffer;
  std::deque<MarkInfo> motor_data;
  std::int32_t gps_index = 0;
  std::int32_t motor_index = 0;

 private:
  void gpgst_filter();
  void front_removal();
  // Antenna position of a LiDAR pose for a motor angle in degrees.
  Eigen::Vector3d antenna_point(const Eigen::Matrix4d& pose, double motor_angle_deg) const;
  void fail_alignment(double last_pose_time);
};
