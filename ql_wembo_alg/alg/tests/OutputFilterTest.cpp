/*
 * Tests the prediction and the LiDAR update of the output filter, mostly against a synthetic room.
 * The fixture builds the room map once and gives each test its own estimator, which starts
 * slightly off the true pose and holds a scan taken from that true pose. The tests check that
 * rejected or empty groups leave the state alone, when the covariance is propagated, that the
 * measurement rows are true derivatives of the plane distance, and that fusing many groups pulls
 * the pose back. Where a step must change nothing, values are compared bit by bit.
 */
#include <cstring>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "BitEquality.h"

#include "frontend/Estimator.h"
#include "frontend/IKFoM/EsekfFilter.h"
#include "frontend/filter_process_models.h"
#include "synthetic_room.h"

namespace {

using bit_equality::same_bits;

// The output filter wired as the front end's set-up does it, with the standard
// LiDAR model of this estimator.
void set_up_output_filter(Estimator& e) {
  e.kf_output.process_model = output_process_model;
  e.kf_output.process_jacobian = output_process_jacobian;
  // The model keeps a raw pointer to the estimator, so the object must not move or be destroyed
  // while its filter is in use. The fixture holds it in a unique_ptr, which keeps the address
  // fixed when make() returns.
  Estimator* self = &e;
  e.kf_output.lidar_model = [self](const OutputState& s, FilterMeasurement& m) {
    self->lidar_standard_residuals(s, m);
  };
  // A default filter runs no iteration and never calls its LiDAR model, as
  // UpdateWithZeroIterationsChangesNothing shows, so the count must be set here.
  e.kf_output.max_iterations = 1;
  OutputMatrix p = OutputMatrix::Identity() * 0.01;
  // The block writes replace part of the diagonal set above and must come after it. They cover
  // error-state rows 21 to 23, 6 to 11 and 24 to 29.
  p.block<3, 3>(21, 21) = Eigen::Matrix3d::Identity() * 0.0001;
  p.block<6, 6>(6, 6) = Eigen::Matrix<double, 6, 6>::Identity() * 0.0001;
  p.block<6, 6>(24, 24) = Eigen::Matrix<double, 6, 6>::Identity() * 0.001;
  e.kf_output.set_covariance(p);
  e.Q_output = output_process_noise(0.01, 0.01, 0.1, 0.0001, 0.0001);
  e.plane_thr = 0.1f;
  e.match_s = 81.0;
  e.lidar_meas_cov = 0.001;
}

const Eigen::Matrix3d kTrueRot =
    (Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(0.05, Eigen::Vector3d::UnitY()))
        .toRotationMatrix();
const Eigen::Vector3d kTruePos = synthetic_room::corner() + Eigen::Vector3d(4.0, 3.5, 1.4);

// 5 cm and 1° away from the true pose.
void offset_pose(Eigen::Quaterniond& rot, Eigen::Vector3d& pos) {
  // The length of this offset is sqrt(0.03² + 0.03² + 0.028²), about 0.051 m.
  pos = kTruePos + Eigen::Vector3d(0.03, -0.03, 0.028);
  // The small rotation is multiplied on the right, so the 1° turn is about an axis in the body
  // frame.
  rot = Eigen::Quaterniond(kTrueRot) *
        Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 180.0, Eigen::Vector3d(1, 1, 1).normalized()));
}

double angle_error_deg(const Eigen::Quaterniond& q) {
  // The true rotation transposed times the estimate is the identity when both agree, so the angle
  // of the product is the whole attitude error. The quaternion is normalised first because only a
  // unit quaternion converts to a proper rotation matrix.
  return Eigen::AngleAxisd(kTrueRot.transpose() * q.normalized().toRotationMatrix()).angle() * 180.0 / M_PI;
}

// Fixture for tests that need a map. The estimators of all its tests point at the same map object,
// so a test that changed the map would change the input of the tests after it.
class OutputFilterRoom : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::mt19937 rng(99);
    map_ = synthetic_room::make_map(rng);
  }
  // The static pointer would otherwise hold the map until the program ends.
  static void TearDownTestSuite() { map_.reset(); }

  // Builds an estimator with its scan split into time groups of group_size points. The same
  // arguments give the same scan, since the generator is seeded here.
  std::unique_ptr<Estimator> make(int points, int group_size, unsigned seed) {
    auto e = std::make_unique<Estimator>();
    set_up_output_filter(*e);
    e->ivox = map_;
    OutputState s;
    s.grav = Eigen::Vector3d(0, 0, -9.81);
    // With the true rotation this acceleration cancels gravity, which describes a sensor at rest.
    s.lin_acc = kTrueRot.transpose() * Eigen::Vector3d(0, 0, 9.81);
    offset_pose(s.rot, s.pos);
    e->kf_output.set_state(s);
    std::mt19937 rng(seed);
    synthetic_room::make_scan(*e, rng, kTrueRot, kTruePos, points, group_size);
    // Works on the scan already stored in the estimator, so it must be called again whenever a
    // test replaces or edits that scan.
    e->prepare_scan_lists();
    return e;
  }

  static std::shared_ptr<Ivox> map_;
};
std::shared_ptr<Ivox> OutputFilterRoom::map_;

}  // namespace

