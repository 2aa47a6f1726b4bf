#pragma once

#include <vector>

namespace VKCoreLib {

// A square matrix of any size, empty (size 0, invalid) by default.
template <typename T>
class SquareMatrixTpl {
 public:
  SquareMatrixTpl() = default;
  explicit SquareMatrixTpl(unsigned size) : m_size(size), m_values(static_cast<std::size_t>(size) * size, T(0)) {}

  unsigned size() const { return m_size; }
  bool isValid() const { return m_size != 0; }
  void invalidate() {
    m_size = 0;
    m_values.clear();
  }
  T getValue(unsigned row, unsigned column) const { return m_values[row * m_size + column]; }
  void setValue(unsigned row, unsigned column, T value) { m_values[row * m_size + column] = value; }

 private:
  unsigned m_size = 0;
  std::vector<T> m_values;  // row after row
};

using SquareMatrixd = SquareMatrixTpl<double>;

}  // namespace VKCoreLib
