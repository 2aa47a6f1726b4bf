#pragma once
#include <array>
#include <cstdint>

#include "qldata_codec/Rtk_rtcm_cell.h"

// One fix of the RTK file, fields in column order. `timestamp` is absolute,
// on the time scale of the base time; latitude and longitude are in radians;
// height + height_offset is the geodetic height; status 4 is a fixed RTK
// solution. `extra_int` and `extra_real` are carried unchanged.
struct Rtk_file_cell {
  double timestamp = 0.0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  double latitude = 0.0;
  double longitude = 0.0;
  double height = 0.0;
  std::int32_t status = 0;
  std::int32_t extra_int = 0;
  double extra_real = 0.0;
  double height_offset = 0.0;
  Rtk_rtcm_cell rtcm;
  // Columns 12 to 14; -1.0 each when the row has none.
  std::array<double, 3> tail{-1.0, -1.0, -1.0};
};