TEST(OutputFilter, ZeroTimeStepAndSingleFlagPredictions) {
  OutputFilter f;
  f.process_model = output_process_model;
  f.process_jacobian = output_process_jacobian;
  OutputState s;
  s.rot = Eigen::Quaterniond(Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitX()));
  s.vel = Eigen::Vector3d(1, 2, 3);
  s.ang_vel = Eigen::Vector3d(0.1, 0.2, -0.3);
  s.lin_acc = Eigen::Vector3d(0.5, 0, 9.8);
  s.grav = Eigen::Vector3d(0, 0, -9.81);
  f.set_state(s);
  OutputMatrix p = OutputMatrix::Identity() * 0.01;
  // Correlates x position with x velocity, written on both sides of the diagonal to keep the
  // matrix symmetric.
  p(0, 12) = p(12, 0) = 0.001;
  f.set_covariance(p);
  const OutputMatrix q = output_process_noise(0.1, 0.1, 0.1, 0.1, 0.1);
  ImuInput in;

  OutputFilter g = f;
  // The two flags select the state and the covariance prediction. Both are on here, yet a zero
  // time step must leave every bit as it was.
  esekf_output_predict(g, 0.0, q, in, true, true);
  EXPECT_TRUE(same_bits(g.x_, f.x_));
  EXPECT_TRUE(same_bits(g.P_, f.P_));

  g = f;
  esekf_output_predict(g, 0.01, q, in, true, false);
  EXPECT_TRUE(same_bits(g.P_, f.P_));
  // The position started at zero, so it is now the velocity (1, 2, 3) times 0.01 s.
  EXPECT_TRUE(g.x_.pos.isApprox(Eigen::Vector3d(0.01, 0.02, 0.03)));

  g = f;
  esekf_output_predict(g, 0.01, q, in, false, true);
  EXPECT_TRUE(same_bits(g.x_, f.x_));
  EXPECT_FALSE(same_bits(g.P_, f.P_));
  EXPECT_GT(g.P_(12, 12), f.P_(12, 12));  // velocity noise added
  // First-order transition: pos rows pick up dt times the velocity rows.
  EXPECT_NEAR(g.F_(0, 12), 0.01, 1e-15);
  // The process noise enters with the square of the time step, 0.01² = 1e-4.
  EXPECT_TRUE(g.P_.isApprox(g.F_ * p * g.F_.transpose() + q * 1e-4));
}

TEST(OutputFilter, UpdateWithZeroIterationsChangesNothing) {
  OutputFilter f;
  bool called = false;
  f.lidar_model = [&](const OutputState&, FilterMeasurement&) { called = true; };
  const OutputFilter before = f;
  // Returns true although no iteration ran, so true alone does not mean that a measurement was
  // used.
  EXPECT_TRUE(esekf_output_update(f));
  EXPECT_FALSE(called);
  EXPECT_TRUE(same_bits(f.P_, before.P_));
}

TEST_F(OutputFilterRoom, RejectedGroupLeavesStateAndCovarianceBitIdentical) {
  auto e = make(40, 4, 1);
  // Move the first group far outside the room: no map neighbours.
  for (int k = 0; k < 4; ++k) e->scan_body->points[k].x += 100.0f;
  // The lists were built from the unmoved points and have to be rebuilt before the update.
  e->prepare_scan_lists();
  const OutputState x = e->kf_output.x_;
  const OutputMatrix p = e->kf_output.P_;
  double last_cov = 0.0;
  bool pending = true;
  EXPECT_FALSE(e->update_output_filter(40, 0.0, last_cov, pending));
  EXPECT_TRUE(same_bits(e->kf_output.x_, x));
  EXPECT_TRUE(same_bits(e->kf_output.P_, p));
  // The index names the last consumed point, so a group of points 0 to 3 gives 3 and not 4. A
  // rejected group is stepped over inside the call; after a fused one the caller advances the
  // index.
  EXPECT_EQ(e->point_index, 3);  // the group counts as consumed
  EXPECT_EQ(e->rejection_counts[0], 4);
}

