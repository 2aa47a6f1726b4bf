/*
 * Prepares the two odometry filters for a run, sizes the per-scan work lists and runs the IMU
 * stage. The calls build on each other: reset_front_end returns the extrinsic to identity,
 * init_from_params overwrites it from the run's settings, and set_up_filters copies it into the
 * states and builds the process noise. run_imu_stage rescales that noise once the sample rate is
 * measured, and init_filter_states in mode 0 turns the stage's mean acceleration into gravity and
 * hands the finished states to both filters. Throughout, use_imu_as_input decides which filter is
 * the active one.
 */
#include "frontend/Estimator.h"

#include <cmath>

#include <spdlog/spdlog.h>

#include "frontend/imu_measurement_models.h"
#include "frontend/lidar_measurement_models.h"
#include "wembo_refine/ParamServer.h"
#include "wembo_refine/Preprocess.h"

namespace {

// The first three values of a profile list; false (out untouched) when the
// list holds fewer.
bool first_three(const std::vector<double>& values, Eigen::Vector3d& out) {
  if (values.size() < 3) return false;
  out = Eigen::Vector3d(values[0], values[1], values[2]);
  return true;
}

template <class State>
void set_extrinsic(State& s, const Eigen::Quaterniond& rot, const Eigen::Vector3d& pos) {
  s.ext_rot = rot;
  s.ext_pos = pos;
}

}  // namespace

Estimator::Estimator() {
  // Before any run parameters arrive: unit gravity and the IMU in use.
  acc_norm = 1.0;
  imu_en = true;
  reset_front_end();
}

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
    // Resizing points directly leaves the cloud's width and height alone, so they are set by hand
    // to keep width * height equal to the point count.
    scan_body->width = static_cast<uint32_t>(kMaxScanPoints);
    scan_body->height = 1;
  }
  const std::size_t n = scan_body->size();
  // These three lists keep old contents where the sizes overlap, so an entry means nothing for
  // this scan until the scan has written it.
  plane_list->resize(n);
  scan_world->resize(n);
  nearest_points.resize(n);
  body_point_skews.clear();
  body_point_skews.resize(n);
  body_points.clear();
  body_points.resize(n);

  Eigen::Matrix3d r = lidar_R_wrt_imu;
  Eigen::Vector3d t = lidar_T_wrt_imu;
  // The extrinsic is read once for the whole scan; filter updates made later in the scan do not
  // refresh the skew matrices.
  if (extrinsic_est_en) {
    r = use_imu_as_input ? normalized_rotation(kf_input.x_.ext_rot) : normalized_rotation(kf_output.x_.ext_rot);
    t = use_imu_as_input ? kf_input.x_.ext_pos : kf_output.x_.ext_pos;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const ScanPoint& p = scan_body->points[i];
    // The stored point stays in the LiDAR frame; only its skew matrix includes the extrinsic. With
    // identity rotation and t = (0, 0, 0.1), point (1, 2, 3) is kept as it is and the matrix is
    // that of (1, 2, 3.1).
    body_points[i] = Eigen::Vector3d(p.x, p.y, p.z);
    body_point_skews[i] = skew_symmetric3(r * body_points[i] + t);
  }
}

void Estimator::reset_front_end() {
  plane_list.reset(new ScanCloud);
  plane_list->points.assign(kMaxScanPoints, ScanPoint{});
  for (ScanPoint& p : plane_list->points) {
    p.x = p.y = p.z = p.intensity = 0.0f;
    p.normal_x = p.normal_y = p.normal_z = p.curvature = 0.0f;
  }
  plane_list->width = static_cast<uint32_t>(kMaxScanPoints);
  plane_list->height = 1;
  time_groups.clear();
  scan_body.reset(new ScanCloud);
  scan_world.reset(new ScanCloud);
  body_points.clear();
  body_point_skews.clear();
  for (auto& near : nearest_points) IvoxPointVector().swap(near);
  nearest_points.clear();
  effect_count = 0;
  rejection_counts.fill(0);
  // A fresh stage drops the old averaging result. It gets the run's imu_en in set_up_filters, so
  // that call has to follow a reset.
  imu_process = std::make_shared<ImuProcess>();
  lidar_T_wrt_imu.setZero();
  lidar_R_wrt_imu.setIdentity();
}

