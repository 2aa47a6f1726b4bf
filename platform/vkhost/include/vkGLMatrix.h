#pragma once

#include "Vector3Tpl.h"

#include <algorithm>
#include <cmath>

// A 4x4 transform as the host's scene keeps it: 16 values in column-major
// order (element (row r, column c) at c * 4 + r), the identity by default.
template <typename T>
class vkGLMatrixTpl {
 public:
  vkGLMatrixTpl() { toIdentity(); }
  explicit vkGLMatrixTpl(const T* columnMajor16) { std::copy(columnMajor16, columnMajor16 + 16, m_mat); }
  // The same matrix in another value type (float <-> double).
  template <typename U>
  explicit vkGLMatrixTpl(const vkGLMatrixTpl<U>& other) {
    for (int i = 0; i < 16; ++i)
      m_mat[i] = static_cast<T>(other.data()[i]);
  }

  void toIdentity() {
    std::fill(m_mat, m_mat + 16, T(0));
    m_mat[0] = m_mat[5] = m_mat[10] = m_mat[15] = T(1);
  }

  // A turn of `angle_rad` (right-handed) about `axis`, then the translation
  // `t`. The axis is taken at unit length; a zero axis gives no turn.
  void initFromParameters(T angle_rad, const Vector3Tpl<T>& axis, const Vector3Tpl<T>& t) {
    Vector3Tpl<T> k = axis;
    k.normalize();
    if (k.norm2() == T(0))
      angle_rad = T(0);
    const T c = std::cos(angle_rad);
    const T s = std::sin(angle_rad);
    const T v = T(1) - c;
    toIdentity();
    vkGLMatrixTpl& m = *this;
    m(0, 0) = c + k.x * k.x * v;
    m(0, 1) = k.x * k.y * v - k.z * s;
    m(0, 2) = k.x * k.z * v + k.y * s;
    m(1, 0) = k.y * k.x * v + k.z * s;
    m(1, 1) = c + k.y * k.y * v;
    m(1, 2) = k.y * k.z * v - k.x * s;
    m(2, 0) = k.z * k.x * v - k.y * s;
    m(2, 1) = k.z * k.y * v + k.x * s;
    m(2, 2) = c + k.z * k.z * v;
    setTranslation(t);
  }

  T* data() { return m_mat; }
  const T* data() const { return m_mat; }
  T& operator()(int row, int column) { return m_mat[column * 4 + row]; }
  T operator()(int row, int column) const { return m_mat[column * 4 + row]; }

  void setTranslation(const Vector3Tpl<T>& t) {
    m_mat[12] = t.x;
    m_mat[13] = t.y;
    m_mat[14] = t.z;
  }
  Vector3Tpl<T> getTranslationAsVec3D() const { return {m_mat[12], m_mat[13], m_mat[14]}; }

  // Matrix product: (this * other) applies other first.
  vkGLMatrixTpl operator*(const vkGLMatrixTpl& other) const {
    vkGLMatrixTpl r;
    for (int c = 0; c < 4; ++c)
      for (int row = 0; row < 4; ++row) {
        T s = 0;
        for (int k = 0; k < 4; ++k)
          s += (*this)(row, k) * other(k, c);
        r(row, c) = s;
      }
    return r;
  }
  vkGLMatrixTpl& operator*=(const vkGLMatrixTpl& other) { return *this = *this * other; }

  // The transformed point (rotation, then translation).
  Vector3Tpl<T> operator*(const Vector3Tpl<T>& p) const {
    const T* m = m_mat;
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
  }

 private:
  T m_mat[16];
};

using vkGLMatrix = vkGLMatrixTpl<float>;
using vkGLMatrixd = vkGLMatrixTpl<double>;
