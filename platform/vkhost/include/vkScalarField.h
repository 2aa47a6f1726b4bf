#pragma once

#include "VKCoreLib/ScalarField.h"

// A scene cloud's scalar field: stored floats plus a double shift of its own,
// so large values (GPS times) keep their precision; true value = stored + shift.
class VKHOST_EXPORT vkScalarField : public VKCoreLib::ScalarField {
 public:
  using VKCoreLib::ScalarField::ScalarField;

  void setGlobalShift(double shift) { m_shift = shift; }
  double getGlobalShift() const { return m_shift; }
  // Throws std::out_of_range like getValue().
  double trueValue(std::size_t index) const { return static_cast<double>(getValue(index)) + m_shift; }

 private:
  double m_shift = 0.0;
};
