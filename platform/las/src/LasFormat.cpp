/*
 * Tells what a point data format number from 0 to 10 implies, its shortest record length and its
 * optional fields, and turns doubles into 32-bit integers that stop at the ends of the range. A
 * number above 10 gets length 0 and no optional fields.
 */
#include "las/LasFormat.h"

#include <cmath>
#include <limits>

namespace ql::las {
namespace {
constexpr std::uint16_t kRecordLength[kMaxPointFormat + 1] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

// NaN is tested first, since it fails both comparisons and its cast would be undefined; 3e9
// becomes 2147483647.
std::int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}
}  // namespace

std::uint16_t minimumRecordLength(std::uint8_t format) {
  return format <= kMaxPointFormat ? kRecordLength[format] : 0;
}
bool formatHasGpsTime(std::uint8_t f) { return f != 0 && f != 2 && f <= kMaxPointFormat; }
bool formatHasRgb(std::uint8_t f) { return f == 2 || f == 3 || f == 5 || f == 7 || f == 8 || f == 10; }
bool formatHasNir(std::uint8_t f) { return f == 8 || f == 10; }
bool formatHasWavePacket(std::uint8_t f) { return f == 4 || f == 5 || f == 9 || f == 10; }
bool formatIsExtended(std::uint8_t f) { return f >= 6 && f <= kMaxPointFormat; }

std::int32_t truncateToInt32(double value) { return saturate(std::trunc(value)); }
std::int32_t roundToInt32(double value) { return saturate(std::round(value)); }

}  // namespace ql::las
