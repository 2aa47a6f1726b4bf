#pragma once

#include "Vector3Tpl.h"
#include "vkHObject.h"

// A scene object whose stored coordinates are shifted and scaled from the
// global ones: stored = (global + shift) * scale, so
// global = stored / scale - shift.
class VKHOST_EXPORT vkShiftedObject : public vkHObject {
 public:
  using vkHObject::vkHObject;

  void setGlobalShift(double x, double y, double z) { m_shift = CCVector3d(x, y, z); }
  void setGlobalShift(const CCVector3d& shift) { m_shift = shift; }
  const CCVector3d& getGlobalShift() const { return m_shift; }
  void setGlobalScale(double scale) { m_scale = scale; }
  double getGlobalScale() const { return m_scale; }
  // Takes the shift and scale of another object.
  void copyGlobalShiftAndScale(const vkShiftedObject& other) {
    m_shift = other.m_shift;
    m_scale = other.m_scale;
  }

  // True when the shift is not zero or the scale is not 1.
  bool isShifted() const;
  CCVector3d toGlobal3d(const CCVector3& stored) const;
  CCVector3d toGlobal3d(const CCVector3d& stored) const;

 private:
  CCVector3d m_shift;
  double m_scale = 1.0;
};
