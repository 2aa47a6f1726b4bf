#pragma once
#include <deque>

#include "qldata_codec/Base_qldata_sub_pack.h"
#include "qldata_codec/Imu_raw_file_cell.h"

// Type 2: the raw samples of the scanner's IMU, in file order. Part file
// "imu_raw_data.txt", eleven values per line.
class QLDATA_CODEC_EXPORT Imu_raw_qldata_pack : public Base_qldata_sub_pack {
 public:
  Imu_raw_qldata_pack();
  Imu_raw_qldata_pack(const Imu_raw_qldata_pack& other);
  Imu_raw_qldata_pack& operator=(const Imu_raw_qldata_pack& other);
  ~Imu_raw_qldata_pack() override;

  void load_data(const std::wstring& path) override;
  void write_to_file(const std::wstring& path) const override;
  void fromFile_MeOnly(QFile& file, short version) override;
  void toFile_MeOnly(QFile& file) override;

  std::deque<Imu_raw_file_cell> dq_imu_raw_data;
};
