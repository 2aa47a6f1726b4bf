#include "gtsam/ISAM2.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "FactorCosts.h"
#include "PoseMath.h"

namespace gtsam {

using detail::Access;
using detail::VarKind;

namespace {

const VarKind kPoseKind = VarKind::Pose;
const VarKind kVectorKind = VarKind::Vector3;

const VarKind kBiasKind = VarKind::Bias;

const VarKind* kindOfEntry(const Access::ValueEntry& entry) {
  if (std::holds_alternative<Pose3>(entry)) return &kPoseKind;
  return std::holds_alternative<Vector3>(entry) ? &kVectorKind : &kBiasKind;
}

// Levenberg-Marquardt's trust-region radius at the start of a solve: the
// radius the last solve ended with, kept between 1e4 (Ceres' own start) and
// 1e8, from which a rejected step (a large correction such as a loop
// closure) falls back within a few halvings. The first solve starts at 1e8:
// from 1e4 the damping slows the weak directions of a long chain, and the
// solve stops on the parameter test while they are still 1e-7 m off.
constexpr double kMinStartRadius = 1e4;
constexpr double kMaxStartRadius = 1e8;
// Iterations of a solve: see update().
constexpr int kColdIterations = 50;
constexpr int kWarmIterations = 1;

// Records the radius, and whether the solve reached the rounding floor: on a
// large graph the steps near the solution stay above the parameter test
// (1e-12 of the state's norm) while their cost change is rounding noise, so
// a rejected step that changes the cost by less than 1e-14 of it marks
// convergence too.
class IterationTracker : public ceres::IterationCallback {
 public:
  ceres::CallbackReturnType operator()(const ceres::IterationSummary& s) override {
    radius = s.trust_region_radius;
    if (s.iteration > 0 && !s.step_is_successful && std::abs(s.cost_change) <= 1e-14 * s.cost) atFloor = true;
    return atFloor ? ceres::SOLVER_TERMINATE_SUCCESSFULLY : ceres::SOLVER_CONTINUE;
  }
  double radius = kMinStartRadius;
  bool atFloor = false;
};

}  // namespace

struct ISAM2::Impl {
  ISAM2Params params;
  std::vector<NonlinearFactor::shared_ptr> factors;
  // The estimate, as the parameter blocks of `problem`.
  detail::VariableMap variables;
  // Declared before the problem, which uses it until it is destroyed.
  std::unique_ptr<ceres::Manifold> poseManifold = detail::makePoseManifold();
  ceres::Problem problem{detail::problemOptions()};
  // The estimate is the solution of the graph: nothing to continue.
  bool converged = true;
  // Factors whose measurement or noise model is not finite: every solve of
  // the graph fails while it holds one, so none is started.
  std::size_t nonFiniteFactors = 0;
  // The last solve succeeded: the next one starts at its solution.
  bool warm = false;
  // Marginal covariances computed since the last change.
  std::map<Key, Matrix> marginals;
  // Trust-region radius the next solve starts from.
  double radius = kMaxStartRadius;

