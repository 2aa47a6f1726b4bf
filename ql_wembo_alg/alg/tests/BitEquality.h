// Bit-for-bit comparison of the filters' matrices, vectors, quaternions and
// states, for tests that check that a step left something exactly as it was.
#pragma once

#include <cstring>

#include <Eigen/Geometry>

#include "frontend/IKFoM/IKFoM_toolkit.h"

namespace bit_equality {

template <class M>
bool same_bits(const M& a, const M& b) {
  return std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

inline bool same_bits(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return same_bits(a.coeffs(), b.coeffs());
}

inline bool same_bits(const OutputState& a, const OutputState& b) {
  return same_bits(a.pos, b.pos) && same_bits(a.rot, b.rot) && same_bits(a.ext_rot, b.ext_rot) &&
         same_bits(a.ext_pos, b.ext_pos) && same_bits(a.vel, b.vel) && same_bits(a.ang_vel, b.ang_vel) &&
         same_bits(a.lin_acc, b.lin_acc) && same_bits(a.grav, b.grav) && same_bits(a.gyro_bias, b.gyro_bias) &&
         same_bits(a.acc_bias, b.acc_bias);
}

inline bool same_bits(const InputState& a, const InputState& b) {
  return same_bits(a.pos, b.pos) && same_bits(a.rot, b.rot) && same_bits(a.ext_rot, b.ext_rot) &&
         same_bits(a.ext_pos, b.ext_pos) && same_bits(a.vel, b.vel) && same_bits(a.gyro_bias, b.gyro_bias) &&
         same_bits(a.acc_bias, b.acc_bias) && same_bits(a.grav, b.grav);
}

}  // namespace bit_equality
