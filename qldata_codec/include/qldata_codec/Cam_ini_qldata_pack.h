#pragma once
#include <cstdint>
#include <deque>

#include "qldata_codec/Base_qldata_sub_pack.h"
#include "qldata_codec/Cam_ini_file_frame_cell.h"

// Type 13: the camera frames of the scan job, in file order. Part file
// "cam.ini", a plain table of twenty-four numbers per frame. `aux_code` is
// carried in the data-stream form only (-1 after construction and load_data).
class QLDATA_CODEC_EXPORT Cam_ini_qldata_pack : public Base_qldata_sub_pack {
 public:
  Cam_ini_qldata_pack();
  Cam_ini_qldata_pack(const Cam_ini_qldata_pack& other);
  Cam_ini_qldata_pack& operator=(const Cam_ini_qldata_pack& other);
  ~Cam_ini_qldata_pack() override;

  void load_data(const std::wstring& path) override;
  // A frame whose value list lost values (a moved-from frame, for one) is
  // written with 0.0 for each missing value.
  void write_to_file(const std::wstring& path) const override;
  // Versions 53: frames without value lists in the stream; 54 and later:
  // with them.
  void fromFile_MeOnly(QFile& file, short version) override;
  void toFile_MeOnly(QFile& file) override;

  std::deque<Cam_ini_file_frame_cell> dq_cam_ini_frame_data;
  std::int32_t aux_code = -1;
};
