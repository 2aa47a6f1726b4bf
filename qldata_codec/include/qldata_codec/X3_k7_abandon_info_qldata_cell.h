#pragma once
#include <cstdint>
#include <string>

#include "qldata_codec_export.h"

// Video information of the older layout of the X3 camera on the K7: two
// numbers and two texts. A move leaves the source texts empty.
class QLDATA_CODEC_EXPORT X3_k7_abandon_info_qldata_cell {
 public:
  X3_k7_abandon_info_qldata_cell();
  X3_k7_abandon_info_qldata_cell(const X3_k7_abandon_info_qldata_cell& other);
  X3_k7_abandon_info_qldata_cell(X3_k7_abandon_info_qldata_cell&& other) noexcept;
  X3_k7_abandon_info_qldata_cell& operator=(const X3_k7_abandon_info_qldata_cell& other);
  X3_k7_abandon_info_qldata_cell& operator=(X3_k7_abandon_info_qldata_cell&& other) noexcept;
  ~X3_k7_abandon_info_qldata_cell();

  // Numbers 0, texts empty.
  void clear();

  std::uint64_t first_number = 0;
  std::uint64_t second_number = 0;
  std::string first_text;
  std::string second_text;
};
