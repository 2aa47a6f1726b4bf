#pragma once
#include <cstdint>
#include <string>

#include "qldata_codec_export.h"

// The optional pair of column 11 of the RTK file, one token "value,id" such as
// "2.5,17". Without a token (or without a comma in it) the pair is (-1.0, -1).
class QLDATA_CODEC_EXPORT Rtk_rtcm_cell {
 public:
  Rtk_rtcm_cell();
  // Parses the token: each side of the first comma read as by atof (text that
  // is not a number reads as 0), the id truncated toward zero and held to the
  // range of a 32-bit integer.
  explicit Rtk_rtcm_cell(std::string token);
  Rtk_rtcm_cell(const Rtk_rtcm_cell& other) = default;
  Rtk_rtcm_cell& operator=(const Rtk_rtcm_cell& other);
  ~Rtk_rtcm_cell();

  double value = -1.0;
  std::int32_t id = -1;

 private:
  void init();
};
