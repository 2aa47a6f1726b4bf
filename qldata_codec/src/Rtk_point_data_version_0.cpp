/*
 * Starts a record with its values at zero and prints the first eleven on one console line, with
 * six decimals each.
 */
#include "qldata_codec/Rtk_point_data_version_0.h"

#include <algorithm>
#include <iterator>
#include <cstdio>

Rtk_point_data_version_0::Rtk_point_data_version_0() { clear(); }

void Rtk_point_data_version_0::clear() { std::fill(std::begin(data), std::end(data), 0.0); }

void Rtk_point_data_version_0::print() const {
  std::printf("> %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f\r\n", data[0], data[1], data[2], data[3], data[4],
              data[5], data[6], data[7], data[8], data[9], data[10]);
}
