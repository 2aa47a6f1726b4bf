// The chainage breaks of one alignment and the conversions between stations
// and true lengths across them.
//
// A station travels as text so that it can say on which pass of a long chain
// it lies: a text whose first character is '0' and whose value is not zero
// ("01050.000000") is on the second pass. Stations made here are written in
// "%f" form (six decimals, always a decimal point), a second-pass one with a
// '0' in front. Reading takes the leading number of the text and ignores the
// rest; a text that starts with no number throws std::invalid_argument, one
// beyond the range of a double std::out_of_range. Neither depends on the C
// library's locale.
#pragma once

#include <string>
#include <vector>

#include "ql_bendcalc_alg/RoadRecords.h"
#include "ql_bendcalc_alg_export.h"

class QL_BENDCALC_ALG_EXPORT BrokenChainSet {
 public:
  void addChain(const BrokenChain& chain);
  void clearChains();
  std::vector<BrokenChain> getChains() const;
  void setChains(const std::vector<BrokenChain>& chains);

  // The station reached after travelling `length` from `from`, marked when it
  // lies on a second pass.
  std::string calculateDKfromLength(const std::string& from, double length) const;
  // `from` in "%f" form through the text form; the marker of the result is
  // lost in the number.
  double calculateDKfromLength(double from, double length) const;

  // The true length travelled from `from` to `to`; -1 when `to` lies before
  // `from` and is not marked.
  double calculateLengthBetween2DKs(const std::string& from, const std::string& to) const;
  // Both numbers in "%f" form through the text form (so a value between 0
  // and 1 counts as marked).
  double calculateLengthBetween2DKs(double from, double to) const;

  // Applied in the order added, never sorted.
  std::vector<BrokenChain> chains;
};
