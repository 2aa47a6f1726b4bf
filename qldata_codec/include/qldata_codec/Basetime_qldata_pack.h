#pragma once
#include <cstdint>
#include <deque>

#include "qldata_codec/Base_qldata_sub_pack.h"
#include "qldata_codec/Basetime_file_cell.h"

// Type 1: the basetime table, the scan's base time and one row per pose, in
// file order. Part file "basetime.txt".
class QLDATA_CODEC_EXPORT Basetime_qldata_pack : public Base_qldata_sub_pack {
 public:
  Basetime_qldata_pack();
  Basetime_qldata_pack(const Basetime_qldata_pack& other);
  Basetime_qldata_pack& operator=(const Basetime_qldata_pack& other);
  ~Basetime_qldata_pack() override;

  void load_data(const std::wstring& path) override;
  void write_to_file(const std::wstring& path) const override;
  void fromFile_MeOnly(QFile& file, short version) override;
  void toFile_MeOnly(QFile& file) override;

  std::uint64_t base_time = 0;
  std::deque<Basetime_file_cell> dq_basetime_data;
};
