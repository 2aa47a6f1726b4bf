#pragma once

#include <cmath>

// A 2-vector of the host's value types.
template <typename T>
struct Vector2Tpl {
  T x{0};
  T y{0};

  constexpr Vector2Tpl() = default;
  constexpr Vector2Tpl(T x_, T y_) : x(x_), y(y_) {}

  Vector2Tpl operator+(const Vector2Tpl& o) const { return {x + o.x, y + o.y}; }
  Vector2Tpl operator-(const Vector2Tpl& o) const { return {x - o.x, y - o.y}; }
  Vector2Tpl operator-() const { return {-x, -y}; }
  Vector2Tpl operator*(T s) const { return {x * s, y * s}; }
  Vector2Tpl operator/(T s) const { return {x / s, y / s}; }
  Vector2Tpl& operator+=(const Vector2Tpl& o) { return *this = *this + o; }
  Vector2Tpl& operator-=(const Vector2Tpl& o) { return *this = *this - o; }
  Vector2Tpl& operator*=(T s) { return *this = *this * s; }
  Vector2Tpl& operator/=(T s) { return *this = *this / s; }
  bool operator==(const Vector2Tpl& o) const { return x == o.x && y == o.y; }
  bool operator!=(const Vector2Tpl& o) const { return !(*this == o); }

  T dot(const Vector2Tpl& o) const { return x * o.x + y * o.y; }
  T norm2() const { return dot(*this); }
  T norm() const { return std::sqrt(norm2()); }
  // Scales to unit length; a vector of (near) zero length (not above the
  // double epsilon) is left as it is rather than blown up.
  void normalize() {
    const T n = norm();
    if (static_cast<double>(n) > 2.220446049250313e-16) {
      x /= n;
      y /= n;
    }
  }
};

using CCVector2 = Vector2Tpl<float>;
using CCVector2d = Vector2Tpl<double>;
