/*
 * Turns counted steps into percentages for a progress callback, reporting when the integer part
 * grows, and hands a cancel request back as false.
 */
#include "VKCoreLib/GenericProgressCallback.h"

#include <algorithm>

namespace VKCoreLib {

NormalizedProgress::NormalizedProgress(GenericProgressCallback* callback, unsigned totalSteps,
                                       unsigned totalPercentage)
    : m_callback(callback), m_totalSteps(totalSteps), m_totalPercentage(totalPercentage) {}

bool NormalizedProgress::oneStep() {
  if (!m_callback)
    return true;
  const unsigned step = ++m_steps;
  if (m_totalSteps > 0) {
    // With 200 steps and a total of 50 percent, step 30 gives 7.5; steps beyond the 200th stay at
    // 50.
    const double reached = std::min(static_cast<double>(step) * m_totalPercentage / m_totalSteps,
                                    static_cast<double>(m_totalPercentage));
    const float percent = static_cast<float>(reached);
    const int whole = static_cast<int>(percent);
    // Of several threads reaching the same integer part, one reports it.
    int reported = m_reportedPercent.load();
    // A failed exchange reloads reported, so the loop ends once another thread has stored this
    // percentage or a higher one.
    while (whole > reported)
      if (m_reportedPercent.compare_exchange_weak(reported, whole)) {
        m_callback->update(percent);
        break;
      }
  }
  return !m_callback->isCancelRequested();
}

}  // namespace VKCoreLib
