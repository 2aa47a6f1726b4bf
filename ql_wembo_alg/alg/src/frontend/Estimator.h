// The front end's filter object: the two odometry filters, the per-scan work
// set, the latest sensor inputs that the output filter's measurement models
// read and the filter settings copied from the run parameters. One instance
// serves the process (estimator_instance()); the filter callbacks, which are
// free functions, forward to it. Everything here is used by the mapping thread
// only, without locks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "frontend/Alg_opt_part.h"
#include "frontend/IKFoM/EsekfFilter.h"
#include "frontend/IKFoM/IKFoM_toolkit.h"
#include "frontend/ImuProcess.h"
#include "frontend/filter_process_models.h"
#include "wembo_refine/GnssProcess.h"
#include "wembo_refine/ImuSample.h"
#include "wembo_refine/Ivox.h"
#include "wembo_refine/ParamServer.h"
#include "wembo_refine_export.h"

class Preprocess;

using ScanPoint = pcl::PointXYZINormal;
using ScanCloud = pcl::PointCloud<ScanPoint>;

// The filter settings (FilterParams) and the front-end switches are the run
// parameters' own records, copied whole by init_from_params; their fields are
// the Estimator's fields.
class WEMBO_REFINE_EXPORT Estimator : public FilterParams, public FrontEndSwitches {
 public:
  Estimator();
  virtual ~Estimator();

  // Usable LiDAR residuals of the current scan, summed over the LiDAR models.
  int32_t effect_count = 0;

  // Points rejected by the output filter's LiDAR models in the current scan:
  // [0] too few neighbours, [1] unused by these models, [2] and [3] by model
  // (standard: acceptance test, plane fit; weighted/indoor: unusable patch,
  // acceptance test).
  std::array<int32_t, 4> rejection_counts{};

  int32_t product_type = 1;  // 0 K7, 1 M2, 3 M4
  Alg_opt_part opt_part;

  Eigen::Vector3d imu_meas_gyro = Eigen::Vector3d::Zero();  // rad/s
  Eigen::Vector3d imu_meas_acc = Eigen::Vector3d::Zero();   // unit of the IMU
  Eigen::Vector3d gnss_meas_pos = Eigen::Vector3d::Zero();  // GNSS position of the current update
  Eigen::Vector3d lidar_T_wrt_imu = Eigen::Vector3d::Zero();
  Eigen::Matrix3d lidar_R_wrt_imu = Eigen::Matrix3d::Identity();
  Eigen::Quaterniond imu_meas_quat = Eigen::Quaterniond(0.0, 0.0, 0.0, 0.0);  // device attitude, x y z w

  // Filters and the states prepared for them.
  InputFilter kf_input;
  OutputFilter kf_output;
  InputFilter kf_input_backup;
  OutputFilter kf_output_backup;
  InputState state_in_init;
  OutputState state_out_init;
  ImuInput imu_input;  // input of kf_input's process model
  InputMatrix Q_input = InputMatrix::Zero();
  OutputMatrix Q_output = OutputMatrix::Zero();

  // Per-scan work set, indexed by a point's position in scan_body. A scan holds
  // at most kMaxScanPoints points (the size of point_matched).
  static constexpr std::size_t kMaxScanPoints = 100000;
  ScanCloud::Ptr scan_body{new ScanCloud};   // down-sampled scan, LiDAR frame
  ScanCloud::Ptr scan_world{new ScanCloud};  // the same points, world frame
  ScanCloud::Ptr plane_list{new ScanCloud};  // per group point: normal in x y z, offset in intensity
  std::vector<bool> point_matched = std::vector<bool>(kMaxScanPoints, false);
  std::vector<IvoxPointVector> nearest_points;
  std::vector<Eigen::Vector3d> body_points;
  std::vector<Eigen::Matrix3d, Eigen::aligned_allocator<Eigen::Matrix3d>> body_point_skews;  // [p_I]x
  // Point groups of equal time offset: the current group is points
  // point_index + 1 .. point_index + time_groups[group_index].
  std::vector<int> time_groups;
  int group_index = 0;
  int point_index = -1;
  std::shared_ptr<Ivox> ivox;  // local map

  std::shared_ptr<ImuProcess> imu_process;  // IMU stage, new for every run
  std::shared_ptr<Preprocess> preprocess;   // the run's scan pre-processor