void Estimator::init_from_params(int32_t product_type_, ParamServer params) {
  product_type = product_type_;
  static_cast<FilterParams&>(*this) = params.filter_params;
  static_cast<FrontEndSwitches&>(*this) = params;
  // The noise settings just copied are unscaled, so the recorded scale must return to 1; otherwise
  // scale_imu_noise_to_rate would divide by a factor they do not carry.
  imu_noise_scale = 1.0;

  preprocess = params.preprocess;

  // A short list would be read past its end; the fixed extrinsic then stays
  // as it was (zero translation, identity rotation after a reset).
  if (!first_three(params.extrinsic_T, lidar_T_wrt_imu))
    spdlog::info("extrinsic_T holds {} values, 3 needed: kept {} {} {}", params.extrinsic_T.size(),
                 lidar_T_wrt_imu.x(), lidar_T_wrt_imu.y(), lidar_T_wrt_imu.z());
  if (params.extrinsic_R.size() >= 9) {
    // The list is row by row: element 5 lands in row 1, column 2 (3 * 1 + 2).
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) lidar_R_wrt_imu(r, c) = params.extrinsic_R[static_cast<std::size_t>(3 * r + c)];
  } else {
    spdlog::info("extrinsic_R holds {} values, 9 needed: rotation kept", params.extrinsic_R.size());
  }

  static_cast<MatchRangeBands&>(opt_part) = params;
}

