/*
 * Solves a small least-squares problem over the recent steps to guess where a fixed-point
 * iteration is heading, and keeps the plain step as the proposal whenever no finite guess comes
 * out.
 */
#include "AndersonAcceleration.h"

#include <Eigen/Dense>

namespace VKCoreLib {
namespace detail {

const AndersonAcceleration::Vector& AndersonAcceleration::propose(const Vector& u, const Vector& g) {
  m_plain = g;
  m_history.emplace_back(g, g - u);
  // The newest entry is the base of the differences below, so window + 1 entries give at most
  // window columns.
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
  // Repeated or parallel steps make dF rank-deficient; this decomposition still gives a solution
  // then, the one of least norm.
  const Vector theta = dF.completeOrthogonalDecomposition().solve(f);
  const Vector next = g - dG * theta;
  if (!next.allFinite())
    return m_proposal;
  m_proposal = next;
  m_accelerated = true;
  return m_proposal;
}

}  // namespace detail
}  // namespace VKCoreLib
