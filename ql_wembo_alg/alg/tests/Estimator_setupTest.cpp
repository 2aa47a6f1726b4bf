/*
 * Tests how an Estimator gets ready for a run and how its two filters, one taking the IMU as input
 * and one taking it as a measurement, are filled. The usual path is to set the public settings,
 * let set_up_filters turn them into covariances, process noises and callbacks, then let
 * init_filter_states hand prepared states to both filters. Settings that set_up_filters reads must
 * therefore be written before it runs. Further cases cover rescaling the IMU noise to a measured
 * rate, moving the active filter to a given pose, and reading the settings from a ParamServer.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/Estimator.h"
#include "frontend/imu_measurement_models.h"
#include "frontend/lidar_measurement_models.h"
#include "wembo_refine/ParamServer.h"

namespace {

using OutputModel = void (*)(const OutputState&, FilterMeasurement&);
using InputModel = void (*)(const InputState&, FilterMeasurement&);

// Reads back which plain function a std::function holds. target() matches the stored type exactly,
// so an empty wrapper or one holding a lambda gives nullptr, which then fails the comparison with
// the expected function.
template <class Fn, class F>
Fn target_of(const F& f) {
  const Fn* p = f.template target<Fn>();
  return p ? *p : nullptr;
}

// Distinct noise values so that a block taken from the wrong setting shows.
void set_noises(Estimator& e) {
  e.gyr_cov_input = 0.11;
  e.acc_cov_input = 0.22;
  e.vel_cov = 0.33;
  e.gyr_cov_output = 0.44;
  e.acc_cov_output = 0.55;
  e.b_gyr_cov = 0.66;
  e.b_acc_cov = 0.77;
}

// One run of diagonal entries from first up to, but not including, first + size: {21, 3, 0.0001}
// covers entries 21, 22 and 23.
struct Block {
  int first;
  int size;
  double value;
};

// Checks that m is zero except the listed diagonal blocks, each value * I.
template <class M>
void expect_diagonal_blocks(const M& m, const std::vector<Block>& blocks, double rest) {
  // Diagonal entries outside the blocks hold rest, not zero; everything off the diagonal is zero.
  // The comparison below is exact, so a stray entry of any size fails.
  M expected = rest * M::Identity();
  for (const Block& b : blocks)
    for (int k = b.first; k < b.first + b.size; ++k) expected(k, k) = b.value;
  EXPECT_EQ(m, expected);
}

}  // namespace

TEST(EstimatorSetUp, CovariancesAndProcessNoisesFollowTheTables) {
  auto e = std::make_unique<Estimator>();
  set_noises(*e);
  e->set_up_filters();
  // Entries 0-5 and 12-14 are in no block and keep the default 0.01. The output filter on the next
  // line keeps it in 0-5 and 12-20.
  expect_diagonal_blocks(e->kf_input.P_, {{21, 3, 0.0001}, {15, 6, 0.001}, {6, 6, 0.0001}}, 0.01);
  expect_diagonal_blocks(e->kf_output.P_, {{21, 3, 0.0001}, {6, 6, 0.0001}, {24, 6, 0.001}}, 0.01);
  // Each value names its source in set_noises: 0.11 and 0.22 are the input noises, 0.66 and 0.77
  // the bias noises. The output matrix takes 0.33, 0.44 and 0.55 instead of the first two, and its
  // bias blocks sit at 24 and 27, not 15 and 18.
  expect_diagonal_blocks(e->Q_input, {{3, 3, 0.11}, {12, 3, 0.22}, {15, 3, 0.66}, {18, 3, 0.77}}, 0.0);
  expect_diagonal_blocks(e->Q_output,
                         {{12, 3, 0.33}, {15, 3, 0.44}, {18, 3, 0.55}, {24, 3, 0.66}, {27, 3, 0.77}}, 0.0);
}

// The profile's IMU noise is per sample of its imu_time_inte; a recording
// sampling at another rate gets it scaled by the rate ratio, so that the
// noise per second stays the profile's. The IMU stage measures the rate from
// the samples it averages.
TEST(EstimatorSetUp, ImuNoiseFollowsTheRecordingsSampleRate) {
  struct Case {
    const char* name;
    double rate_hz;
    bool imu_en, prop_at_freq_of_imu, use_imu_as_input;
    // Expected factors on the process noise matrices and on the two IMU measurement covariances.
    // They are separate because some modes scale just one of the two.
    double process_scale, measurement_scale;
  };
  // A factor, where it applies, is rate_hz * imu_time_inte: 100 * 0.005 = 0.5 and 400 * 0.005 = 2.
  // A rate of 0 means that none was measured and must leave the noise alone rather than zero it.
  const std::vector<Case> cases = {
      {"200 Hz as profiled", 200.0, true, true, false, 1.0, 1.0},
      {"100 Hz", 100.0, true, true, false, 0.5, 0.5},
      {"400 Hz", 400.0, true, true, false, 2.0, 2.0},
      // The covariance steps at the scans' point groups: no process noise per sample.
      {"steps at point groups", 100.0, true, false, false, 1.0, 0.5},
      // Without the IMU the output filter steps once per imu_time_inte.
      {"imu off", 100.0, false, true, false, 1.0, 1.0},
      {"IMU as input", 100.0, true, true, true, 0.5, 1.0},
      {"no rate measured", 0.0, true, true, false, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = std::make_unique<Estimator>();
    set_noises(*e);
    e->imu_time_inte = 0.005;
    e->imu_meas_acc_cov = 0.1;
    e->imu_meas_omg_cov = 0.2;
    e->imu_en = c.imu_en;
    e->prop_at_freq_of_imu = c.prop_at_freq_of_imu;
    e->use_imu_as_input = c.use_imu_as_input;
    e->set_up_filters();
    // Taken after set_up_filters, which builds these matrices, and before scaling, so the checks
    // below see the factor alone.
    const InputMatrix q_in = e->Q_input;
    const OutputMatrix q_out = e->Q_output;
    // A second measurement of the same rate (a restarted IMU stage) scales nothing further.
    for (int round = 0; round < 2; ++round) e->scale_imu_noise_to_rate(c.rate_hz);
    // Both matrices are scaled together, whichever filter is active. The factors 0.5, 1 and 2 are
    // powers of two, so the products are exact and can be compared without a tolerance.
    EXPECT_EQ(e->Q_input, q_in * c.process_scale);
    EXPECT_EQ(e->Q_output, q_out * c.process_scale);
    EXPECT_DOUBLE_EQ(e->imu_meas_acc_cov, 0.1 * c.measurement_scale);
    EXPECT_DOUBLE_EQ(e->imu_meas_omg_cov, 0.2 * c.measurement_scale);
  }

  // Through the IMU stage: 101 samples at 100 Hz, handed over as the
  // synchronisation does (each measurement holds the earlier samples too).
  auto e = std::make_unique<Estimator>();
  set_noises(*e);
  e->imu_time_inte = 0.005;
  // Both flags are needed here: the table above shows the process noise staying unscaled when
  // either is off.
  e->imu_en = e->prop_at_freq_of_imu = true;
  e->set_up_filters();
  e->imu_process = std::make_shared<ImuProcess>();
  const OutputMatrix q_out = e->Q_output;
  SyncedMeasurement meas;
  const ScanCloud::Ptr out(new ScanCloud);
  meas.lidar.reset(new ScanCloud);
  meas.lidar->resize(300);
  // The sample list is not cleared between calls, so the stage sees 60 samples first and then 120,
  // the first 60 again among them.
  for (int call = 0; call < 2; ++call) {
    for (int k = 0; k < 60; ++k) {
      ImuSample s;
      // Deriving the time from the list size keeps the 0.01 s spacing unbroken across the two
      // calls: the first ends at 12.59 and the second begins at 12.60.
      s.time = 12.0 + 0.01 * static_cast<double>(meas.imu.size());
      s.acc = {0.0f, 0.0f, -1.0f};
      meas.imu.push_back(s);
    }
    e->run_imu_stage(meas, out);
  }
  // The rate and the scaling below mean something only once the averaging is finished, so the test
  // stops here if it is still pending.
  ASSERT_FALSE(e->imu_process->init_pending);
  EXPECT_EQ(e->imu_process->sample_rate_hz(), 100.0);
  // The stage applied the factor itself, 100 * 0.005 = 0.5. Running it twice must not give 0.25.
  EXPECT_EQ(e->Q_output, q_out * 0.5);
}

TEST(EstimatorSetUp, CallbacksFollowProductTypeAndFlags) {
  struct Case {
    int32_t product_type;
    bool gps_enable;
    bool gps_in_kf;
    bool use_quat;
    // The last three fields are expectations: which LiDAR function is installed, and whether the
    // GNSS and attitude callbacks are present at all.
    OutputModel lidar;
    bool gnss;
    bool attitude;
  };
  // The rows show three rules. Types 0 and 2 use the standard LiDAR model, 1 and 3 the rotating
  // one; GNSS needs both GPS flags; the attitude callback needs a rotating type together with
  // use_imu_quaternion.
  const std::vector<Case> cases = {
      {0, false, false, true, lidar_measurement_standard, false, false},
      {2, false, false, true, lidar_measurement_standard, false, false},
      {1, false, false, false, lidar_measurement_rotating, false, false},
      {1, false, false, true, lidar_measurement_rotating, false, true},
      {3, true, true, true, lidar_measurement_rotating, true, true},
      {3, true, false, false, lidar_measurement_rotating, false, false},
      {0, false, true, false, lidar_measurement_standard, false, false},
      {0, true, true, false, lidar_measurement_standard, true, false},
  };
  // One instance for every case: a later set-up must also remove what an
  // earlier one installed, as a new run reuses the process-wide estimator.
  auto e = std::make_unique<Estimator>();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.product_type << " gps " << c.gps_enable << c.gps_in_kf
                                    << " quat " << c.use_quat);
    e->product_type = c.product_type;
    e->gpsEnableFlag = c.gps_enable;
    e->use_gps_in_kf = c.gps_in_kf;
    e->use_imu_quaternion = c.use_quat;
    // Type 2 runs without the IMU here, so that the check on imu_process below sees the flag
    // passed on in both states.
    e->imu_en = c.product_type != 2;
    e->set_up_filters();

    EXPECT_EQ(target_of<OutputModel>(e->kf_output.lidar_model), c.lidar);
    EXPECT_EQ(target_of<OutputModel>(e->kf_output.imu_model), &imu_output_measurement);
    EXPECT_EQ(static_cast<bool>(e->kf_output.gnss_model), c.gnss);
    // An absent callback has no target to compare, so the function is checked only where one is
    // expected.
    if (c.gnss) EXPECT_EQ(target_of<OutputModel>(e->kf_output.gnss_model), &gnss_position_measurement);
    EXPECT_EQ(static_cast<bool>(e->kf_output.attitude_model), c.attitude);
    if (c.attitude) EXPECT_EQ(target_of<OutputModel>(e->kf_output.attitude_model), &attitude_output_measurement);
    EXPECT_TRUE(e->kf_output.process_model && e->kf_output.process_jacobian);
    EXPECT_EQ(target_of<InputModel>(e->kf_input.lidar_model), &input_lidar_model);
    EXPECT_TRUE(e->kf_input.process_model && e->kf_input.process_jacobian);
    EXPECT_EQ(e->kf_input.max_iterations, 1);
    EXPECT_EQ(e->kf_output.max_iterations, 1);
    EXPECT_EQ(e->imu_process->imu_en, c.product_type != 2);

    // Registered once however often the set-up runs.
    EXPECT_EQ(e->kf_input.x_.rotation_list, (std::vector<std::array<int32_t, 2>>{{3, 3}, {6, 6}}));
    // Six vectors and two rotations of three entries each give the 24 entries of the input filter.
    // The output filter has two vectors more, ang_vel and lin_acc, which makes 30.
    EXPECT_EQ(e->kf_input.x_.vector_list.size(), 6u);
    EXPECT_EQ(e->kf_output.x_.rotation_list.size(), 2u);
    EXPECT_EQ(e->kf_output.x_.vector_list.size(), 8u);
  }
}

TEST(EstimatorSetUp, ExtrinsicStartsFromCalibrationOnlyWhenEstimated) {
  // A turn about a slanted axis is not symmetric, so a transposed calibration would be noticed.
  const Eigen::Matrix3d calib_r = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, -1, 2).normalized()).toRotationMatrix();
  const Eigen::Vector3d calib_t(0.1, -0.2, 0.05);
  struct Case {
    bool estimate;
    bool input;
  };
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "estimate " << c.estimate << " input " << c.input);
    auto e = std::make_unique<Estimator>();
    e->lidar_R_wrt_imu = calib_r;
    e->lidar_T_wrt_imu = calib_t;
    e->extrinsic_est_en = c.estimate;
    e->use_imu_as_input = c.input;
    e->gravity_init = {0, 0, -9.81};
    e->acc_norm = 1.0;
    e->set_up_filters();
    // The prepared states reach the filters whole at the filter start; the
    // calibration must survive that.
    e->init_filter_states(0);
    // Only the filter in use may receive the calibration. The other one, and both when estimation
    // is off, must hold the identity and a zero offset.
    const bool in_cal = c.estimate && c.input;
    const bool out_cal = c.estimate && !c.input;
    // The rotation passes through a quaternion and picks up rounding, hence the tolerance; the
    // translation is compared exactly.
    EXPECT_TRUE(e->kf_input.x_.ext_rot.toRotationMatrix().isApprox(in_cal ? calib_r : Eigen::Matrix3d::Identity(), 1e-12));
    EXPECT_EQ(e->kf_input.x_.ext_pos, in_cal ? calib_t : Eigen::Vector3d::Zero());
    EXPECT_TRUE(
        e->kf_output.x_.ext_rot.toRotationMatrix().isApprox(out_cal ? calib_r : Eigen::Matrix3d::Identity(), 1e-12));
    EXPECT_EQ(e->kf_output.x_.ext_pos, out_cal ? calib_t : Eigen::Vector3d::Zero());
  }
}

TEST(EstimatorInitStates, AccelerometerExampleAndModes) {
  auto e = std::make_unique<Estimator>();
  e->set_up_filters();
  e->gravity_init = {0.0, 0.0, -9.7};
  e->acc_norm = 1.0;
  e->imu_process->mean_acc = Eigen::Vector3d(0, 0, -1);

  // Mode 1 touches only the prepared states, and only until a scan has passed.
  const OutputState out_before = e->kf_output.x_;
  // In this mode gravity_init is taken as it stands, with lin_acc as its negative, while the
  // filters keep their states.
  e->init_filter_states(1);
  EXPECT_EQ(e->state_in_init.grav, Eigen::Vector3d(0, 0, -9.7));
  EXPECT_EQ(e->state_out_init.grav, Eigen::Vector3d(0, 0, -9.7));
  EXPECT_EQ(e->state_out_init.lin_acc, Eigen::Vector3d(0, 0, 9.7));
  EXPECT_EQ(e->kf_output.x_.grav, out_before.grav);
  EXPECT_EQ(e->kf_input.x_.grav, Eigen::Vector3d::Zero());
  e->imu_process->scan_passed = true;
  // A new value, so that a copy made in spite of scan_passed would show in the next check.
  e->gravity_init = {1.0, 2.0, 3.0};
  e->init_filter_states(1);
  EXPECT_EQ(e->state_in_init.grav, Eigen::Vector3d(0, 0, -9.7));
  e->init_filter_states(7);  // unknown mode: nothing
  EXPECT_EQ(e->state_in_init.grav, Eigen::Vector3d(0, 0, -9.7));

  // Mode 0, the accelerometer example: a = (0, 0, -1), acc_norm 1.
  e->init_filter_states(0);
  // Gravity is the averaged acceleration turned round and scaled by 9.81 / acc_norm: -(-1) * 9.81
  // / 1 = 9.81. With the identity rotation, lin_acc is its negative.
  EXPECT_TRUE(e->kf_input.x_.grav.isApprox(Eigen::Vector3d(0, 0, 9.81)));
  EXPECT_TRUE(e->kf_output.x_.grav.isApprox(Eigen::Vector3d(0, 0, 9.81)));
  EXPECT_TRUE(e->kf_output.x_.lin_acc.isApprox(Eigen::Vector3d(0, 0, -9.81)));
  EXPECT_EQ(e->kf_output.x_.rot.coeffs(), Eigen::Quaterniond::Identity().coeffs());
  EXPECT_EQ(e->kf_output.x_.vector_list.size(), 8u);  // the handed state got its lists

  // acc_norm rescales to m/s²; aggressive start takes gravity_init instead.
  e->acc_norm = 9.81;
  // Here the scale is 9.81 / 9.81 = 1, so the same gravity must come out of a reading already in
  // m/s².
  e->imu_process->mean_acc = Eigen::Vector3d(0, 0, -9.81);
  e->init_filter_states(0);
  EXPECT_TRUE(e->kf_input.x_.grav.isApprox(Eigen::Vector3d(0, 0, 9.81)));
  e->start_in_aggressive_motion = true;
  e->init_filter_states(0);
  // This is the gravity_init set further up; mean_acc still points along z and must have no
  // influence.
  EXPECT_EQ(e->kf_input.x_.grav, Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(e->kf_output.x_.lin_acc, Eigen::Vector3d(-1, -2, -3));
}

TEST(EstimatorInitStates, GravityAlignmentTurnsTheMeasuredGravityOntoTheConfiguredOne) {
  struct Case {
    Eigen::Vector3d mean_acc;
  };
  // The second and third cases are the extremes. For a = (0, 0, -1) the measured gravity points
  // opposite to the configured one, a half turn with no unique axis; for (0, 0, 1) it already
  // agrees and no turn is needed.
  for (const Case& c : {Case{{0.2, -0.1, -0.97}}, Case{{0.0, 0.0, -1.0}}, Case{{0.0, 0.0, 1.0}},
                        Case{{0.6, 0.7, 0.3}}}) {
    SCOPED_TRACE(c.mean_acc.transpose());
    auto e = std::make_unique<Estimator>();
    e->set_up_filters();
    e->acc_norm = 1.0;
    e->gravity_init = {0, 0, -9.81};
    e->gravity = {0.0, 0.0, -9.81};
    e->gravity_align = true;
    e->imu_process->mean_acc = c.mean_acc;
    e->init_filter_states(0);
    const Eigen::Vector3d g(0, 0, -9.81);
    EXPECT_EQ(e->imu_process->gravity, g);
    EXPECT_EQ(e->kf_input.x_.grav, g);
    EXPECT_EQ(e->kf_output.x_.grav, g);
    const Eigen::Matrix3d r0 = e->kf_output.x_.rot.toRotationMatrix();
    // A determinant of +1 rules out a reflection, which could also map one direction onto the
    // other.
    EXPECT_NEAR(r0.determinant(), 1.0, 1e-12);
    // The measured gravity, -a, seen in the world frame points along g.
    EXPECT_TRUE((r0 * (-c.mean_acc).normalized()).isApprox(g.normalized(), 1e-9)) << r0;
    EXPECT_TRUE(e->kf_input.x_.rot.coeffs().isApprox(e->kf_output.x_.rot.coeffs()));
    // The world gravity is turned back into the body frame and negated, so lin_acc lies along
    // mean_acc with length 9.81.
    EXPECT_TRUE(e->kf_output.x_.lin_acc.isApprox(-r0.transpose() * g, 1e-9));
  }
}

TEST(EstimatorResetPose, ChangesOnlyPositionAndRotationOfTheActiveFilter) {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  const Eigen::Matrix3d r = Eigen::AngleAxisd(1.1, Eigen::Vector3d(0.3, 0.4, -1).normalized()).toRotationMatrix();
  pose.block<3, 3>(0, 0) = r;
  pose.block<3, 1>(0, 3) = Eigen::Vector3d(5, -6, 7);
  for (bool input : {false, true}) {
    SCOPED_TRACE(input);
    auto e = std::make_unique<Estimator>();
    e->use_imu_as_input = input;
    e->set_up_filters();
    // Values that differ from each other and from zero, so that a field cleared or overwritten by
    // reset_pose is noticed.
    e->kf_input.x_.vel = Eigen::Vector3d(1, 2, 3);
    e->kf_input.x_.gyro_bias = Eigen::Vector3d(0.1, 0.2, 0.3);
    e->kf_input.x_.grav = Eigen::Vector3d(0, 0, -9.8);
    e->kf_output.x_.vel = Eigen::Vector3d(1, 2, 3);
    e->kf_output.x_.lin_acc = Eigen::Vector3d(0.5, 0, 9.8);
    e->kf_output.x_.ext_pos = Eigen::Vector3d(0.01, 0.02, 0.03);
    // Off-diagonal entries, which a covariance reset to a diagonal matrix would lose.
    e->kf_input.P_(0, 5) = e->kf_output.P_(2, 7) = 0.123;
    const InputFilter in_before = e->kf_input;
    const OutputFilter out_before = e->kf_output;

    e->reset_pose(pose);

    // The expectation starts as the state before the call and adopts just pos and rot of the
    // active filter. The full comparison below thus also proves the inactive filter untouched.
    InputState expected_in = in_before.x_;
    OutputState expected_out = out_before.x_;
    if (input) {
      EXPECT_EQ(e->kf_input.x_.pos, Eigen::Vector3d(5, -6, 7));
      EXPECT_TRUE(e->kf_input.x_.rot.toRotationMatrix().isApprox(r, 1e-12));
      expected_in.pos = e->kf_input.x_.pos;
      expected_in.rot = e->kf_input.x_.rot;
    } else {
      EXPECT_EQ(e->kf_output.x_.pos, Eigen::Vector3d(5, -6, 7));
      EXPECT_TRUE(e->kf_output.x_.rot.toRotationMatrix().isApprox(r, 1e-12));
      expected_out.pos = e->kf_output.x_.pos;
      expected_out.rot = e->kf_output.x_.rot;
    }
    const auto same_in = [](const InputState& a, const InputState& b) {
      return a.pos == b.pos && a.rot.coeffs() == b.rot.coeffs() && a.ext_rot.coeffs() == b.ext_rot.coeffs() &&
             a.ext_pos == b.ext_pos && a.vel == b.vel && a.gyro_bias == b.gyro_bias && a.acc_bias == b.acc_bias &&
             a.grav == b.grav && a.rotation_list == b.rotation_list && a.vector_list == b.vector_list;
    };
    const auto same_out = [](const OutputState& a, const OutputState& b) {
      return a.pos == b.pos && a.rot.coeffs() == b.rot.coeffs() && a.ext_rot.coeffs() == b.ext_rot.coeffs() &&
             a.ext_pos == b.ext_pos && a.vel == b.vel && a.ang_vel == b.ang_vel && a.lin_acc == b.lin_acc &&
             a.grav == b.grav && a.gyro_bias == b.gyro_bias && a.acc_bias == b.acc_bias &&
             a.rotation_list == b.rotation_list && a.vector_list == b.vector_list;
    };
    EXPECT_TRUE(same_in(e->kf_input.x_, expected_in));
    EXPECT_TRUE(same_out(e->kf_output.x_, expected_out));
    EXPECT_EQ(e->kf_input.P_, in_before.P_);
    EXPECT_EQ(e->kf_output.P_, out_before.P_);
  }
}

TEST(EstimatorParams, ExtrinsicIsReadRowByRowAndShortListsAreRefused) {
  auto e = std::make_unique<Estimator>();
  ParamServer p;
  p.extrinsic_T = {0.5, 0.6, 0.7};
  // Not a rotation, but nine different numbers make the order visible: read by columns, the first
  // row would be (1, 4, 7).
  p.extrinsic_R = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  p.filter_params.acc_norm = 9.8;
  p.filter_params.gravity_init = {0, 0, -9.8};
  p.dur2_sq = 16.0;
  p.dur2_dynamic_plane_thr = 0.25;
  p.imu_en = true;
  e->init_from_params(3, p);
  EXPECT_EQ(e->product_type, 3);
  EXPECT_EQ(e->lidar_R_wrt_imu.row(0), Eigen::RowVector3d(1, 2, 3));
  EXPECT_EQ(e->lidar_R_wrt_imu.col(0), Eigen::Vector3d(1, 4, 7));
  EXPECT_EQ(e->lidar_T_wrt_imu, Eigen::Vector3d(0.5, 0.6, 0.7));
  EXPECT_EQ(e->acc_norm, 9.8);
  EXPECT_EQ(e->gravity_init, (std::vector<double>{0, 0, -9.8}));
  EXPECT_EQ(e->opt_part.dur2_sq, 16.0);
  EXPECT_EQ(e->opt_part.dur2_dynamic_plane_thr, 0.25);
  EXPECT_TRUE(e->imu_en);

  // Lists shorter than needed are not read past their end.
  e->reset_front_end();
  // One value where three are needed, and three where nine are needed. The values of the first
  // profile must not survive either.
  p.extrinsic_T = {1.0};
  p.extrinsic_R = {1, 0, 0};
  e->init_from_params(0, p);
  EXPECT_EQ(e->lidar_T_wrt_imu, Eigen::Vector3d::Zero());
  EXPECT_EQ(e->lidar_R_wrt_imu, Eigen::Matrix3d::Identity());
  e->gravity_init = {1.0};
  // Mode 1 does nothing once a scan has passed, so with the flag set the zero gravity below would
  // prove nothing about the short list.
  e->imu_process->scan_passed = false;
  e->init_filter_states(1);
  EXPECT_EQ(e->state_in_init.grav, Eigen::Vector3d::Zero());
}
