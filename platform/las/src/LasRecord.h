#pragma once
// Byte-level layout of the LAS header and point records (little-endian).
#include <cstddef>
#include <cstdint>

#include "common/ByteOrder.h"
#include "las/LasHeader.h"
#include "las/LasPoint.h"

namespace ql::las::detail {

using ql::common::load_le;
using ql::common::store_le;

// Decodes the header fields present in size bytes (at least 227). Fields of
// LAS 1.3/1.4 are read only when both the version and size cover them.
void decodeHeader(const char* data, std::size_t size, LasHeader& header);
// Encodes the 227-byte header of LAS 1.0-1.2.
void encodeHeader12(const LasHeader& header, char* out);

// The 54-byte header of a variable length record: the fields of vlr and the
// payload length (decoded separately, as the payload may be cut short).
inline constexpr std::size_t kVlrHeaderSize = 54;
void decodeVlrHeader(const char* data, LasVlr& vlr);
std::uint16_t vlrPayloadLength(const char* data);
void encodeVlrHeader(const LasVlr& vlr, char* out);

// Decodes one record of the format; bytes beyond the format's own fields (up
// to length) go to extra_bytes. pointDecoder gives the decoder of one format,
// to be looked up once for all the records of a file.
void decodePoint(const char* record, std::uint8_t format, std::uint16_t length, LasPoint& point);
using PointDecoder = void (*)(const char* record, std::uint16_t length, LasPoint& point);
PointDecoder pointDecoder(std::uint8_t format);
// Encodes one record of format 0-3 with the given length; extra_bytes fill
// what lies beyond the format's fields, zeros the rest.
void encodePoint(const LasPoint& point, std::uint8_t format, std::uint16_t length, char* out);
using PointEncoder = void (*)(const LasPoint& point, std::uint16_t length, char* out);
PointEncoder pointEncoder(std::uint8_t format);

}  // namespace ql::las::detail
