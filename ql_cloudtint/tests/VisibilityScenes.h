#pragma once
// Small scenes for the visibility tests: points spread evenly over a sphere.
#include <Eigen/Core>

#include <cmath>
#include <vector>

namespace cloudtint_test {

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