  // The odometry shortcut applies when every factor is a Pose3 between
  // factor from a known key to a new key that no other factor touches.
  bool odometryOnly(const std::vector<NonlinearFactor::shared_ptr>& added, const Values& newTheta) const {
    std::set<Key> touched;
    for (const auto& f : added) {
      if (!dynamic_cast<const BetweenFactor<Pose3>*>(f.get())) return false;
      const std::vector<Key>& keys = Access::keys(*f);
      if (variables.count(keys[0]) == 0 || Access::entries(newTheta).count(keys[1]) == 0) return false;
      if (!touched.insert(keys[1]).second) return false;
    }
    return true;
  }
};

ISAM2::ISAM2(const ISAM2Params& params) : impl_(std::make_unique<Impl>()) { impl_->params = params; }

ISAM2::~ISAM2() = default;

ISAM2Result ISAM2::update(const NonlinearFactorGraph& newFactors, const Values& newTheta) {
  Impl& s = *impl_;
  const auto& newEntries = Access::entries(newTheta);

  // Every check comes before the first change.
  for (const auto& entry : newEntries)
    if (s.variables.count(entry.first) != 0) throw ValuesKeyAlreadyExists(entry.first);
  auto kindOf = [&](Key key) -> const VarKind* {
    const auto known = s.variables.find(key);
    if (known != s.variables.end()) return &known->second.kind;
    const auto added = newEntries.find(key);
    return added == newEntries.end() ? nullptr : kindOfEntry(added->second);
  };
  std::vector<NonlinearFactor::shared_ptr> added;
  for (const auto& f : Access::factors(newFactors)) {
    if (!f) continue;
    detail::checkFactorKeys(*f, kindOf);
    added.push_back(f);
  }

  if (added.empty() && newEntries.empty() && s.converged) return {};
  s.marginals.clear();

  const bool shortcut = s.converged && s.odometryOnly(added, newTheta);
  std::vector<Key> newKeys;
  for (const auto& [key, entry] : newEntries) {
    s.variables.emplace(key, detail::toVariable(entry));
    newKeys.push_back(key);
  }
  for (const auto& f : added) {
    s.factors.push_back(f);
    if (!detail::finiteFactor(*f)) ++s.nonFiniteFactors;
    detail::addFactor(s.problem, f, s.variables, s.poseManifold.get());
  }

  auto fail = [&](const std::string& why, const std::vector<std::pair<Key, detail::Variable>>& before) {
    for (const auto& [key, v] : before) s.variables.at(key).block = v.block;
    for (const Key key : newKeys) s.variables.at(key) = detail::toVariable(newEntries.at(key));
    s.converged = false;
    s.warm = false;
    spdlog::warn("ISAM2 update: {}; the estimate keeps its previous values and the new keys their initial values", why);
    return ISAM2Result{false};
  };

  if (shortcut) {
    // The new pose satisfies its only factor exactly and nothing else
    // depends on it, so the composition is the solution of the larger graph.
    for (const auto& f : added) {
      const auto& between = static_cast<const BetweenFactor<Pose3>&>(*f);
      const std::vector<Key>& keys = Access::keys(between);
      detail::Variable& to = s.variables.at(keys[1]);
      detail::poseToBlock(detail::compose(detail::blockPose(s.variables.at(keys[0]).block.data()),
                                          detail::toPoseT(Access::measured(between))),
                          to.block.data());
      if (!detail::allFinite(to)) return fail("odometry extension gave a non-finite pose", {});
    }
    return {};
  }

  std::vector<std::pair<Key, detail::Variable>> before(s.variables.begin(), s.variables.end());
  if (s.nonFiniteFactors > 0) return fail("the graph holds a factor with a non-finite measurement or noise model", before);
  for (const Key key : newKeys)
    if (!detail::allFinite(s.variables.at(key))) return fail("non-finite initial value of key " + std::to_string(key), before);

  ceres::Solver::Options options = detail::baseSolverOptions();
  // A relative cost decrease of 1e-12 stops Levenberg-Marquardt while the
  // weak directions of a long chain held by tight priors are still 1e-6 m
  // off: the test is kept at the cost's own rounding and the parameter step
  // decides, or the rounding floor (see IterationTracker).
  options.function_tolerance = 1e-16;
  options.gradient_tolerance = 1e-12;
  options.parameter_tolerance = 1e-12;
  // A warm-started solve of a large graph costs tens of milliseconds per
  // iteration, too much for one key frame: it takes one iteration, and the
  // following updates (the run makes five empty ones after each correction)
  // continue it until it converges. A cold start solves in full.
  options.max_num_iterations = s.warm ? kWarmIterations : kColdIterations;
  options.initial_trust_region_radius = s.radius;
  IterationTracker tracker;
  options.callbacks.push_back(&tracker);
  ceres::Solver::Summary summary;
  ceres::Solve(options, &s.problem, &summary);
  if (!summary.IsSolutionUsable()) return fail("solve failed (" + summary.message + ")", before);
  for (const auto& entry : s.variables)
    if (!detail::allFinite(entry.second)) return fail("solve gave a non-finite estimate", before);
  s.converged = summary.termination_type == ceres::CONVERGENCE || tracker.atFloor;
  s.warm = true;
  s.radius = std::clamp(tracker.radius, kMinStartRadius, kMaxStartRadius);
  return {};
}

Values ISAM2::calculateEstimate() const { return detail::toValues(impl_->variables); }

Matrix ISAM2::marginalCovariance(Key key) const {
  Impl& s = *impl_;
  const auto cached = s.marginals.find(key);
  if (cached != s.marginals.end()) return cached->second;
  const auto variable = s.variables.find(key);
  if (variable == s.variables.end()) throw ValuesKeyDoesNotExist(key);
  double* block = variable->second.block.data();
  Matrix result;
  if (s.problem.HasParameterBlock(block)) {
    ceres::Covariance::Options options;
    options.num_threads = 1;
    // Sparse QR of the Jacobian: reports a rank-deficient one as a failure.
    options.algorithm_type = ceres::SPARSE_QR;
    ceres::Covariance covariance(options);
    const std::vector<std::pair<const double*, const double*>> blocks = {{block, block}};
    if (covariance.Compute(blocks, &s.problem)) {
      const int n = s.problem.ParameterBlockTangentSize(block);
      Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> c(n, n);
      if (covariance.GetCovarianceBlockInTangentSpace(block, block, c.data())) result = c;
    }
  }
  if (result.size() == 0)
    spdlog::warn("ISAM2 marginal covariance of key {}: the graph does not determine it (rank-deficient)", key);
  s.marginals[key] = result;
  return result;
}

}  // namespace gtsam
