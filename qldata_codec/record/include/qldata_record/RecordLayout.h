#pragma once
// Byte layout of the records of a .qldata container. All integers are 64-bit
// little-endian; records follow one another without header or padding.
//
// Generic record (types 2 to 15):
//   0  record length (payload length + 24)
//   8  type
//   16 payload length
//   24 payload (the part file's bytes)
// Basetime record (type 1):
//   0  record length (32 + 56 * rows)
//   8  type = 1
//   16 base time
//   24 rows
//   32 rows of seven doubles each
#include <cstddef>
#include <cstdint>

namespace ql::qldata_record {

inline constexpr std::uint64_t kBasetimeType = 1;
inline constexpr std::uint64_t kRtkRawType = 11;
inline constexpr std::uint64_t kFirstType = 1;
inline constexpr std::uint64_t kLastType = 15;

inline constexpr std::uint64_t kGenericHeaderBytes = 24;
inline constexpr std::uint64_t kBasetimeHeaderBytes = 32;
inline constexpr std::uint64_t kBasetimeValuesPerRow = 7;
inline constexpr std::uint64_t kBasetimeRowBytes = kBasetimeValuesPerRow * 8;

// Every chunked copy moves at most this many bytes at a time.
inline constexpr std::size_t kCopyChunkBytes = 1048576;

inline bool isKnownType(std::uint64_t type) { return type >= kFirstType && type <= kLastType; }

}  // namespace ql::qldata_record
