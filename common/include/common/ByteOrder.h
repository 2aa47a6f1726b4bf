#pragma once
// Little-endian loads and stores of integers and IEEE 754 floats at any byte
// address. Every binary format the product reads or writes (LAS records,
// recording headers and records, LiDAR packets, capture files) stores its
// numbers little-endian; these are the only place that knows how.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

namespace ql::common {

namespace detail {
template <typename T>
inline void reverseOnBigEndian(T& v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  unsigned char* b = reinterpret_cast<unsigned char*>(&v);
  for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
#else
  (void)v;
#endif
}
}  // namespace detail

// The value of type T stored little-endian at p (sizeof(T) bytes, no alignment needed).
template <typename T>
inline T load_le(const void* p) {
  static_assert(std::is_arithmetic_v<T>, "load_le reads integers and floats");
  T v;
  std::memcpy(&v, p, sizeof(T));
  detail::reverseOnBigEndian(v);
  return v;
}

// Stores v little-endian at p (sizeof(T) bytes, no alignment needed).
template <typename T>
inline void store_le(void* p, T v) {
  static_assert(std::is_arithmetic_v<T>, "store_le writes integers and floats");
  detail::reverseOnBigEndian(v);
  std::memcpy(p, &v, sizeof(T));
}

// Appends v little-endian to a byte string (writers that build a buffer).
template <typename T>
inline void append_le(std::string& out, T v) {
  char b[sizeof(T)];
  store_le(b, v);
  out.append(b, sizeof(T));
}

// The little-endian bytes of v.
template <typename T>
inline std::string le_bytes(T v) {
  std::string out;
  append_le(out, v);
  return out;
}

}  // namespace ql::common
