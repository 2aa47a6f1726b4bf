#pragma once
#include <deque>

#include "qldata_codec/Base_qldata_sub_pack.h"
#include "qldata_codec/Rtk_imu_file_cell.h"

// Type 8: the samples of the RTK receiver's IMU, in file order. Part file
// "rtk_imu_raw_data.txt", eleven values per line.
class QLDATA_CODEC_EXPORT Rtk_Imu_raw_qldata_pack : public Base_qldata_sub_pack {
 public:
  Rtk_Imu_raw_qldata_pack();
  Rtk_Imu_raw_qldata_pack(const Rtk_Imu_raw_qldata_pack& other);
  Rtk_Imu_raw_qldata_pack& operator=(const Rtk_Imu_raw_qldata_pack& other);
  ~Rtk_Imu_raw_qldata_pack() override;

  void load_data(const std::wstring& path) override;
  void write_to_file(const std::wstring& path) const override;
  void fromFile_MeOnly(QFile& file, short version) override;
  void toFile_MeOnly(QFile& file) override;

  std::deque<Rtk_imu_file_cell> dq_rtk_imu_data;
};
