/*
 * Builds light directions from an equal-area partition of the unit sphere. sphereCollars decides
 * how many regions each ring between the poles gets and how far it is turned; partitionSphere
 * converts that layout into unit vectors, ordered from north to south; generateRays returns them
 * all or filters the lower half out of a partition twice as fine. Running out of memory in the
 * partition is reported as false, not thrown.
 */
#include "SVFRays.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

// The constants as the partition has always used them, so that the
// directions (and every result made with them) stay the same.
constexpr double kFourPi = 12.566370614359172;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kEpsilonFactor = 4.4408e-16;
constexpr double kOffsetCap = 4.0;

// Euclid's algorithm: gcd(12, 18) goes through (18, 12), (12, 6) and (6, 0) and gives 6.
unsigned gcd(unsigned a, unsigned b) {
  while (b != 0) {
    const unsigned r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// Rounding can push a z slightly past 1 or -1, where acos would return NaN.
double clampedAcos(double x) { return std::acos(std::min(1.0, std::max(-1.0, x))); }

}  // namespace

bool sphereCollars(unsigned N, SphereCollars& collars) {
  if (N < 2)
    return false;
  try {
    const double n = static_cast<double>(N);
    const double capAngle = std::acos(1.0 - 2.0 / n);
    const double collarAngle = std::sqrt(kFourPi / n);
    const double band = kPi - 2.0 * capAngle;
    const double eps = n * kEpsilonFactor;
    // At least one collar is kept: for N = 2 the caps fill the sphere, the band is 0 and the
    // single collar gets 0 regions.
    const unsigned M = std::max(1u, static_cast<unsigned>(std::ceil(band / collarAngle - eps)));

    // Ideal (fractional) region counts of the caps and collars.
    std::vector<double> ideal(M + 2);
    ideal[0] = 1.0;
    const double step = band / M;
    for (unsigned i = 1; i <= M; ++i)
      ideal[i] = (std::cos(step * (i - 1) + capAngle) - std::cos(step * i + capAngle)) * n * 0.5;
    ideal[M + 1] = 1.0;

    // Whole counts, carrying the rounding discrepancy from collar to collar.
    // The ideal count, not the carried one, decides whether to round up.
    std::vector<unsigned> whole(M + 2);
    whole[0] = 1;
    double discrepancy = 0.0;
    for (unsigned i = 1; i <= M + 1; ++i) {
      // With ideal counts 3.6 and 5.3, the first becomes 4 and carries -0.4; the second starts
      // from 4.9 and becomes 5, carrying -0.1.
      const double x = ideal[i] + discrepancy;
      double f = std::floor(x + eps);
      if (ideal[i] - f >= 0.5)
        f = std::ceil(x - eps);
      whole[i] = static_cast<unsigned>(std::max(0.0, f));
      discrepancy += ideal[i] - whole[i];
    }

    // Azimuth offsets turn each collar against the one above it.
    std::vector<double> offsets(M + 1);
    offsets[0] = 0.0;
    // The shift is half the smallest step between the two collars' azimuths, plus up to four whole
    // regions of the upper one. For p = 1 and c = 2 it is 1/4 + 0 turns. An empty neighbour would
    // mean dividing by zero, hence the reset to 0.
    for (unsigned j = 1; j <= M; ++j) {
      const unsigned p = whole[j - 1];
      const unsigned c = whole[j];
      if (p != 0 && c != 0)
        offsets[j] = offsets[j - 1] + static_cast<double>(gcd(p, c)) / (2.0 * p * c) +
                     std::min(std::floor(p * 0.25), kOffsetCap) / p;
      else
        offsets[j] = 0.0;
    }

    collars.counts.assign(whole.begin() + 1, whole.begin() + 1 + M);
    collars.offsets.assign(offsets.begin() + 1, offsets.end());
    collars.southCap = whole[M + 1];
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool partitionSphere(unsigned N, std::vector<CCVector3>& out) {
  if (N == 0)
    return false;
  try {
    // Slot 0 is final from here on, and for N = 1 it is the whole answer.
    out.assign(N, CCVector3(0.0f, 0.0f, 1.0f));
    if (N == 1)
      return true;
    SphereCollars collars;
    if (!sphereCollars(N, collars))
      return false;
    const double n = static_cast<double>(N);
    const std::vector<unsigned>& m = collars.counts;
    const std::size_t M = m.size();
    // g: the z of the middle of the current collar's band.
    double g = 1.0 - (m[0] + 2.0) / n;
    std::size_t next = 1;
    for (std::size_t j = 0; j < M; ++j) {
      // Each region takes 2/n of the z range, so c of them reach c/n above and below g. For N = 4
      // the one collar has c = 2 and g = 0, giving two directions on the equator at 90 and 270
      // degrees.
      const unsigned c = m[j];
      const double upper = clampedAcos(g + c / n);
      const double lower = clampedAcos(g - c / n);
      const double z = std::cos(0.5 * (upper + lower));
      const double rho = std::sqrt(std::max(0.0, 1.0 - z * z));
      // The bound on next keeps the last slot free for the south pole.
      for (unsigned k = 0; k < c && next < N - 1; ++k) {
        const double phi = kTwoPi * (static_cast<double>(k) / c + collars.offsets[j]);
        out[next++] = CCVector3(static_cast<float>(std::cos(phi) * rho), static_cast<float>(std::sin(phi) * rho),
                                static_cast<float>(z));
      }
      const unsigned below = j + 1 < M ? m[j + 1] : collars.southCap;
      // Half of this collar's height plus half of the next one's leads from middle to middle.
      g -= (m[j] + static_cast<double>(below)) / n;
    }
    out[N - 1] = CCVector3(0.0f, 0.0f, -1.0f);
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
  return true;
}

bool generateRays(unsigned N, std::vector<CCVector3>& out, bool wholeSphere) {
  if (wholeSphere)
    return partitionSphere(N, out);
  // 2 * N would wrap around beyond this.
  if (N > std::numeric_limits<unsigned>::max() / 2)
    return false;
  if (!partitionSphere(2 * N, out))
    return false;
  // Compacts in place: kept never overtakes i, so no unread direction is overwritten.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i].z < 0.0f)
      out[kept++] = out[i];
  out.resize(kept);
  return true;
}
