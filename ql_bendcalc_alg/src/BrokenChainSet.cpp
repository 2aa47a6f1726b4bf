/*
 * Converts between stations and travelled lengths by starting from plain addition or subtraction
 * and correcting the result at each break crossed. The breaks are applied in stored order, and
 * when a station is sought each one tests the value already shifted by those before it, so their
 * order matters. The number overloads go through the text ones.
 */
#include "ql_bendcalc_alg/BrokenChainSet.h"

#include <cmath>

#include "StationText.h"

using ql::bendcalc::formatStation;
using ql::bendcalc::isSecondPass;
using ql::bendcalc::stationValue;

namespace {

constexpr std::int32_t kShortChain = 1;

}  // namespace

void BrokenChainSet::addChain(const BrokenChain& chain) { chains.push_back(chain); }

void BrokenChainSet::clearChains() { chains.clear(); }

std::vector<BrokenChain> BrokenChainSet::getChains() const { return chains; }

void BrokenChainSet::setChains(const std::vector<BrokenChain>& newChains) { chains = newChains; }

std::string BrokenChainSet::calculateDKfromLength(const std::string& from, double length) const {
  const double v = stationValue(from);
  const bool marked = isSecondPass(from);
  double x = v + length;
  for (const BrokenChain& chain : chains) {
    const double b = chain.dkBefore;
    const double a = chain.dkAfter;
    const double d = std::fabs(a - b);
    if (chain.chainType == kShortChain) {
      // With a break from 500 to 520, 20 travelled from 490 gives 510, which becomes 530.
      if (v <= b && x > b) x += d;
      continue;
    }
    if (!(x > a && v <= b)) continue;
    // Still within the first arrival at dkBefore, or already on the second pass: the marker of the
    // start carries over.
    if (x <= b) return formatStation(x, marked);
    if (!marked) {
      // With dkBefore 1100 and dkAfter 1000, 200 from 950 gives 1150, then "01050.000000".
      x -= d;
      // The end falls inside the range travelled twice: second pass.
      if (x < b) return formatStation(x, true);
    }
  }
  return formatStation(x);
}

double BrokenChainSet::calculateDKfromLength(double from, double length) const {
  return stationValue(calculateDKfromLength(formatStation(from), length));
}

double BrokenChainSet::calculateLengthBetween2DKs(const std::string& from, const std::string& to) const {
  const double s = stationValue(from);
  const double e = stationValue(to);
  const bool fromMarked = isSecondPass(from);
  const bool toMarked = isSecondPass(to);
  double result = e - s;
  // A marked end may have the smaller number: from 1090 to "01010" is -80 + 100 = 20.
  if (result < 0 && !toMarked) return -1;
  for (const BrokenChain& chain : chains) {
    const double b = chain.dkBefore;
    const double a = chain.dkAfter;
    const double d = std::fabs(a - b);
    if (chain.chainType == kShortChain) {
      if (s <= b && e >= a) result -= d;
    } else if (!fromMarked && ((e > b && s < b) || (a <= e && e <= b && toMarked))) {
      result += d;
    }
  }
  return result;
}

double BrokenChainSet::calculateLengthBetween2DKs(double from, double to) const {
  return calculateLengthBetween2DKs(formatStation(from), formatStation(to));
}
