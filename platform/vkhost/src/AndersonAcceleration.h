#pragma once

#include <Eigen/Core>

#include <cmath>
#include <cstddef>
#include <deque>
#include <utility>

#include "vkhost_export.h"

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
class VKHOST_EXPORT AndersonAcceleration {
 public:
  using Vector = Eigen::VectorXd;

  // Extrapolates from at most `window` earlier steps.
  explicit AndersonAcceleration(std::size_t window) : m_window(window) {}

  // The point to try after the iterate u whose plain step is g = G(u): the
  // extrapolation once there is a step to extrapolate from, else g itself.
  // Defined in the library: the least-squares solve (Eigen's complete
  // orthogonal decomposition) is compiled there once. Exported for the tests.
  const Vector& propose(const Vector& u, const Vector& g);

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
