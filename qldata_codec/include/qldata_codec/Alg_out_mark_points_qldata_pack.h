/*
 * Keeps computed control points in one public deque, which the path-based calls exchange with a
 * text part file and the QFile-based calls with a block of the data stream. Code holding the base
 * class reaches all four through virtual dispatch.
 */
#pragma once
#include <deque>

#include "qldata_codec/Base_qldata_sub_pack.h"
#include "qldata_codec/Control_point_file_cell.h"

// Type 14: the control points computed from the marks, in file order. Part file "alg_out_mark_point_coords.txt".
class QLDATA_CODEC_EXPORT Alg_out_mark_points_qldata_pack : public Base_qldata_sub_pack {
 public:
  Alg_out_mark_points_qldata_pack();
  Alg_out_mark_points_qldata_pack(const Alg_out_mark_points_qldata_pack& other);
  Alg_out_mark_points_qldata_pack& operator=(const Alg_out_mark_points_qldata_pack& other);
  ~Alg_out_mark_points_qldata_pack() override;

  void load_data(const std::wstring& path) override;
  void write_to_file(const std::wstring& path) const override;
  void fromFile_MeOnly(QFile& file, short version) override;
  void toFile_MeOnly(QFile& file) override;

  std::deque<Control_point_file_cell> dq_control_point_data;
};
