#pragma once
#include <cstdint>
#include <string>

#include "qldata_codec_export.h"

// Video information of the X3 camera: one number and two texts. A move
// leaves the source texts empty.
class QLDATA_CODEC_EXPORT X3_info_qldata_cell {
 public:
  X3_info_qldata_cell();
  X3_info_qldata_cell(const X3_info_qldata_cell& other);
  X3_info_qldata_cell(X3_info_qldata_cell&& other) noexcept;
  X3_info_qldata_cell& operator=(const X3_info_qldata_cell& other);
  X3_info_qldata_cell& operator=(X3_info_qldata_cell&& other) noexcept;
  ~X3_info_qldata_cell();

  // Number 0, texts empty.
  void clear();

  std::uint64_t number = 0;
  std::string first_text;
  std::string second_text;
};
