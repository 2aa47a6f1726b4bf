#include "scenecontrol/GpsTimeKey.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace KT {
namespace SceneControl {

int gpsTimeKey(float storedValue, double fieldShift) {
  const double hundredths = std::trunc((static_cast<double>(storedValue) + fieldShift) * 100.0);
  // Converting a double outside the int range is undefined; such a time (or
  // a NaN) has no key.
  if (!(hundredths >= -2147483648.0 && hundredths < 2147483648.0)) {
    qDebug("gps time %.17g s is outside the supported key range; it belongs to no frame",
           static_cast<double>(storedValue) + fieldShift);
    return 0;
  }
  return static_cast<int>(hundredths);
}

int gpsTimeKeyOfTime(double time_s, double mapFieldShift) {
  return gpsTimeKey(static_cast<float>(time_s - mapFieldShift), mapFieldShift);
}

FrameAssignmentTable::FrameAssignmentTable(const std::vector<int>& frameKeys) {
  if (frameKeys.empty() || frameKeys.front() > frameKeys.back())
    return;
  m_first = frameKeys.front();
  m_last = frameKeys.back();
  for (int k : frameKeys)
    if (k >= m_first && k <= m_last)
      m_keys.push_back(k);
  std::sort(m_keys.begin(), m_keys.end());
  m_keys.erase(std::unique(m_keys.begin(), m_keys.end()), m_keys.end());
}

int FrameAssignmentTable::frameOf(int key) const {
  if (m_keys.empty() || key < m_first || key > m_last)
    return 0;
  // m_keys.front() == m_first <= key, so the search always finds one.
  auto it = std::upper_bound(m_keys.begin(), m_keys.end(), key);
  return *(it - 1);
}

}  // namespace SceneControl
}  // namespace KT
