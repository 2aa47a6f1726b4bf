// The Ceres side of the factor graph: variables as parameter blocks (a pose
// in 7 doubles with its tangent-space manifold, a vector in 3), one residual
// block per factor, whitened by the factor's noise model.
#pragma once

#include <ceres/ceres.h>

#include <array>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Access.h"
#include "gtsam/NonlinearFactor.h"
#include "gtsam/Values.h"
#include "platform_gtsam_export.h"

namespace gtsam::detail {

enum class VarKind {
  Pose,
  Vector3,
  Bias,
};

struct Variable {
  VarKind kind = VarKind::Pose;
  // A pose: see PoseMath.h; a vector: its first 3; a bias: its first 6
  // (accelerometer first).
  std::array<double, 7> block{};
};

// Ordered like Values; the nodes' addresses stay fixed, so their blocks can
// be registered with a Ceres problem.
using VariableMap = std::map<Key, Variable>;

Variable toVariable(const Access::ValueEntry& entry);
VariableMap toVariables(const Values& values);
Values toValues(const VariableMap& variables);
bool allFinite(const Variable& variable);

// The kinds of the factor's variables in the order of its keys. Throws
// std::invalid_argument for a factor class the solvers do not know.
std::vector<VarKind> expectedKinds(const NonlinearFactor& factor);

// Throws ValuesKeyDoesNotExist when kindOf(key) is null (an unknown key),
// ValuesIncorrectType when it is not the kind the factor needs, and
// std::invalid_argument for a factor that names one key twice (Ceres cannot
// take one block twice in a residual).
template <class KindOf>
void checkFactorKeys(const NonlinearFactor& factor, KindOf kindOf) {
  const std::vector<VarKind> kinds = expectedKinds(factor);
  const std::vector<Key>& keys = Access::keys(factor);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j)
      if (keys[j] == keys[i]) throw std::invalid_argument("factor names key " + std::to_string(keys[i]) + " twice");
    const VarKind* kind = kindOf(keys[i]);
    if (kind == nullptr) throw ValuesKeyDoesNotExist(keys[i]);
    if (*kind != kinds[i]) throw ValuesIncorrectType(keys[i]);
  }
}

// Whether the factor's measurement and whitening are finite (for a user
// factor: its whitening).
bool finiteFactor(const NonlinearFactor& factor);

// The pose manifold: Plus is Retract, Minus is Local. Exported (with
// makeCost) for the Jacobian tests, which check the library's own code.
PLATFORM_GTSAM_EXPORT std::unique_ptr<ceres::Manifold> makePoseManifold();

// The factor's cost function (the caller owns it). Pose blocks take their
// Jacobians in the tangent space; see the manifold.
PLATFORM_GTSAM_EXPORT ceres::CostFunction* makeCost(const NonlinearFactor::shared_ptr& factor);

// Adds the factor's residual block, and its variables' parameter blocks when
// the problem does not hold them yet. The keys must have been checked.
void addFactor(ceres::Problem& problem, const NonlinearFactor::shared_ptr& factor, VariableMap& variables,
               ceres::Manifold* poseManifold);

// Settings shared by the solvers: Levenberg-Marquardt on the normal
// equations with a sparse Cholesky factorisation and iterative refinement,
// Jacobi scaling, one thread, nothing printed.
ceres::Solver::Options baseSolverOptions();

// Problem settings shared by the solvers: the manifold belongs to the caller,
// which keeps one for all pose blocks.
inline ceres::Problem::Options problemOptions() {
  ceres::Problem::Options options;
  options.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  return options;
}

}  // namespace gtsam::detail
