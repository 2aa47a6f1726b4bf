/*
 * Stores a named list of floats with range-checked access and a cached minimum and maximum.
 * Setting, filling and resizing here leave the cached limits as they are, so computeMinAndMax has
 * to run after such changes.
 */
#include "VKCoreLib/ScalarField.h"

#include "vkhostTesting.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

namespace VKCoreLib {

ScalarField::ScalarField(std::string name) : m_name(std::move(name)) {}

float ScalarField::getValue(std::size_t index) const {
  if (index >= m_values.size())
    throw std::out_of_range("scalar field '" + m_name + "': index " + std::to_string(index) + " of " +
                            std::to_string(m_values.size()));
  return m_values[index];
}

void ScalarField::setValue(std::size_t index, float value) {
  if (index >= m_values.size())
    throw std::out_of_range("scalar field '" + m_name + "': index " + std::to_string(index) + " of " +
                            std::to_string(m_values.size()));
  m_values[index] = value;
}

bool ScalarField::resizeSafe(std::size_t count, float value) {
  if (count > m_values.capacity() && vkhost::testing::TakeAllocationFailure(vkhost::testing::AllocationKind::ScalarField))
    return false;
  try {
    // Just the added elements get the value: growing from 3 to 5 sets entries 3 and 4 and keeps
    // the first three.
    m_values.resize(count, value);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

void ScalarField::fill(float value) { std::fill(m_values.begin(), m_values.end(), value); }

void ScalarField::computeMinAndMax() {
  bool any = false;
  float lo = 0.0f, hi = 0.0f;
  for (float v : m_values) {
    if (!std::isfinite(v))
      continue;
    // The first finite value seeds both limits, so the initial zeros cannot leak in: NaN, 4, 7
    // gives 4 and 7. Without a finite value both limits end as 0.
    if (!any) {
      lo = hi = v;
      any = true;
    } else {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  m_min = lo;
  m_max = hi;
}

}  // namespace VKCoreLib
