#pragma once
// Small scenes of the frame preparation tests: cloud points by position and
// points spread evenly over a sphere.
#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ql_cloudtint/ColoringPoint.h"

namespace cloudtint_test {

inline cloudtint::ColoringPoint pointAt(const Eigen::Vector3d& v, std::int32_t intensity = 0) {
  cloudtint::ColoringPoint p;
  p.x = v.x();
  p.y = v.y();
  p.z = v.z();
  p.intensity = intensity;
  return p;
}

// n unit directions along a golden-angle spiral from the north pole (+z)
// to the south pole.
inline std::vector<Eigen::Vector3d> sphereDirections(int n) {
  std::vector<Eigen::Vector3d> directions;
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int k = 0; k < n; ++k) {
    const double z = 1.0 - 2.0 * (k + 0.5) / n;
    const double ring = std::sqrt(1.0 - z * z);
    directions.emplace_back(ring * std::cos(golden * k), ring * std::sin(golden * k), z);
  }
  return directions;
}

}  // namespace cloudtint_test
