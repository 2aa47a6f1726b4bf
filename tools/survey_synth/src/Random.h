#pragma once
// Small deterministic random source (splitmix64 with Box-Muller normals):
// the same seed gives the same numbers on every platform and standard
// library, which std::normal_distribution does not promise.
#include <cmath>
#include <cstdint>

namespace ql::survey::detail {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Standard normal.
  double normal() {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    double u1 = uniform();
    while (u1 <= 0.0) u1 = uniform();
    const double u2 = uniform();
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(2.0 * M_PI * u2);
    has_spare_ = true;
    return r * std::cos(2.0 * M_PI * u2);
  }

 private:
  std::uint64_t state_;
  double spare_ = 0.0;
  bool has_spare_ = false;
};

// Mixes two values into one seed, so streams drawn for different purposes
// from one user seed do not repeat each other.
inline std::uint64_t mixSeed(std::uint64_t seed, std::uint64_t salt) {
  Random r(seed ^ (salt * 0xD1B54A32D192ED03ull));
  return r.next();
}

}  // namespace ql::survey::detail