void Estimator::set_up_filters() {
  if (!imu_process) imu_process = std::make_shared<ImuProcess>();
  imu_process->imu_en = imu_en;

  // The estimated extrinsic starts from the calibration in the active filter
  // and in the state prepared for it (init_filter_states hands that state to
  // the filter whole, so the calibration must be in it too); everything else
  // starts from identity and zero.
  const Eigen::Quaterniond identity = Eigen::Quaterniond::Identity();
  const Eigen::Vector3d zero = Eigen::Vector3d::Zero();
  set_extrinsic(kf_input.x_, identity, zero);
  set_extrinsic(state_in_init, identity, zero);
  set_extrinsic(kf_output.x_, identity, zero);
  set_extrinsic(state_out_init, identity, zero);
  if (extrinsic_est_en) {
    const Eigen::Quaterniond calib_rot(lidar_R_wrt_imu);
    if (use_imu_as_input) {
      set_extrinsic(kf_input.x_, calib_rot, lidar_T_wrt_imu);
      set_extrinsic(state_in_init, calib_rot, lidar_T_wrt_imu);
    } else {
      set_extrinsic(kf_output.x_, calib_rot, lidar_T_wrt_imu);
      set_extrinsic(state_out_init, calib_rot, lidar_T_wrt_imu);
    }
  }

  kf_input.process_model = input_process_model;
  kf_input.process_jacobian = input_process_jacobian;
  kf_input.lidar_model = input_lidar_model;
  kf_input.max_iterations = 1;
  // Registered afresh, so that a process running many jobs does not grow the
  // lists (a repeated entry would only repeat the same covariance rows).
  static_cast<ComponentLists&>(kf_input.x_) = ComponentLists();
  kf_input.x_.register_rotation_components();
  kf_input.x_.register_vect_components();

  const bool rotating = product_type == 1 || product_type == 3;
  kf_output.imu_model = imu_output_measurement;
  if (rotating)
    kf_output.lidar_model = lidar_measurement_rotating;
  else
    kf_output.lidar_model = lidar_measurement_standard;
  // The empty case is assigned explicitly because the same filter object serves several runs: a
  // callback left from an earlier run would otherwise keep fusing. An empty callback makes
  // output_gnss_iterated_update return at once.
  if (gpsEnableFlag && use_gps_in_kf)
    kf_output.gnss_model = gnss_position_measurement;
  else
    kf_output.gnss_model = nullptr;
  if (rotating && use_imu_quaternion)
    kf_output.attitude_model = attitude_output_measurement;
  else
    kf_output.attitude_model = nullptr;
  kf_output.process_model = output_process_model;
  kf_output.process_jacobian = output_process_jacobian;
  kf_output.max_iterations = 1;
  static_cast<ComponentLists&>(kf_output.x_) = ComponentLists();
  kf_output.x_.register_rotation_components();
  kf_output.x_.register_vect_components();

  // The blocks do not overlap, so their order is free. The input diagonal ends as 0.01 at 0-5,
  // 0.0001 at 6-11, 0.01 at 12-14, 0.001 at 15-20 and 0.0001 at 21-23. A smaller variance holds an
  // entry closer to its starting value.
  InputMatrix p_in = 0.01 * InputMatrix::Identity();
  p_in.block<3, 3>(21, 21) = 0.0001 * Eigen::Matrix3d::Identity();
  p_in.block<6, 6>(15, 15) = 0.001 * Eigen::Matrix<double, 6, 6>::Identity();
  p_in.block<6, 6>(6, 6) = 0.0001 * Eigen::Matrix<double, 6, 6>::Identity();
  OutputMatrix p_out = 0.01 * OutputMatrix::Identity();
  p_out.block<3, 3>(21, 21) = 0.0001 * Eigen::Matrix3d::Identity();
  p_out.block<6, 6>(6, 6) = 0.0001 * Eigen::Matrix<double, 6, 6>::Identity();
  p_out.block<6, 6>(24, 24) = 0.001 * Eigen::Matrix<double, 6, 6>::Identity();
  kf_input.set_covariance(p_in);
  kf_output.set_covariance(p_out);

  // Built from the profile's unscaled values, so this has to run before the IMU stage finishes
  // averaging, or the rate scaling would be overwritten.
  Q_input = input_process_noise(gyr_cov_input, acc_cov_input, b_gyr_cov, b_acc_cov);
  Q_output = output_process_noise(vel_cov, gyr_cov_output, acc_cov_output, b_gyr_cov, b_acc_cov);
}

void Estimator::init_filter_states(int mode) {
  if (!imu_process) return;
  Eigen::Vector3d g0 = Eigen::Vector3d::Zero();
  const bool have_g0 = first_three(gravity_init, g0);
  if (mode == 1) {
    if (imu_process->scan_passed) return;
    if (!have_g0) {
      spdlog::info("gravity_init holds {} values, 3 needed: initial states unchanged", gravity_init.size());
      return;
    }
    state_in_init.grav = g0;
    state_out_init.grav = g0;
    // At rest the accelerometer reads the opposite of gravity, hence the sign change between the
    // two fields.
    state_out_init.lin_acc = -g0;
    return;
  }
  if (mode != 0) return;

  if (!start_in_aggressive_motion) {
    // Dividing by acc_norm brings the mean from the IMU's unit to m/s^2: with acc_norm 1 and a
    // mean of (0, 0, 1), a is (0, 0, 9.81) and gravity (0, 0, -9.81).
    const Eigen::Vector3d a = imu_process->mean_acc * 9.81 / acc_norm;
    state_in_init.grav = -a;
    state_out_init.grav = -a;
    state_out_init.lin_acc = a;
  } else if (have_g0) {
    state_in_init.grav = g0;
    state_out_init.grav = g0;
    state_out_init.lin_acc = -g0;
  } else {
    spdlog::info("gravity_init holds {} values, 3 needed: gravity left as prepared", gravity_init.size());
  }

  Eigen::Vector3d g_target;
  if (gravity_align) {
    if (first_three(gravity, g_target)) {
      imu_process->gravity = g_target;
      Eigen::Matrix3d r0;
      // Needs the gravity prepared above, so it must come before the next line replaces that
      // vector with the target.
      imu_process->gravity_alignment_rotation(state_in_init.grav, r0);
      state_in_init.grav = imu_process->gravity;
      state_out_init.grav = imu_process->gravity;
      const Eigen::Quaterniond q = Eigen::Quaterniond(r0).normalized();
      state_in_init.rot = q;
      state_out_init.rot = q;
      // The acceleration is expressed in the body frame, so gravity, now in the aligned world
      // frame, is rotated back by the transpose of r0.
      state_out_init.lin_acc = -r0.transpose() * state_out_init.grav;
    } else {
      spdlog::info("gravity holds {} values, 3 needed: gravity alignment skipped", gravity.size());
    }
  }

  // Reached in mode 0 even when a gravity list was too short, so both filters then start from
  // whatever the prepared states hold.
  kf_input.set_state(state_in_init);
  kf_output.set_state(state_out_init);
}