TEST_F(OutputFilterRoom, EmptyScanPrintsAndSkipsTheGroup) {
  auto e = make(40, 4, 2);
  const OutputState x = e->kf_output.x_;
  double last_cov = 0.0;
  bool pending = true;
  testing::internal::CaptureStdout();
  // The scan still holds 40 points; the zero passed as the point count is what selects the
  // empty-scan branch.
  EXPECT_FALSE(e->update_output_filter(0, 0.0, last_cov, pending));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No point, skip this scan!\n");
  EXPECT_EQ(e->point_index, 3);
  EXPECT_TRUE(same_bits(e->kf_output.x_, x));
}

TEST_F(OutputFilterRoom, CovarianceStepFollowsTheImuInterval) {
  struct Case {
    bool imu_en;
    double time;
    bool propagated;
  };
  // Measured from a last covariance time of 0 with an interval of 0.01: 0.009 is too early,
  // exactly 0.01 is enough. With the IMU enabled this call does not propagate even at 0.05.
  for (const Case c : {Case{false, 0.009, false}, Case{false, 0.01, true}, Case{true, 0.05, false}}) {
    auto e = make(400, 100, 3);
    e->prop_at_freq_of_imu = true;
    e->imu_en = c.imu_en;
    e->imu_time_inte = 0.01;
    double last_cov = 0.0;
    bool pending = true;
    ASSERT_TRUE(e->update_output_filter(400, c.time, last_cov, pending));
    EXPECT_EQ(last_cov, c.propagated ? c.time : 0.0);
    EXPECT_EQ(pending, !c.propagated);
  }
}

// Point-to-plane distance h = n · (rot · (E_R · p + E_t) + pos) + d of a body
// point, with the estimated extrinsic or the fixed calibration as E.
template <class State>
double plane_distance(const Estimator& e, const State& s, const Eigen::Vector3d& pb, const ScanPoint& plane) {
  // The choice of extrinsic follows the same flag as the model under test; a different choice
  // would compare derivatives of two different functions.
  const Eigen::Matrix3d er = e.extrinsic_est_en ? s.ext_rot.normalized().toRotationMatrix() : e.lidar_R_wrt_imu;
  const Eigen::Vector3d et = e.extrinsic_est_en ? s.ext_pos : e.lidar_T_wrt_imu;
  const Eigen::Vector3d pw = s.rot.normalized() * (er * pb + et) + s.pos;
  // A plane is stored in a point: the normal in x, y, z and the offset d in intensity.
  return Eigen::Vector3d(plane.x, plane.y, plane.z).dot(pw) + plane.intensity;
}

void boxplus(OutputState& s, const Eigen::Matrix<double, 12, 1>& d) {
  // Only the first twelve error components are perturbed, the ones that the measurement rows have
  // columns for.
  OutputVector v = OutputVector::Zero();
  v.head<12>() = d;
  output_state_boxplus(s, v, 1.0);
}
// The same perturbation for the other state type, so that the derivative check can be one template
// for both filters.
void boxplus(InputState& s, const Eigen::Matrix<double, 12, 1>& d) {
  InputVector v = InputVector::Zero();
  v.head<12>() = d;
  state_boxplus(s, v, 1.0);
}

// Every row of the measurement must be the derivative of h along the error
// state (rotations perturbed on the right) and every residual −h.
template <class State>
void expect_rows_are_derivatives(Estimator& e, const State& s, const FilterMeasurement& m) {
  ASSERT_TRUE(m.valid);
  // Without a minimum number of rows the loop below could pass while checking nothing.
  ASSERT_GT(m.jacobian.rows(), 20);
  Eigen::Index k = 0;
  for (std::size_t i = 0; i < e.scan_body->size(); ++i) {
    // The measurement has rows for matched points only, packed in scan order. So k advances just
    // for those and falls behind i: with point 1 unmatched, point 2 is row 1.
    if (!e.point_matched[i]) continue;
    const ScanPoint& plane = e.plane_list->points[i];
    const Eigen::Vector3d& pb = e.body_points[i];
    EXPECT_NEAR(m.residual[k], -plane_distance(e, s, pb, plane), 2e-5) << "point " << i;
    for (int c = 0; c < 12; ++c) {
      const double eps = 1e-6;
      State plus = s, minus = s;
      boxplus(plus, Eigen::Matrix<double, 12, 1>::Unit(c) * eps);
      boxplus(minus, Eigen::Matrix<double, 12, 1>::Unit(c) * -eps);
      // A central difference, whose error shrinks with the square of eps, which allows the tight
      // tolerance on the analytic column.
      const double numeric = (plane_distance(e, plus, pb, plane) - plane_distance(e, minus, pb, plane)) / (2 * eps);
      EXPECT_NEAR(m.jacobian(k, c), numeric, 1e-7) << "point " << i << " column " << c;
    }
    ++k;
  }
  // Also catches surplus rows that belong to no matched point.
  EXPECT_EQ(k, m.jacobian.rows());
}

