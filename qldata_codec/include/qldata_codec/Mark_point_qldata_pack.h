/*
 * Carries its entries in a public deque behind the base sub-pack's virtual interface, so deletion
 * through a base pointer also frees them.
 */
#pragma once
#include <deque>

#include "qldata_codec/Base_qldata_sub_pack.h"
#include "qldata_codec/Mark_point_file_cell.h"

// Type 5: the mark points, in file order. Part file "mark_point.txt".
class QLDATA_CODEC_EXPORT Mark_point_qldata_pack : public Base_qldata_sub_pack {
 public:
  Mark_point_qldata_pack();
  Mark_point_qldata_pack(const Mark_point_qldata_pack& other);
  Mark_point_qldata_pack& operator=(const Mark_point_qldata_pack& other);
  ~Mark_point_qldata_pack() override;

  void load_data(const std::wstring& path) override;
  void write_to_file(const std::wstring& path) const override;
  void fromFile_MeOnly(QFile& file, short version) override;
  void toFile_MeOnly(QFile& file) override;

  // An angle may be NaN, which equals nothing, itself included; test with std::isnan, not ==.
  std::deque<Mark_point_file_cell> dq_mark_point_data;
};
