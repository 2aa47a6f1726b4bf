#pragma once
// The 64-byte header of an RTK data file of version 0 (little-endian):
//   0 u32 rows   4 u32 columns (11)   8 u32 version (0)   12..63 reserved, zero
#include <cstdint>
#include <type_traits>

#include "qldata_codec_export.h"

struct QLDATA_CODEC_EXPORT Rtk_encode_header {
  // Every byte zero.
  Rtk_encode_header();
  // Copies and moves copy every byte (the type is trivially copyable, so
  // files are read into and written from arrays of it directly).
  Rtk_encode_header(const Rtk_encode_header& other) = default;
  Rtk_encode_header(Rtk_encode_header&& other) noexcept = default;
  Rtk_encode_header& operator=(const Rtk_encode_header& other) = default;
  Rtk_encode_header& operator=(Rtk_encode_header&& other) noexcept = default;
  void clear();

  std::uint32_t rows;
  std::uint32_t cols;
  std::uint32_t version;
  std::uint8_t reserved[52];
};

static_assert(sizeof(Rtk_encode_header) == 64, "the file header is 64 bytes");
static_assert(std::is_trivially_copyable_v<Rtk_encode_header>, "records are copied as bytes");
