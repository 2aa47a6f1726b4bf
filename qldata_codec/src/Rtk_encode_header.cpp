/*
 * Gives a new or cleared header zero rows, columns, version and reserved bytes.
 */
#include "qldata_codec/Rtk_encode_header.h"

#include <algorithm>
#include <iterator>

Rtk_encode_header::Rtk_encode_header() { clear(); }

void Rtk_encode_header::clear() {
  rows = 0;
  cols = 0;
  version = 0;
  std::fill(std::begin(reserved), std::end(reserved), std::uint8_t{0});
}
