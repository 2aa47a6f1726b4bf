/*
 * Exercises the filter that takes IMU samples as its process input, from single calls up to a full
 * scan fused against a synthetic room. Prediction moves state and covariance in separate steps,
 * and the caller carries the time each was last brought to in last_state and last_cov. Each group
 * of points is then handled by update_input_filter, which predicts to the group time before it
 * uses the points. The tests share set_up_input_filter, which must run before any predict or
 * update because it installs the models and noise these need.
 */
#include <cstring>
#include <memory>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "BitEquality.h"

#include "frontend/Estimator.h"
#include "frontend/IKFoM/EsekfFilter.h"
#include "frontend/filter_process_models.h"
#include "synthetic_room.h"

namespace {

using bit_equality::same_bits;

const Eigen::Matrix3d kTrueRot =
    (Eigen::AngleAxisd(-0.4, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(0.04, Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
const Eigen::Vector3d kTruePos = synthetic_room::corner() + Eigen::Vector3d(5.5, 3.0, 1.2);

// The input filter wired as the front end's set-up does it, with its LiDAR
// model on this estimator.
void set_up_input_filter(Estimator& e) {
  e.use_imu_as_input = true;
  e.kf_input.process_model = input_process_model;
  e.kf_input.process_jacobian = input_process_jacobian;
  // The lambda keeps a raw pointer to the estimator, so the object must stay at one address for as
  // long as the filter is used. The tests hold it in a unique_ptr for this.
  Estimator* self = &e;
  e.kf_input.lidar_model = [self](const InputState& s, FilterMeasurement& m) { self->input_lidar_residuals(s, m); };
  e.kf_input.max_iterations = 1;
  // Starts at 0.01 on the whole diagonal, then the block writes below replace the entries from 21
  // to 23, 15 to 20 and 6 to 11. Off-diagonal terms stay zero.
  InputMatrix p = InputMatrix::Identity() * 0.01;
  p.block<3, 3>(21, 21) = Eigen::Matrix3d::Identity() * 0.0001;
  p.block<6, 6>(15, 15) = Eigen::Matrix<double, 6, 6>::Identity() * 0.001;
  p.block<6, 6>(6, 6) = Eigen::Matrix<double, 6, 6>::Identity() * 0.0001;
  e.kf_input.set_covariance(p);
  e.Q_input = input_process_noise(0.01, 0.1, 0.0001, 0.0001);
  e.plane_thr = 0.1f;
  e.match_s = 81.0;
  e.lidar_meas_cov = 0.001;
  InputState s;
  s.grav = Eigen::Vector3d(0, 0, -9.81);
  e.kf_input.set_state(s);
  e.imu_input.acc = kTrueRot.transpose() * Eigen::Vector3d(0, 0, 9.81);  // at rest
}

}  // namespace

TEST(InputFilter, SetStateRegistersComponentsOnlyForEmptyLists) {
  InputFilter f;
  InputState s;
  f.set_state(s);
  EXPECT_EQ(f.x_.rotation_list.size(), 2u);
  EXPECT_EQ(f.x_.vector_list.size(), 6u);
  // A single entry in rotation_list is enough to stop registration, and vector_list then stays
  // empty instead of getting its six entries.
  InputState filled;
  filled.rotation_list.push_back({3, 3});
  f.set_state(filled);
  EXPECT_EQ(f.x_.rotation_list.size(), 1u);
  EXPECT_TRUE(f.x_.vector_list.empty());
}

TEST(InputFilter, ZeroIterationsAndZeroTimeStepChangeNothing) {
  auto e = std::make_unique<Estimator>();
  set_up_input_filter(*e);
  // Velocity and turn rate are nonzero so that the zero time step, not a resting state, is what
  // keeps the filter unchanged. They are set before the copy is taken.
  e->kf_input.x_.vel = Eigen::Vector3d(0.5, -0.2, 0.1);
  e->imu_input.gyro = Eigen::Vector3d(0.1, 0.0, -0.2);
  InputFilter& f = e->kf_input;
  const InputFilter before = f;

  esekf_predict(f, 0.0, e->Q_input, e->imu_input, true, true);
  EXPECT_TRUE(same_bits(f.x_, before.x_));
  EXPECT_TRUE(same_bits(f.P_, before.P_));

  f.max_iterations = 0;
  EXPECT_TRUE(esekf_update(f));
  EXPECT_TRUE(same_bits(f.x_, before.x_));
  EXPECT_TRUE(same_bits(f.P_, before.P_));

  // The two flags split one prediction: the first moves the state, the second the covariance. Each
  // half is run alone and the other quantity must keep its bits.
  esekf_predict(f, 0.01, e->Q_input, e->imu_input, true, false);
  EXPECT_TRUE(same_bits(f.P_, before.P_));
  EXPECT_FALSE(same_bits(f.x_.pos, before.x_.pos));
  const InputState moved = f.x_;
  esekf_predict(f, 0.01, e->Q_input, e->imu_input, false, true);
  EXPECT_TRUE(same_bits(f.x_, moved));
  EXPECT_GT(f.P_(3, 3), before.P_(3, 3));
}

TEST(InputFilter, GroupStepPredictsToTheGroupTime) {
  struct Case {
    bool prop_at_imu;
    double last_cov;
    bool covariance_moves;
  };
  // The covariance moves only in the last case, where 0.1 - 0.05 = 0.05 s is still open. The first
  // case leaves it to the IMU steps, and the second has no time left to cover.
  for (const Case c : {Case{true, 0.0, false}, Case{false, 0.1, false}, Case{false, 0.05, true}}) {
    auto e = std::make_unique<Estimator>();
    set_up_input_filter(*e);
    e->prop_at_freq_of_imu = c.prop_at_imu;
    e->kf_input.x_.vel = Eigen::Vector3d(1.0, 0.0, 0.0);
    e->time_groups = {3};
    const InputMatrix p = e->kf_input.P_;
    double last_cov = c.last_cov, last_state = 0.05;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(e->update_input_filter(0, 0.1, last_cov, last_state));  // empty scan: still predicts
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No point, skip this scan!\n");
    EXPECT_EQ(last_state, 0.1);
    // At 1.0 m/s from last_state 0.05 to the group time 0.1, x advances by 1.0 * 0.05 = 0.05 m.
    EXPECT_NEAR(e->kf_input.x_.pos.x(), 0.05, 1e-12);
    EXPECT_EQ(!same_bits(e->kf_input.P_, p), c.covariance_moves);
    EXPECT_EQ(last_cov, c.covariance_moves ? 0.1 : c.last_cov);
    // Index 2 is the last point of a group of three counted from zero, so a skipped group still
    // has its points consumed.
    EXPECT_EQ(e->point_index, 2);
  }
}

// Scans of the room fused group by group while IMU samples drive the
// prediction between the groups: at rest, and turning at a constant body rate
// while moving at a constant velocity (each group seen from the pose of its
// time, each IMU sample measuring that motion).
TEST(InputFilter, ImuDrivenGroupwiseFusionRecoversTheOffsetPose) {
  struct Case {
    const char* name;
    Eigen::Vector3d omega;     // body angular rate, rad/s
    Eigen::Vector3d velocity;  // world velocity, m/s
  };
  const Case cases[] = {{"at rest", Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()},
                        {"moving", Eigen::Vector3d(0.03, -0.02, 0.5), Eigen::Vector3d(0.4, -0.2, 0.05)}};
  const Eigen::Vector3d up(0, 0, 9.81);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rot_at = [&](double t) {
      // At rest the angle is 0, so the turn reduces to the identity and the zero axis has no
      // effect.
      return Eigen::Matrix3d(kTrueRot * Eigen::AngleAxisd(c.omega.norm() * t, c.omega.normalized()).toRotationMatrix());
    };
    const auto pos_at = [&](double t) { return Eigen::Vector3d(kTruePos + c.velocity * t); };
    const double imu_dt = 0.005;     // 200 Hz
    const double group_dt = 0.0005;  // 1000 groups over 0.5 s
    const auto group_time = [&](std::size_t g) { return 0.001 + group_dt * static_cast<double>(g); };

    std::mt19937 rng(123);
    auto e = std::make_unique<Estimator>();
    set_up_input_filter(*e);
    e->ivox = synthetic_room::make_map(rng);
    InputState s = e->kf_input.x_;
    // Starts about 5 cm and 1 degree away from the true pose. The state is a copy of x_, so
    // gravity and the registered component lists carry over.
    s.pos = pos_at(group_time(0)) + Eigen::Vector3d(-0.03, 0.028, 0.03);
    s.rot = Eigen::Quaterniond(rot_at(group_time(0))) *
            Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 180.0, Eigen::Vector3d(1, -1, 1).normalized()));
    s.vel = c.velocity;
    e->kf_input.set_state(s);
    synthetic_room::make_scan_along(*e, rng, 4000, 4, [&](int g) {
      const double t = group_time(static_cast<std::size_t>(g));
      return std::make_pair(rot_at(t), pos_at(t));
    });
    e->prepare_scan_lists();

    // An IMU sample at time t: the body rate, and the specific force of a body
    // that does not accelerate.
    const auto sample = [&](double t) {
      e->imu_input.gyro = c.omega;
      e->imu_input.acc = rot_at(t).transpose() * up;
    };
    double next_imu = 0.0;
    double last_cov = 0.0, last_state = 0.0;
    int fused = 0;
    for (std::size_t g = 0; g < e->time_groups.size(); ++g) {
      const double t = group_time(g);
      if (g == 0) {
        // Samples before the first group are dropped; the last of them is the input.
        double dropped = next_imu;
        while (next_imu < t) dropped = next_imu, next_imu += imu_dt;
        sample(dropped);
        last_cov = last_state = t;
      }
      for (; next_imu < t; next_imu += imu_dt) {
        sample(next_imu);
        // Covariance goes first, while the state is still the one before this sample's step. The
        // test skips a step of zero length.
        if (next_imu - last_cov > 0) {
          esekf_predict(e->kf_input, next_imu - last_cov, e->Q_input, e->imu_input, false, true);
          last_cov = next_imu;
        }
        esekf_predict(e->kf_input, next_imu - last_state, e->Q_input, e->imu_input, true, false);
        last_state = next_imu;
      }
      // The update call has no group argument, so the index must be set before it. After a
      // successful update the caller moves point_index past the group.
      e->group_index = static_cast<int>(g);
      if (e->update_input_filter(4000, t, last_cov, last_state)) {
        ++fused;
        e->point_index += e->time_groups[g];
      }
      const InputMatrix& p = e->kf_input.P_;
      ASSERT_LT((p - p.transpose()).cwiseAbs().maxCoeff(), 1e-12 * p.cwiseAbs().maxCoeff()) << "group " << g;
    }
    const double t_end = group_time(e->time_groups.size() - 1);
    EXPECT_GT(fused, 900);
    // LLT succeeds only for a positive definite matrix, but it reads just one triangle. Symmetry
    // is therefore checked separately after each group.
    EXPECT_EQ(Eigen::LLT<InputMatrix>(e->kf_input.P_).info(), Eigen::Success);
    EXPECT_LT((e->kf_input.x_.pos - pos_at(t_end)).norm(), 0.005);
    const double ang =
        Eigen::AngleAxisd(rot_at(t_end).transpose() * e->kf_input.x_.rot.normalized().toRotationMatrix()).angle();
    EXPECT_LT(ang * 180.0 / M_PI, 0.05);
  }
}
