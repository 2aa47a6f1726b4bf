/*
 * Keeps two corners and a validity flag that grow point by point. The flag decides whether the
 * corners mean anything: contains() and add() consult it, the corner, centre and diagonal getters
 * do not, so callers check isValid() first.
 */
#pragma once

#include "Vector3Tpl.h"

#include <algorithm>

namespace VKCoreLib {

// An axis-aligned box; invalid (empty) until a first point is added.
template <typename T>
class BoundingBoxTpl {
 public:
  BoundingBoxTpl() = default;
  // Corners are stored as given; with a minimum above the maximum, contains() is false everywhere.
  BoundingBoxTpl(const Vector3Tpl<T>& minCorner, const Vector3Tpl<T>& maxCorner)
      : m_min(minCorner), m_max(maxCorner), m_valid(true) {}

  void clear() {
    m_min = m_max = Vector3Tpl<T>();
    m_valid = false;
  }
  void add(const Vector3Tpl<T>& p) {
    // The first point replaces both corners, or the default ones would count as part of the box.
    // Adding (2, 3, 4), then (1, 5, 4), gives (1, 3, 4) to (2, 5, 4).
    if (!m_valid) {
      m_min = m_max = p;
      m_valid = true;
      return;
    }
    for (int i = 0; i < 3; ++i) {
      m_min[i] = std::min(m_min[i], p[i]);
      m_max[i] = std::max(m_max[i], p[i]);
    }
  }
  // Grows to hold another box; an invalid box adds nothing.
  void add(const BoundingBoxTpl& other) {
    if (!other.m_valid)
      return;
    add(other.m_min);
    add(other.m_max);
  }
  bool contains(const Vector3Tpl<T>& p) const {
    return m_valid && p.x >= m_min.x && p.y >= m_min.y && p.z >= m_min.z && p.x <= m_max.x &&
           p.y <= m_max.y && p.z <= m_max.z;
  }

  bool isValid() const { return m_valid; }
  const Vector3Tpl<T>& minCorner() const { return m_min; }
  const Vector3Tpl<T>& maxCorner() const { return m_max; }
  Vector3Tpl<T> getCenter() const { return (m_min + m_max) / T(2); }
  Vector3Tpl<T> getDiagVec() const { return m_max - m_min; }
  T getDiagNorm() const { return getDiagVec().norm(); }

 private:
  Vector3Tpl<T> m_min;
  Vector3Tpl<T> m_max;
  bool m_valid = false;
};

}  // namespace VKCoreLib
