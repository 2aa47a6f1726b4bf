#pragma once
#include <deque>
#include <string>

#include "qldata_codec/Base_qldata_sub_pack.h"

// Type 11: the receiver's raw text lines, verbatim and without line ends.
// Part file "rtk_raw_data.txt".
class QLDATA_CODEC_EXPORT Rtk_raw_qldata_pack : public Base_qldata_sub_pack {
 public:
  Rtk_raw_qldata_pack();
  Rtk_raw_qldata_pack(const Rtk_raw_qldata_pack& other);
  Rtk_raw_qldata_pack& operator=(const Rtk_raw_qldata_pack& other);
  ~Rtk_raw_qldata_pack() override;

  void load_data(const std::wstring& path) override;
  void write_to_file(const std::wstring& path) const override;
  void fromFile_MeOnly(QFile& file, short version) override;
  void toFile_MeOnly(QFile& file) override;

  std::deque<std::string> dq_rtk_raw_data;
};
