#pragma once

#include <cmath>

// A 3-vector of the host's value types (float for stored coordinates, double
// for global ones).
template <typename T>
struct Vector3Tpl {
  T x{0};
  T y{0};
  T z{0};

  constexpr Vector3Tpl() = default;
  constexpr Vector3Tpl(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}
  // The same vector in another value type (float <-> double).
  template <typename U>
  constexpr explicit Vector3Tpl(const Vector3Tpl<U>& o)
      : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)), z(static_cast<T>(o.z)) {}
  template <typename U>
  static constexpr Vector3Tpl fromArray(const U* v) {
    return Vector3Tpl(static_cast<T>(v[0]), static_cast<T>(v[1]), static_cast<T>(v[2]));
  }

  T& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  const T& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  Vector3Tpl operator+(const Vector3Tpl& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vector3Tpl operator-(const Vector3Tpl& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vector3Tpl operator-() const { return {-x, -y, -z}; }
  Vector3Tpl operator*(T s) const { return {x * s, y * s, z * s}; }
  Vector3Tpl operator/(T s) const { return {x / s, y / s, z / s}; }
  Vector3Tpl& operator+=(const Vector3Tpl& o) { return *this = *this + o; }
  Vector3Tpl& operator-=(const Vector3Tpl& o) { return *this = *this - o; }
  Vector3Tpl& operator*=(T s) { return *this = *this * s; }
  Vector3Tpl& operator/=(T s) { return *this = *this / s; }
  bool operator==(const Vector3Tpl& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const Vector3Tpl& o) const { return !(*this == o); }

  T dot(const Vector3Tpl& o) const { return x * o.x + y * o.y + z * o.z; }
  Vector3Tpl cross(const Vector3Tpl& o) const {
    return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
  }
  T norm2() const { return dot(*this); }
  T norm() const { return std::sqrt(norm2()); }
  // Scales to unit length; a vector of (near) zero length (not above the
  // double epsilon) is left as it is rather than blown up.
  void normalize() {
    const T n = norm();
    if (static_cast<double>(n) > 2.220446049250313e-16) {
      x /= n;
      y /= n;
      z /= n;
    }
  }
};

using CCVector3 = Vector3Tpl<float>;
using CCVector3d = Vector3Tpl<double>;
