#pragma once

#include "vkhost_export.h"

#include <string>
#include <vector>

namespace VKCoreLib {

// One float per point, with a name and the range of its values. Reads and
// writes are checked.
class VKHOST_EXPORT ScalarField {
 public:
  explicit ScalarField(std::string name = std::string());
  virtual ~ScalarField() = default;

  const std::string& getName() const { return m_name; }
  void setName(const std::string& name) { m_name = name; }

  std::size_t size() const { return m_values.size(); }
  // Throws std::out_of_range for an index at or beyond size().
  float getValue(std::size_t index) const;
  void setValue(std::size_t index, float value);
  void addElement(float value) { m_values.push_back(value); }
  // New elements take the given value; false when memory is short.
  bool resizeSafe(std::size_t count, float value = 0.0f);
  void fill(float value);

  // The range of the finite values, kept until the next computation (after
  // bulk writes); 0 and 0 when there is none.
  virtual void computeMinAndMax();
  float getMin() const { return m_min; }
  float getMax() const { return m_max; }

  const std::vector<float>& values() const { return m_values; }

 private:
  std::string m_name;
  std::vector<float> m_values;
  float m_min = 0.0f;
  float m_max = 0.0f;
};

}  // namespace VKCoreLib
