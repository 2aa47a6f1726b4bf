/*
 * Implements the step "state plus scaled error vector" for both compound states, along with the
 * rotation formulas it rests on. Vector parts are added directly, while each rotation is
 * multiplied by a small quaternion that so3_boxplus obtains from so3_exp_quaternion. The component
 * lists filled here use the same offsets as the boxplus functions, so a change of layout has to
 * reach both.
 */
#include "frontend/IKFoM/IKFoM_toolkit.h"

#include <cmath>

void ComponentLists::register_rotation_components() {
  rotation_list.push_back({3, 3});
  rotation_list.push_back({6, 6});
}

void InputState::register_vect_components() {
  // Offsets 3 and 6 are left out because they are rotations, registered separately; six blocks
  // here plus those two make 24 dimensions.
  for (int32_t i : {0, 9, 12, 15, 18, 21}) vector_list.push_back({i, i, 3});
}

void OutputState::register_vect_components() {
  for (int32_t i : {0, 9, 12, 15, 18, 21, 24, 27}) vector_list.push_back({i, i, 3});
}

double so3_exp_quaternion(const Eigen::Vector3d& v, double s, Eigen::Vector3d& vector_part) {
  const double a = s * s * v.squaredNorm();
  // 2^-13 is the square root of 2^-26: below it the series is exact to double
  // precision and avoids sin(θ)/θ losing digits.
  constexpr double kSeriesBound = 1.0 / 8192.0;
  double w;
  double k;
  // The test is on the squared angle, so the series serves angles below about 0.011 rad, including
  // zero, where the other branch would divide by zero.
  if (a >= kSeriesBound) {
    const double theta = std::sqrt(a);
    w = std::cos(theta);
    k = std::sin(theta) / theta;
  } else {
    const double a2 = a * a;
    const double a3 = a2 * a;
    w = 1.0 - a / 2.0 + a2 / 24.0 - a3 / 720.0;
    k = 1.0 - a / 6.0 + a2 / 120.0 - a3 / 5040.0;
  }
  vector_part = k * s * v;
  return w;
}

void so3_boxplus(Eigen::Quaterniond& q, const Eigen::Vector3d& v, double s) {
  Eigen::Vector3d vec;
  // Half the angle goes in because a quaternion holds half angles: v = (0, 0, π/2) with s = 1
  // gives w = z = 0.707, a 90° turn.
  const double w = so3_exp_quaternion(v, s / 2.0, vec);
  const Eigen::Quaterniond d(w, vec.x(), vec.y(), vec.z());
  q = q * d;
}

Eigen::Matrix3d skew_symmetric3(const Eigen::Vector3d& v) {
  Eigen::Matrix3d m;
  m << 0.0, -v.z(), v.y(),
      v.z(), 0.0, -v.x(),
      -v.y(), v.x(), 0.0;
  return m;
}

Eigen::Matrix3d so3_left_jacobian(const Eigen::Vector3d& v) {
  const double t = v.norm();
  // Both coefficients below divide by t squared, so a vanishing angle must leave here with the
  // limit value.
  if (t < 1e-11) return Eigen::Matrix3d::Identity();
  const Eigen::Matrix3d k = skew_symmetric3(v);
  const double t2 = t * t;
  return Eigen::Matrix3d::Identity() + ((1.0 - std::cos(t)) / t2) * k +
         ((1.0 - std::sin(t) / t) / t2) * (k * k);
}

Eigen::Matrix3d normalized_rotation(const Eigen::Quaterniond& q) {
  if (q.squaredNorm() == 0.0) return q.toRotationMatrix();
  return q.normalized().toRotationMatrix();
}

void state_boxplus(InputState& x, const InputVector& d, double s) {
  x.pos += s * d.segment<3>(0);
  so3_boxplus(x.rot, d.segment<3>(3), s);
  so3_boxplus(x.ext_rot, d.segment<3>(6), s);
  x.ext_pos += s * d.segment<3>(9);
  x.vel += s * d.segment<3>(12);
  x.gyro_bias += s * d.segment<3>(15);
  x.acc_bias += s * d.segment<3>(18);
  x.grav += s * d.segment<3>(21);
}

// Entries 15 to 20 are rate and acceleration here but the two biases in InputState, so error
// vectors of the two kinds are not interchangeable.
void output_state_boxplus(OutputState& x, const OutputVector& d, double s) {
  x.pos += s * d.segment<3>(0);
  so3_boxplus(x.rot, d.segment<3>(3), s);
  so3_boxplus(x.ext_rot, d.segment<3>(6), s);
  x.ext_pos += s * d.segment<3>(9);
  x.vel += s * d.segment<3>(12);
  x.ang_vel += s * d.segment<3>(15);
  x.lin_acc += s * d.segment<3>(18);
  x.grav += s * d.segment<3>(21);
  x.gyro_bias += s * d.segment<3>(24);
  x.acc_bias += s * d.segment<3>(27);
}
