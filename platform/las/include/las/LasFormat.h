#pragma once
// Facts of the LAS point data formats and the conversions between real
// coordinates and the 32-bit integers a LAS point stores.
#include <cstdint>

#include "platform_las_export.h"

namespace ql::las {

// Size of the public header block of LAS 1.0 to 1.2 (the layout we write).
inline constexpr std::uint16_t kLas12HeaderSize = 227;
// Header sizes from which the LAS 1.3 and 1.4 fields are present.
inline constexpr std::uint16_t kLas13HeaderSize = 235;
inline constexpr std::uint16_t kLas14HeaderSize = 375;
// Highest point data format of LAS 1.4.
inline constexpr std::uint8_t kMaxPointFormat = 10;
// Bytes of a waveform packet descriptor (formats 4, 5, 9, 10).
inline constexpr int kWavePacketSize = 29;

// Smallest record length of a point format (0-10); 0 for an unknown format.
PLATFORM_LAS_EXPORT std::uint16_t minimumRecordLength(std::uint8_t format);
PLATFORM_LAS_EXPORT bool formatHasGpsTime(std::uint8_t format);
PLATFORM_LAS_EXPORT bool formatHasRgb(std::uint8_t format);
PLATFORM_LAS_EXPORT bool formatHasNir(std::uint8_t format);
PLATFORM_LAS_EXPORT bool formatHasWavePacket(std::uint8_t format);
// Formats 6-10 use the LAS 1.4 layout (4-bit returns, 16-bit scan angle).
PLATFORM_LAS_EXPORT bool formatIsExtended(std::uint8_t format);

// value truncated toward zero to a signed 32-bit integer. Values beyond the
// 32-bit range saturate at its ends and NaN gives 0, so an unrepresentable
// coordinate never invokes an undefined conversion.
PLATFORM_LAS_EXPORT std::int32_t truncateToInt32(double value);
// value rounded to the nearest integer (halves away from zero), saturating
// like truncateToInt32.
PLATFORM_LAS_EXPORT std::int32_t roundToInt32(double value);

}  // namespace ql::las
