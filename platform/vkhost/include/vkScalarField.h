#pragma once

#include "VKCoreLib/ScalarField.h"
#include "vkColorScale.h"

// A scene cloud's scalar field: stored floats plus a double shift of its own,
// so large values (GPS times) keep their precision; true value = stored + shift.
class VKHOST_EXPORT vkScalarField : public VKCoreLib::ScalarField {
 public:
  using VKCoreLib::ScalarField::ScalarField;

  void setGlobalShift(double shift) { m_shift = shift; }
  double getGlobalShift() const { return m_shift; }
  // Throws std::out_of_range like getValue().
  double trueValue(std::size_t index) const { return static_cast<double>(getValue(index)) + m_shift; }

  // The scale the field is coloured by when displayed; null: the view's own.
  void setColorScale(vkColorScale::Shared scale) { m_colorScale = std::move(scale); }
  const vkColorScale::Shared& getColorScale() const { return m_colorScale; }

 private:
  double m_shift = 0.0;
  vkColorScale::Shared m_colorScale;
};
