/*
 * Assembles a whole LAS file in a string from a plain description: header, variable length
 * records, an optional gap, then the encoded points. Fields are stored at absolute offsets into
 * zero-filled buffers, so whatever is not set reads as zero. Counts, record length and format bits
 * can be set apart from the points, which lets a test describe a file that contradicts itself.
 */
#pragma once
// Builds and parses LAS bytes field by field at the offsets of the LAS
// format, independently of the library under test, so that tests compare the
// library against a second reading of the format.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/ByteOrder.h"

namespace lastest {

inline void put(std::string& s, std::size_t at, const void* v, std::size_t n) {
  if (s.size() < at + n) s.resize(at + n, '\0');
  std::memcpy(&s[at], v, n);
}
// Name T at the call: it fixes the width of the field, which the type of the argument need not
// match. Bytes are stored little-endian on any host.
template <typename T>
inline void putAt(std::string& s, std::size_t at, T v) {
  if (s.size() < at + sizeof v) s.resize(at + sizeof v, '\0');
  ql::common::store_le(&s[at], v);
}
// The field must lie wholly inside s, so check the size of s first.
template <typename T>
inline T getAt(const std::string& s, std::size_t at) {
  return ql::common::load_le<T>(s.data() + at);
}

struct Vlr {
  std::string userId;
  std::uint16_t recordId = 0;
  std::string payload;
};

// One point record's fields; which are written depends on the format.
struct RawPoint {
  std::int32_t X = 0, Y = 0, Z = 0;
  std::uint16_t intensity = 0;
  std::uint8_t returnByte = 0, flagsByte = 0, classByte = 0;  // byte 14, 15 (and 16 for 6-10)
  std::int16_t scanAngle = 0;                                 // 8-bit rank in 0-5, 16-bit in 6-10
  std::uint8_t userData = 0;
  std::uint16_t sourceId = 0;
  double gpsTime = 0;
  std::uint16_t rgbn[4] = {};
  std::uint8_t wave[29] = {};
  std::string extra;  // bytes after the format's fields
};

struct FileSpec {
  std::uint8_t minor = 2;
  std::uint16_t headerSize = 227;
  std::uint8_t format = 3;
  std::uint16_t recordLength = 0;          // 0: the format's own length
  std::uint32_t legacyCount = 0xFFFFFFFF;  // all ones: the number of points
  std::uint64_t extendedCount = 0;
  double scale[3] = {0.01, 0.01, 0.01};
  double offset[3] = {0, 0, 0};
  std::vector<Vlr> vlrs;
  std::uint32_t gapAfterVlrs = 0;  // user bytes before the point data
  std::vector<RawPoint> points;
};

// f must be 0 to 10, the index range of the table. Format 3 gives 34: 20 bytes of core fields, 8
// of GPS time and 6 of colour.
inline std::uint16_t formatLength(std::uint8_t f) {
  static const std::uint16_t len[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
  return len[f];
}

// The variable at follows the end of the optional fields, so extra lands right behind them. In
// format 3 it goes 20, 28, 34; a length of 38 then leaves bytes 34 to 37 for extra.
inline std::string encodePoint(const RawPoint& p, std::uint8_t f, std::uint16_t length) {
  std::string r(length, '\0');
  putAt<std::int32_t>(r, 0, p.X);
  putAt<std::int32_t>(r, 4, p.Y);
  putAt<std::int32_t>(r, 8, p.Z);
  putAt<std::uint16_t>(r, 12, p.intensity);
  r[14] = static_cast<char>(p.returnByte);
  std::size_t at;
  if (f <= 5) {
    r[15] = static_cast<char>(p.classByte);
    r[16] = static_cast<char>(static_cast<std::int8_t>(p.scanAngle));
    r[17] = static_cast<char>(p.userData);
    putAt<std::uint16_t>(r, 18, p.sourceId);
    at = 20;
    if (f == 1 || f == 3 || f == 4 || f == 5) {
      putAt<double>(r, at, p.gpsTime);
      at += 8;
    }
    if (f == 2 || f == 3 || f == 5) {
      for (int i = 0; i < 3; ++i) putAt<std::uint16_t>(r, at + 2 * i, p.rgbn[i]);
      at += 6;
    }
    if (f == 4 || f == 5) {
      put(r, at, p.wave, 29);
      at += 29;
    }
  } else {
    // From format 6 on the flags have a byte of their own, which moves the classification to 16;
    // the 16-bit angle moves the source id to 20.
    r[15] = static_cast<char>(p.flagsByte);
    r[16] = static_cast<char>(p.classByte);
    r[17] = static_cast<char>(p.userData);
    putAt<std::int16_t>(r, 18, p.scanAngle);
    putAt<std::uint16_t>(r, 20, p.sourceId);
    putAt<double>(r, 22, p.gpsTime);
    at = 30;
    if (f == 7 || f == 8 || f == 10) {
      for (int i = 0; i < 3; ++i) putAt<std::uint16_t>(r, at + 2 * i, p.rgbn[i]);
      at += 6;
    }
    if (f == 8 || f == 10) {
      putAt<std::uint16_t>(r, at, p.rgbn[3]);
      at += 2;
    }
    if (f == 9 || f == 10) {
      put(r, at, p.wave, 29);
      at += 29;
    }
  }
  if (!p.extra.empty()) put(r, at, p.extra.data(), p.extra.size());
  // Fields or extra bytes past length are cut off, since each record must have the size the header
  // states or the next ones would shift.
  r.resize(length);
  return r;
}

inline std::string makeLas(const FileSpec& spec) {
  std::string s(spec.headerSize, '\0');
  std::memcpy(&s[0], "LASF", 4);
  s[24] = 1;
  s[25] = static_cast<char>(spec.minor);
  const std::uint16_t length = spec.recordLength ? spec.recordLength : formatLength(spec.format & 0x3F);
  putAt<std::uint16_t>(s, 94, spec.headerSize);
  putAt<std::uint32_t>(s, 100, static_cast<std::uint32_t>(spec.vlrs.size()));
  s[104] = static_cast<char>(spec.format);
  putAt<std::uint16_t>(s, 105, length);
  const std::uint32_t legacy =
      spec.legacyCount == 0xFFFFFFFF ? static_cast<std::uint32_t>(spec.points.size()) : spec.legacyCount;
  putAt<std::uint32_t>(s, 107, legacy);
  for (int i = 0; i < 3; ++i) {
    putAt<double>(s, 131 + 8 * i, spec.scale[i]);
    putAt<double>(s, 155 + 8 * i, spec.offset[i]);
  }
  // In a 227-byte header this store would grow the string to 255 bytes and push the variable
  // length records away from the header's end.
  if (spec.minor >= 4 && spec.headerSize >= 375) putAt<std::uint64_t>(s, 247, spec.extendedCount);
  for (const Vlr& v : spec.vlrs) {
    std::string h(54, '\0');
    std::memcpy(&h[2], v.userId.data(), std::min<std::size_t>(16, v.userId.size()));
    putAt<std::uint16_t>(h, 18, v.recordId);
    putAt<std::uint16_t>(h, 20, static_cast<std::uint16_t>(v.payload.size()));
    s += h + v.payload;
  }
  s += std::string(spec.gapAfterVlrs, '\x7F');
  // Has to follow the records and the gap: the length reached here is where the points start.
  putAt<std::uint32_t>(s, 96, static_cast<std::uint32_t>(s.size()));
  for (const RawPoint& p : spec.points) s += encodePoint(p, spec.format & 0x3F, length);
  return s;
}

}  // namespace lastest
