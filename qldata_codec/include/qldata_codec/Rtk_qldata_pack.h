#pragma once
#include <deque>

#include "qldata_codec/Base_qldata_sub_pack.h"
#include "qldata_codec/Rtk_file_cell.h"

// Type 3: the RTK fixes, in file order. Part file "rtk.txt". The flags tell
// the writer whether to write column 11 (the rtcm pair) and columns 12 to 14.
class QLDATA_CODEC_EXPORT Rtk_qldata_pack : public Base_qldata_sub_pack {
 public:
  Rtk_qldata_pack();
  Rtk_qldata_pack(const Rtk_qldata_pack& other);
  Rtk_qldata_pack& operator=(const Rtk_qldata_pack& other);
  ~Rtk_qldata_pack() override;

  void load_data(const std::wstring& path) override;
  void write_to_file(const std::wstring& path) const override;
  void fromFile_MeOnly(QFile& file, short version) override;
  void toFile_MeOnly(QFile& file) override;

  bool has_rtcm_cell = false;
  bool has_tail_values = false;
  std::deque<Rtk_file_cell> dq_rtk_data;
};
