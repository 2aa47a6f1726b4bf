// Keys of the variables and the Eigen types the factor graph uses for vectors
// and matrices.
#pragma once

#include <Eigen/Core>

#include <cstdint>

namespace gtsam {

// A variable's key: a plain integer (key frames 0, 1, 2, ...) or a Symbol.
using Key = std::uint64_t;

using Vector = Eigen::VectorXd;
using Matrix = Eigen::MatrixXd;
using Vector3 = Eigen::Vector3d;
using Point3 = Eigen::Vector3d;

namespace detail {
// Friend of the classes whose state the solvers read and write.
struct Access;
}  // namespace detail

}  // namespace gtsam
