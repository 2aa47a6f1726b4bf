/*
 * Turns a "value,id" token into a double and a 32-bit integer; a default cell, or a token without
 * a comma, has -1 in both.
 */
#include "qldata_codec/Rtk_rtcm_cell.h"

#include <cmath>
#include <limits>

#include "Part_file_text.h"

Rtk_rtcm_cell::Rtk_rtcm_cell() { init(); }

Rtk_rtcm_cell::Rtk_rtcm_cell(std::string token) {
  init();
  const auto comma = token.find(',');
  if (comma == std::string::npos) return;
  value = ql::qldata_codec::atofClassic(token.substr(0, comma));
  // The fraction is dropped toward zero: "2.5,-7.9" gives value 2.5 and id -7. NaN is tested first
  // because it fails both range comparisons and would reach the cast, which is undefined for it.
  const double id_value = std::trunc(ql::qldata_codec::atofClassic(token.substr(comma + 1)));
  // Held to the integer range: a value outside it has no integer form.
  if (std::isnan(id_value))
    id = 0;
  else if (id_value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    id = std::numeric_limits<std::int32_t>::max();
  else if (id_value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    id = std::numeric_limits<std::int32_t>::min();
  else
    id = static_cast<std::int32_t>(id_value);
}

Rtk_rtcm_cell& Rtk_rtcm_cell::operator=(const Rtk_rtcm_cell& other) {
  value = other.value;
  id = other.id;
  return *this;
}

Rtk_rtcm_cell::~Rtk_rtcm_cell() = default;

void Rtk_rtcm_cell::init() {
  value = -1.0;
  id = -1;
}
