#pragma once

#include <Eigen/Dense>

#include <cmath>
#include <cstddef>
#include <deque>
#include <utility>

namespace VKCoreLib {
namespace detail {

// Anderson acceleration of a fixed-point iteration u <- G(u), with the
// safeguard of a descent method: the next point is extrapolated from the
// last few steps (the combination of the recent G values whose residuals
// G(u) - u cancel best), and an extrapolated point that raises the error is
// dropped in favour of the plain step G(u), after which the history starts
// over. Used on the parameters of the ICP transform, where plain steps
// crawl along slides (walls, floors) and the extrapolation takes the
// slide's remaining length in one or two steps.
class AndersonAcceleration {
 public:
  using Vector = Eigen::VectorXd;

  // Extrapolates from at most `window` earlier steps.
  explicit AndersonAcceleration(std::size_t window) : m_window(window) {}

  // The point to try after the iterate u whose plain step is g = G(u): the
  // extrapolation once there is a step to extrapolate from, else g itself.
  const Vector& propose(const Vector& u, const Vector& g) {
    m_plain = g;
    m_history.emplace_back(g, g - u);
    if (m_history.size() > m_window + 1)
      m_history.pop_front();
    m_accelerated = false;
    m_proposal = g;
    const std::size_t n = m_history.size();
    if (n < 2)
      return m_proposal;
    const Vector& f = m_history.back().second;
    Eigen::MatrixXd dF(f.size(), static_cast<Eigen::Index>(n - 1));
    Eigen::MatrixXd dG(g.size(), static_cast<Eigen::Index>(n - 1));
    for (std::size_t j = 0; j + 1 < n; ++j) {
      dF.col(static_cast<Eigen::Index>(j)) = f - m_history[j].second;
      dG.col(static_cast<Eigen::Index>(j)) = g - m_history[j].first;
    }
    const Vector theta = dF.completeOrthogonalDecomposition().solve(f);
    const Vector next = g - dG * theta;
    if (!next.allFinite())
      return m_proposal;
    m_proposal = next;
    m_accelerated = true;
    return m_proposal;
  }

  // The point to go on from, given the error at the proposal and at the
  // iterate it was proposed after: an extrapolation that raised the error
  // gives way to the plain step (and the history restarts); false then, and
  // the caller evaluates the plain step instead. A plain step is always taken.
  bool accept(double proposalError, double currentError) {
    if (!m_accelerated || proposalError <= currentError)
      return true;
    restart();
    m_proposal = m_plain;
    return false;
  }

  const Vector& current() const { return m_proposal; }
  bool accelerated() const { return m_accelerated; }
  // Forgets the steps so far, e.g. when the map G changes.
  void restart() {
    m_history.clear();
    m_accelerated = false;
  }

 private:
  std::size_t m_window;
  std::deque<std::pair<Vector, Vector>> m_history;  // (G(u), G(u) - u), oldest first
  Vector m_plain;
  Vector m_proposal;
  bool m_accelerated = false;
};

}  // namespace detail
}  // namespace VKCoreLib
