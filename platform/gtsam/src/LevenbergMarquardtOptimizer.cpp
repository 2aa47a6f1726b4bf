/*
 * Solves a whole factor graph in one batch with Ceres. The constructor checks the factors' keys
 * and evaluates the cost at the initial values; optimize() builds a fresh problem from the stored
 * values, solves it and stores the result. Values and error are replaced only after a usable,
 * finite solve, so a failed one leaves both as they were.
 */
#include "gtsam/LevenbergMarquardtOptimizer.h"

#include <spdlog/spdlog.h>

#include <limits>

#include "FactorCosts.h"

namespace gtsam {

using detail::Access;

namespace {

// Skips null factors. The problem refers to the blocks inside variables and to the manifold, so
// both must outlive it.
void buildProblem(ceres::Problem& problem, const NonlinearFactorGraph& graph, detail::VariableMap& variables,
                  ceres::Manifold* poseManifold) {
  for (const auto& f : Access::factors(graph))
    if (f) detail::addFactor(problem, f, variables, poseManifold);
}

// Ends the solve once a successful step lowers the cost by less than the
// absolute tolerance (Ceres' own test covers the relative one).
class AbsoluteDecreaseStop : public ceres::IterationCallback {
 public:
  explicit AbsoluteDecreaseStop(double tolerance) : tolerance_(tolerance) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary& s) override {
    // Iteration 0 is the initial evaluation and has no step to judge. A rejected step does not
    // stop the solve, since a smaller trust region may still make progress. With a tolerance of
    // 1e-5, a successful step from 2.0 to 1.999995 lowers the cost by 5e-6 and ends it.
    if (s.iteration > 0 && s.step_is_successful && s.cost_change < tolerance_) return ceres::SOLVER_TERMINATE_SUCCESSFULLY;
    return ceres::SOLVER_CONTINUE;
  }

 private:
  double tolerance_;
};

}  // namespace

LevenbergMarquardtOptimizer::LevenbergMarquardtOptimizer(const NonlinearFactorGraph& graph, const Values& initial,
                                                         const LevenbergMarquardtParams& params)
    : graph_(graph), values_(initial), params_(params) {
  const auto& entries = Access::entries(values_);
  // Static, so kindOf can return their addresses; a null pointer is left to mean an unknown key.
  static const detail::VarKind pose = detail::VarKind::Pose, vector = detail::VarKind::Vector3,
                               bias = detail::VarKind::Bias;
  auto kindOf = [&](Key key) -> const detail::VarKind* {
    const auto it = entries.find(key);
    if (it == entries.end()) return nullptr;
    if (std::holds_alternative<Pose3>(it->second)) return &pose;
    return std::holds_alternative<Vector3>(it->second) ? &vector : &bias;
  };
  // Must run before buildProblem, because addFactor relies on checked keys.
  for (const auto& f : Access::factors(graph_))
    if (f) detail::checkFactorKeys(*f, kindOf);

  detail::VariableMap variables = detail::toVariables(values_);
  // Declared before the problem, which does not own it, so that it is destroyed after it.
  const auto manifold = detail::makePoseManifold();
  ceres::Problem problem(detail::problemOptions());
  buildProblem(problem, graph_, variables, manifold.get());
  double cost = 0.0;
  // Ceres' cost is half the sum of squared whitened residuals; NaN marks a graph that could not be
  // evaluated at these values.
  error_ = problem.Evaluate(ceres::Problem::EvaluateOptions(), &cost, nullptr, nullptr, nullptr)
               ? cost
               : std::numeric_limits<double>::quiet_NaN();
}

const Values& LevenbergMarquardtOptimizer::optimize() {
  detail::VariableMap variables = detail::toVariables(values_);
  const auto manifold = detail::makePoseManifold();
  ceres::Problem problem(detail::problemOptions());
  buildProblem(problem, graph_, variables, manifold.get());

  ceres::Solver::Options options = detail::baseSolverOptions();
  options.max_num_iterations = params_.maxIterations;
  options.function_tolerance = params_.relativeErrorTol;
  // Ceres damps with 1 / radius.
  options.initial_trust_region_radius = 1.0 / params_.lambdaInitial;
  AbsoluteDecreaseStop stop(params_.absoluteErrorTol);
  options.callbacks.push_back(&stop);
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);

  // Reaching the iteration limit still counts as usable, so an unconverged but finite estimate is
  // accepted.
  bool finite = summary.IsSolutionUsable();
  for (const auto& entry : variables) finite = finite && detail::allFinite(entry.second);
  if (!finite) {
    spdlog::warn("LevenbergMarquardtOptimizer: solve failed ({}); keeping the initial values", summary.message);
    return values_;
  }
  // The next call to optimize() starts from these values.
  values_ = detail::toValues(variables);
  error_ = summary.final_cost;
  return values_;
}

}  // namespace gtsam