void Estimator::reset_pose(const Eigen::Matrix4d& pose) {
  const Eigen::Vector3d pos = pose.block<3, 1>(0, 3);
  const Eigen::Matrix3d r = pose.block<3, 3>(0, 0);
  // The conversion gives the pose's rotation only if the 3x3 block is orthonormal, without scale
  // or shear.
  const Eigen::Quaterniond rot(r);
  if (use_imu_as_input) {
    InputState s = kf_input.x_;
    s.pos = pos;
    s.rot = rot;
    kf_input.set_state(s);
  } else {
    OutputState s = kf_output.x_;
    s.pos = pos;
    s.rot = rot;
    kf_output.set_state(s);
  }
}

bool Estimator::run_imu_stage(SyncedMeasurement& meas, const ScanCloud::Ptr& out) {
  if (!imu_process || !out) return false;
  imu_process->average_orientation = (product_type == 1 || product_type == 3) && use_imu_quaternion;
  // Read before process() because that call may clear the flag. Comparing before and after catches
  // the one scan on which averaging ends, when the sample rate is available.
  const bool averaging = imu_process->init_pending;
  imu_process->process(meas, out);
  if (averaging && !imu_process->init_pending) scale_imu_noise_to_rate(imu_process->sample_rate_hz());
  return out->size() >= 200;
}

double Estimator::scale_imu_noise_to_rate(double rate_hz) {
  // Written as negated comparisons so that NaN is refused along with zero and negative values; the
  // noise then keeps its present scale.
  if (!(rate_hz > 0.0) || !(imu_time_inte > 0.0)) return imu_noise_scale;
  const bool steps_at_samples = prop_at_freq_of_imu && (use_imu_as_input || imu_en);
  const bool imu_measured = imu_en && !use_imu_as_input;
  if (!steps_at_samples && !imu_measured) return imu_noise_scale;
  // Rounded to whole hertz, so a slightly inexact step does not shift the scale: 0.00501 s gives
  // 199.6 and counts as 200 Hz.
  const double profile_rate_hz = std::round(1.0 / imu_time_inte);
  const double scale = rate_hz / profile_rate_hz;
  if (scale == imu_noise_scale) return scale;
  // A restarted IMU stage measures again; the noise is scaled from the
  // profile's values, never twice.
  const double step = scale / imu_noise_scale;
  // With a 200 Hz profile, a first measurement of 100 Hz gives scale 0.5 and step 0.5. A later 400
  // Hz gives scale 2 and step 4, so the noise ends at twice the profile's value. One scale covers
  // both groups below, so the flags must not change between calls of a run.
  imu_noise_scale = scale;
  if (steps_at_samples) {
    Q_input *= step;
    Q_output *= step;
  }
  if (imu_measured) {
    imu_meas_acc_cov *= step;
    imu_meas_omg_cov *= step;
  }
  spdlog::info("IMU samples at {} Hz, the profile's noise is for {} Hz: IMU noise scaled by {}", rate_hz,
               profile_rate_hz, scale);
  return scale;
}
