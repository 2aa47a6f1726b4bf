#pragma once
// Byte-level layout of the LAS header and point records (little-endian).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "las/LasHeader.h"
#include "las/LasPoint.h"

namespace ql::las::detail {

template <typename T>
inline T getLE(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  unsigned char* b = reinterpret_cast<unsigned char*>(&v);
  for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
#endif
  return v;
}

template <typename T>
inline void putLE(char* p, T v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  unsigned char* b = reinterpret_cast<unsigned char*>(&v);
  for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
#endif
  std::memcpy(p, &v, sizeof(T));
}

// Decodes the header fields present in size bytes (at least 227). Fields of
// LAS 1.3/1.4 are read only when both the version and size cover them.
void decodeHeader(const char* data, std::size_t size, LasHeader& header);
// Encodes the 227-byte header of LAS 1.0-1.2.
void encodeHeader12(const LasHeader& header, char* out);

// Decodes one record of the format; bytes beyond the format's own fields (up
// to length) go to extra_bytes.
void decodePoint(const char* record, std::uint8_t format, std::uint16_t length, LasPoint& point);
// Encodes one record of format 0-3 with the given length; extra_bytes fill
// what lies beyond the format's fields, zeros the rest.
void encodePoint(const LasPoint& point, std::uint8_t format, std::uint16_t length, char* out);

}  // namespace ql::las::detail
