#pragma once
// When a coloured point counts as right: each channel within a tolerance of
// the truth. The metrics and the diagnosis share the rule, so that they
// agree on every point.
#include <array>
#include <cstdlib>

namespace ql::survey::detail {

constexpr int kColourTolerance = 20;  // per channel, 0…255

inline bool coloursAgree(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  for (std::size_t c = 0; c < 3; ++c)
    if (std::abs(a[c] - b[c]) > kColourTolerance) return false;
  return true;
}

}  // namespace ql::survey::detail
