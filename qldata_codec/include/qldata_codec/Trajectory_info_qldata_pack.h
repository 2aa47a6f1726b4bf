#pragma once
#include <cstdint>
#include <deque>

#include "qldata_codec/Base_qldata_sub_pack.h"
#include "qldata_codec/Trajectory_info_file_cell.h"

// Type 10: the trajectory-info table, the base time and one row per pose with
// position, orientation and three integers, in file order. Part file
// "trajectory_info.txt".
class QLDATA_CODEC_EXPORT Trajectory_info_qldata_pack : public Base_qldata_sub_pack {
 public:
  Trajectory_info_qldata_pack();
  Trajectory_info_qldata_pack(const Trajectory_info_qldata_pack& other);
  Trajectory_info_qldata_pack& operator=(const Trajectory_info_qldata_pack& other);
  ~Trajectory_info_qldata_pack() override;

  void load_data(const std::wstring& path) override;
  void write_to_file(const std::wstring& path) const override;
  void fromFile_MeOnly(QFile& file, short version) override;
  void toFile_MeOnly(QFile& file) override;

  std::uint64_t base_time = 0;
  std::deque<Trajectory_info_file_cell> dq_trajectory_info_data;
};
