#include "VKCoreLib/ScalarField.h"

#include <algorithm>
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
  try {
    m_values.resize(count, value);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

void ScalarField::fill(float value) { std::fill(m_values.begin(), m_values.end(), value); }

}  // namespace VKCoreLib
