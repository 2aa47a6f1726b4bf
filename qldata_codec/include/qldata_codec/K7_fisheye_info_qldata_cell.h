#pragma once
#include <deque>

#include "qldata_codec_export.h"

// Video information of the K7 fisheye camera: the video time stamps in file
// order. A move leaves the source empty.
class QLDATA_CODEC_EXPORT K7_fisheye_info_qldata_cell {
 public:
  K7_fisheye_info_qldata_cell();
  K7_fisheye_info_qldata_cell(const K7_fisheye_info_qldata_cell& other);
  K7_fisheye_info_qldata_cell(K7_fisheye_info_qldata_cell&& other) noexcept;
  K7_fisheye_info_qldata_cell& operator=(const K7_fisheye_info_qldata_cell& other);
  K7_fisheye_info_qldata_cell& operator=(K7_fisheye_info_qldata_cell&& other) noexcept;
  ~K7_fisheye_info_qldata_cell();

  void clear();

  std::deque<double> timestamps;
};