  // Copies the run's settings: product type, filter settings, matcher
  // settings, the fixed LiDAR-to-IMU extrinsic and the range bands.
  void init_from_params(int32_t product_type, ParamServer params);
  // Installs the filters' callbacks by product type and flags, registers their
  // state components, sets their initial covariances and the process noises.
  void set_up_filters();
  // Prepares the initial filter states: mode 0 from the IMU stage's mean
  // acceleration (handed to both filters), mode 1 from gravity_init (prepared
  // states only, while no scan has passed the IMU stage); other modes do nothing.
  void init_filter_states(int mode);
  // Moves the active filter onto the pose's position and rotation; everything
  // else of its state and its covariance stays.
  void reset_pose(const Eigen::Matrix4d& pose);
  // Runs the IMU stage on meas; true when out then holds at least 200 points.
  // When the stage's averaging ends, the IMU noise follows the recording's
  // sample rate (scale_imu_noise_to_rate).
  bool run_imu_stage(SyncedMeasurement& meas, const ScanCloud::Ptr& out);
  // The profile's IMU noise values are per sample of an IMU sampling every
  // imu_time_inte seconds: the process noise a covariance step adds grows
  // with the square of the step, and each IMU sample is one measurement. A
  // recording whose IMU samples at another rate would thus get another noise
  // per second, more at a lower rate and less at a higher one. When the
  // covariance steps at the IMU's samples, the process noise, and with the
  // IMU as measurement its noise, are scaled by the recording's rate over
  // the profile's, which keeps both per second as the profile states them.
  // Returns the scale now applied (1 when the rates agree).
  double scale_imu_noise_to_rate(double rate_hz);
  double imu_noise_scale = 1.0;  // applied to the profile's IMU noise values
  // The front end's share of a new run: fresh work clouds and lists, counters
  // zeroed, a new IMU stage, the fixed extrinsic back to identity.
  void reset_front_end();

  // Sizes the work set to scan_body and precomputes body points and their skew
  // matrices in the IMU frame. A scan beyond kMaxScanPoints is truncated.
  void prepare_scan_lists();
  // LiDAR frame to world frame with the active filter's state; writes x, y, z
  // and intensity of world only.
  void body_point_to_world(const ScanPoint& body, ScanPoint& world) const;

  // LiDAR point-to-plane rows of the current point group for kf_output.
  void lidar_standard_residuals(const OutputState& s, FilterMeasurement& meas);
  void lidar_weighted_residuals(const OutputState& s, FilterMeasurement& meas);
  void lidar_indoor_residuals(const OutputState& s, FilterMeasurement& meas);
  // The same for kf_input (standard search and acceptance, no counters).
  void input_lidar_residuals(const InputState& s, FilterMeasurement& meas);
  // IMU sample as a measurement of angular velocity and acceleration.
  void imu_output_residuals(const OutputState& s, FilterMeasurement& meas) const;
  // Device attitude as a measurement of rot; clears valid when no attitude was
  // received (zero quaternion), so that the caller skips the update.
  void attitude_output_residuals(const OutputState& s, FilterMeasurement& meas) const;

  // Sizes the work set (prepare_scan_lists) and moves every point of
  // scan_body into scan_world with the active filter's state.
  void transform_scan_to_world();
  // Pose of the body (IMU) in the world: the active filter's rotation and position.
  Eigen::Matrix4d current_pose() const;

  // Output filter's IMU measurement from the sample (widened, not scaled); with
  // with_quaternion on an M2/M4 run using the device attitude, its attitude too.
  void set_output_imu_measurement(const ImuSample& sample, bool with_quaternion);
  // Input filter's input: angular velocity, acceleration scaled to 9.81 / acc_norm.
  void set_input_imu(const ImuSample& sample);
  // Brings kf_output's state (and, unless the covariance follows the IMU rate,
  // its covariance) to time t; both times move to t where they moved.
  void output_predict_to(double t, double& state_predict_time, double& cov_predict_time);
  // IMU step at the sample time t: state to t, then, when t is later than
  // cov_predict_time, covariance to t and the IMU (and attitude) updates.
  void output_imu_update(double t, double& state_predict_time, double& cov_predict_time);
  // GNSS step: both times to the fix time, then an update with the converted
  // fix's position.
  void fuse_gnss_fix(const GpsData& fix, const GpsData& converted, double& state_predict_time,
                     double& cov_predict_time);

  // One point group of kf_output; true when the group was fused.
  bool update_output_filter(int point_count, double time, double& last_covariance_time, bool& covariance_pending);
  // One point group of kf_input: predicts to time, then updates.
  bool update_input_filter(int point_count, double time, double& last_covariance_time, double& last_state_time);

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

// Iterated updates of the output filter with its GNSS, IMU and attitude
// callbacks, max_iterations passes each; a missing callback, or an attitude
// callback that reports no attitude, leaves the filter as it is.
WEMBO_REFINE_EXPORT void output_gnss_iterated_update(OutputFilter& f);
WEMBO_REFINE_EXPORT void output_imu_iterated_update(OutputFilter& f);
WEMBO_REFINE_EXPORT void output_attitude_iterated_update(OutputFilter& f);

// Value copies of a whole filter (state, covariance, work matrices, callbacks).
WEMBO_REFINE_EXPORT void input_filter_copy(const InputFilter& from, InputFilter& to);
WEMBO_REFINE_EXPORT void output_filter_copy(const OutputFilter& from, OutputFilter& to);

// The process-wide estimator, created on first use and never destroyed.
WEMBO_REFINE_EXPORT Estimator& estimator_instance();