TEST_F(OutputFilterRoom, LidarRowsAreDerivativesOfThePointToPlaneDistance) {
  const Eigen::Matrix3d ext_r = Eigen::AngleAxisd(0.05, Eigen::Vector3d(0.3, -1, 0.2).normalized()).toRotationMatrix();
  const Eigen::Vector3d ext_t(0.04, -0.02, 0.09);
  struct Case {
    bool input_filter;
    bool extrinsic_est_en;
  };
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "input filter " << c.input_filter << ", estimated extrinsic " << c.extrinsic_est_en);
    auto e = make(60, 60, 11);
    e->extrinsic_est_en = c.extrinsic_est_en;
    e->use_imu_as_input = c.input_filter;
    OutputState so = e->kf_output.x_;
    // The same extrinsic goes either into the state or into the fixed calibration, so each case
    // uses a rotation and an offset that are not trivial.
    if (c.extrinsic_est_en) {
      so.ext_rot = Eigen::Quaterniond(ext_r);
      so.ext_pos = ext_t;
    } else {
      e->lidar_R_wrt_imu = ext_r;
      e->lidar_T_wrt_imu = ext_t;
    }
    InputState si;
    // The input state takes over pose and extrinsic, so both filters are checked at the same
    // point.
    si.pos = so.pos;
    si.rot = so.rot;
    si.ext_rot = so.ext_rot;
    si.ext_pos = so.ext_pos;
    e->kf_output.set_state(so);
    e->kf_input.set_state(si);
    e->prepare_scan_lists();
    FilterMeasurement m;
    // Set before the call as the caller's part; the check that follows fails if the model clears
    // it.
    m.valid = true;
    if (c.input_filter) {
      e->input_lidar_residuals(si, m);
      expect_rows_are_derivatives(*e, si, m);
    } else {
      e->lidar_standard_residuals(so, m);
      expect_rows_are_derivatives(*e, so, m);
    }
  }
}

// Three scans of the room taken from the true pose, fused group by group (4
// points a group) from a start 5 cm and 1° away.
TEST_F(OutputFilterRoom, GroupwiseFusionRecoversTheOffsetPoseAndKeepsCovarianceDefinite) {
  auto e = make(4000, 4, 4);
  double last_cov = 0.0;
  bool pending = false;
  int fused = 0;
  std::mt19937 rng(5);
  for (int scan = 0; scan < 3; ++scan) {
    // make() has already produced the first scan, so only the later two are generated here.
    if (scan > 0) {
      synthetic_room::make_scan(*e, rng, kTrueRot, kTruePos, 4000, 4);
      e->prepare_scan_lists();
    }
    for (std::size_t g = 0; g < e->time_groups.size(); ++g) {
      e->group_index = static_cast<int>(g);
      if (e->update_output_filter(4000, 0.0, last_cov, pending)) {
        ++fused;
        // Needed after a fused group only; a rejected group has already moved the index itself.
        e->point_index += e->time_groups[g];
      }
      const OutputMatrix& p = e->kf_output.P_;
      // The symmetry tolerance scales with the largest entry, so it stays meaningful while the
      // covariance shrinks.
      ASSERT_LT((p - p.transpose()).cwiseAbs().maxCoeff(), 1e-12 * p.cwiseAbs().maxCoeff()) << "group " << g;
      // A Cholesky factorisation succeeds only for a positive definite matrix. It is tried on
      // every 50th group, symmetry on each one.
      if (g % 50 == 0) ASSERT_EQ(Eigen::LLT<OutputMatrix>(p).info(), Eigen::Success) << "group " << g;
    }
  }
  EXPECT_EQ(e->time_groups.size(), 1000u);
  // Three scans of 1000 groups make 3000 attempts, so more than 90 percent must be fused.
  EXPECT_GT(fused, 2700);
  EXPECT_EQ(Eigen::LLT<OutputMatrix>(e->kf_output.P_).info(), Eigen::Success);
  // The start error of about 51 mm must fall below 5 mm, and the 1° error below 0.05° on the next
  // line.
  EXPECT_LT((e->kf_output.x_.pos - kTruePos).norm(), 0.005);
  EXPECT_LT(angle_error_deg(e->kf_output.x_.rot), 0.05);
}
