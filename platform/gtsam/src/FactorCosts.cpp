#include "FactorCosts.h"

#include <cmath>
#include <exception>
#include <stdexcept>

#include "PoseMath.h"
#include "gtsam/BetweenFactor.h"
#include "gtsam/GPSFactor.h"
#include "gtsam/NoiseModelFactor1.h"
#include "gtsam/PriorFactor.h"

namespace gtsam::detail {

namespace {

template <int N>
using Whitening = Eigen::Matrix<double, N, N>;

template <int N>
Whitening<N> fixedWhitening(const NonlinearFactor& factor) {
  return Whitening<N>(Access::whitening(Access::model(factor)));
}

// r = W e, written out so that W stays in doubles while e is a dual number.
template <int N, class T>
void whiten(const Whitening<N>& W, const Eigen::Matrix<T, N, 1>& e, T* r) {
  for (int i = 0; i < N; ++i) {
    T s = W(i, 0) * e[0];
    for (int j = 1; j < N; ++j) s += W(i, j) * e[j];
    r[i] = s;
  }
}

struct PosePriorCost {
  PoseT<double> prior;
  Whitening<6> W;
  template <class T>
  bool operator()(const T* x, T* r) const {
    const PoseT<T> p{prior.R.template cast<T>(), prior.t.template cast<T>()};
    whiten<6, T>(W, local(p, blockPose(x)), r);
    return true;
  }
};

struct PoseBetweenCost {
  PoseT<double> measured;
  Whitening<6> W;
  template <class T>
  bool operator()(const T* xi, const T* xj, T* r) const {
    const PoseT<T> m{measured.R.template cast<T>(), measured.t.template cast<T>()};
    whiten<6, T>(W, local(m, compose(inverse(blockPose(xi)), blockPose(xj))), r);
    return true;
  }
};

struct GpsCost {
  Point3 measured;
  Whitening<3> W;
  template <class T>
  bool operator()(const T* x, T* r) const {
    const Vec3<T> e(x[0] - measured.x(), x[1] - measured.y(), x[2] - measured.z());
    whiten<3, T>(W, e, r);
    return true;
  }
};

struct VectorPriorCost {
  Vector3 prior;
  Whitening<3> W;
  template <class T>
  bool operator()(const T* x, T* r) const {
    const Vec3<T> e(x[0] - prior.x(), x[1] - prior.y(), x[2] - prior.z());
    whiten<3, T>(W, e, r);
    return true;
  }
};

// The user's error and Jacobian, whitened. A residual or Jacobian of the
// wrong size, or an exception, is an evaluation failure (the solve stops and
// says so) rather than a write past the buffers.
class UserVector3Cost : public ceres::CostFunction {
 public:
  explicit UserVector3Cost(std::shared_ptr<const NoiseModelFactor1<Vector3>> factor)
      : factor_(std::move(factor)), W_(Access::whitening(Access::model(*factor_))) {
    set_num_residuals(static_cast<int>(W_.rows()));
    mutable_parameter_block_sizes()->push_back(3);
  }

  bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
    const Vector3 x(parameters[0][0], parameters[0][1], parameters[0][2]);
    const bool wantJacobian = jacobians != nullptr && jacobians[0] != nullptr;
    const Eigen::Index dim = W_.rows();
    try {
      Matrix H;
      const Vector e = factor_->evaluateError(x, wantJacobian ? &H : nullptr);
      if (e.size() != dim) return false;
      Eigen::Map<Vector>(residuals, dim) = W_ * e;
      if (wantJacobian) {
        if (H.rows() != dim || H.cols() != 3) return false;
        Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>>(jacobians[0], dim, 3) = W_ * H;
      }
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

 private:
  std::shared_ptr<const NoiseModelFactor1<Vector3>> factor_;
  Matrix W_;
};

struct PoseManifoldFunctor {
  template <class T>
  bool Plus(const T* x, const T* delta, T* xPlusDelta) const {
    Vec6<T> d;
    for (int i = 0; i < 6; ++i) d[i] = delta[i];
    poseToBlock(retract(blockPose(x), d), xPlusDelta);
    return true;
  }
  template <class T>
  bool Minus(const T* y, const T* x, T* yMinusX) const {
    const Vec6<T> d = local(blockPose(x), blockPose(y));
    for (int i = 0; i < 6; ++i) yMinusX[i] = d[i];
    return true;
  }
};

double* parameterBlock(ceres::Problem& problem, Variable& variable, ceres::Manifold* poseManifold) {
  double* block = variable.block.data();
  if (!problem.HasParameterBlock(block)) {
    if (variable.kind == VarKind::Pose)
      problem.AddParameterBlock(block, kPoseBlockSize, poseManifold);
    else
      problem.AddParameterBlock(block, 3);
  }
  return block;
}

}  // namespace

Variable toVariable(const Access::ValueEntry& entry) {
  Variable v;
  if (const Pose3* pose = std::get_if<Pose3>(&entry)) {
    v.kind = VarKind::Pose;
    const Eigen::Quaterniond& q = Access::quaternion(pose->rotation());
    v.block = {pose->x(), pose->y(), pose->z(), q.x(), q.y(), q.z(), q.w()};
  } else {
    const Vector3& x = std::get<Vector3>(entry);
    v.kind = VarKind::Vector3;
    v.block[0] = x.x();
    v.block[1] = x.y();
    v.block[2] = x.z();
  }
  return v;
}

VariableMap toVariables(const Values& values) {
  VariableMap variables;
  for (const auto& [key, entry] : Access::entries(values)) variables.emplace_hint(variables.end(), key, toVariable(entry));
  return variables;
}

Values toValues(const VariableMap& variables) {
  Values values;
  auto& entries = Access::entries(values);
  for (const auto& [key, v] : variables) {
    const double* b = v.block.data();
    if (v.kind == VarKind::Pose) {
      // The block holds a unit quaternion (the manifold keeps it one), so it
      // is taken over as it is.
      const Eigen::Quaterniond q(b[6], b[3], b[4], b[5]);
      entries.emplace_hint(entries.end(), key, Pose3(Access::rot3(q), Point3(b[0], b[1], b[2])));
    } else {
      entries.emplace_hint(entries.end(), key, Vector3(b[0], b[1], b[2]));
    }
  }
  return values;
}

bool allFinite(const Variable& variable) {
  const int n = variable.kind == VarKind::Pose ? kPoseBlockSize : 3;
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(variable.block[i])) return false;
  return true;
}

std::vector<VarKind> expectedKinds(const NonlinearFactor& factor) {
  if (dynamic_cast<const PriorFactor<Pose3>*>(&factor) || dynamic_cast<const GPSFactor*>(&factor)) return {VarKind::Pose};
  if (dynamic_cast<const BetweenFactor<Pose3>*>(&factor)) return {VarKind::Pose, VarKind::Pose};
  if (dynamic_cast<const PriorFactor<Vector3>*>(&factor) || dynamic_cast<const NoiseModelFactor1<Vector3>*>(&factor))
    return {VarKind::Vector3};
  throw std::invalid_argument("factor of a class the solvers do not know");
}

bool finiteFactor(const NonlinearFactor& factor) {
  if (!Access::whitening(Access::model(factor)).allFinite()) return false;
  auto finitePose = [](const Pose3& p) {
    return p.translation().allFinite() && Access::quaternion(p.rotation()).coeffs().allFinite();
  };
  if (const auto* prior = dynamic_cast<const PriorFactor<Pose3>*>(&factor)) return finitePose(Access::prior(*prior));
  if (const auto* between = dynamic_cast<const BetweenFactor<Pose3>*>(&factor)) return finitePose(Access::measured(*between));
  if (const auto* gps = dynamic_cast<const GPSFactor*>(&factor)) return Access::measured(*gps).allFinite();
  if (const auto* prior = dynamic_cast<const PriorFactor<Vector3>*>(&factor)) return Access::prior(*prior).allFinite();
  return true;
}

std::unique_ptr<ceres::Manifold> makePoseManifold() {
  return std::make_unique<ceres::AutoDiffManifold<PoseManifoldFunctor, kPoseBlockSize, 6>>();
}

void addFactor(ceres::Problem& problem, const NonlinearFactor::shared_ptr& factor, VariableMap& variables,
               ceres::Manifold* poseManifold) {
  const std::vector<Key>& keys = Access::keys(*factor);
  auto block = [&](std::size_t i) { return parameterBlock(problem, variables.at(keys[i]), poseManifold); };
  const NonlinearFactor& f = *factor;
  if (const auto* prior = dynamic_cast<const PriorFactor<Pose3>*>(&f)) {
    auto* cost = new ceres::AutoDiffCostFunction<PosePriorCost, 6, kPoseBlockSize>(
        new PosePriorCost{toPoseT(Access::prior(*prior)), fixedWhitening<6>(f)});
    problem.AddResidualBlock(cost, nullptr, block(0));
  } else if (const auto* between = dynamic_cast<const BetweenFactor<Pose3>*>(&f)) {
    auto* cost = new ceres::AutoDiffCostFunction<PoseBetweenCost, 6, kPoseBlockSize, kPoseBlockSize>(
        new PoseBetweenCost{toPoseT(Access::measured(*between)), fixedWhitening<6>(f)});
    problem.AddResidualBlock(cost, nullptr, block(0), block(1));
  } else if (const auto* gps = dynamic_cast<const GPSFactor*>(&f)) {
    auto* cost = new ceres::AutoDiffCostFunction<GpsCost, 3, kPoseBlockSize>(
        new GpsCost{Access::measured(*gps), fixedWhitening<3>(f)});
    problem.AddResidualBlock(cost, nullptr, block(0));
  } else if (const auto* vprior = dynamic_cast<const PriorFactor<Vector3>*>(&f)) {
    auto* cost = new ceres::AutoDiffCostFunction<VectorPriorCost, 3, 3>(
        new VectorPriorCost{Access::prior(*vprior), fixedWhitening<3>(f)});
    problem.AddResidualBlock(cost, nullptr, block(0));
  } else if (auto user = std::dynamic_pointer_cast<const NoiseModelFactor1<Vector3>>(factor)) {
    problem.AddResidualBlock(new UserVector3Cost(std::move(user)), nullptr, block(0));
  } else {
    throw std::invalid_argument("factor of a class the solvers do not know");
  }
}

ceres::Solver::Options baseSolverOptions() {
  ceres::Solver::Options options;
  options.minimizer_type = ceres::TRUST_REGION;
  options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
  options.jacobi_scaling = true;
  // The normal equations square the condition number, which the run's
  // priors (variance 1e-12 next to GNSS variances of 1e-3) make large; a few
  // steps of iterative refinement recover the digits the factorisation
  // loses.
  options.max_num_refinement_iterations = 3;
  options.num_threads = 1;
  options.logging_type = ceres::SILENT;
  options.minimizer_progress_to_stdout = false;
  return options;
}

}  // namespace gtsam::detail
