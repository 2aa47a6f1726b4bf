#pragma once
// One record of an RTK data file of version 0: the first eleven columns of an
// RTK text row as doubles (little-endian IEEE 754), in column order:
// timestamp, x, y, z, latitude, longitude, height, status, extra_int,
// extra_real, height_offset. 88 bytes.
#include <type_traits>

#include "qldata_codec_export.h"

struct QLDATA_CODEC_EXPORT Rtk_point_data_version_0 {
  static constexpr int kValues = 11;

  // Every value zero.
  Rtk_point_data_version_0();
  // Copies and moves copy every byte (the type is trivially copyable, so
  // files are read into and written from arrays of it directly).
  Rtk_point_data_version_0(const Rtk_point_data_version_0& other) = default;
  Rtk_point_data_version_0(Rtk_point_data_version_0&& other) noexcept = default;
  Rtk_point_data_version_0& operator=(const Rtk_point_data_version_0& other) = default;
  Rtk_point_data_version_0& operator=(Rtk_point_data_version_0&& other) noexcept = default;
  void clear();
  // Prints "> v0, v1, ..., v10\r\n" ("%f" each).
  void print() const;

  double data[kValues];
};

static_assert(sizeof(Rtk_point_data_version_0) == 88, "a record is 88 bytes");
static_assert(std::is_trivially_copyable_v<Rtk_point_data_version_0>, "records are copied as bytes");
