/*
 * Maps stored coordinates back to global ones as stored / scale - shift: stored 10, scale 2, shift
 * 3 gives 2.
 */
#include "vkShiftedObject.h"

bool vkShiftedObject::isShifted() const {
  return m_shift.x != 0.0 || m_shift.y != 0.0 || m_shift.z != 0.0 || m_scale != 1.0;
}

CCVector3d vkShiftedObject::toGlobal3d(const CCVector3d& stored) const { return stored / m_scale - m_shift; }

CCVector3d vkShiftedObject::toGlobal3d(const CCVector3& stored) const {
  return toGlobal3d(CCVector3d(stored.x, stored.y, stored.z));
}
