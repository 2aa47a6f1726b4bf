#pragma once
#include <cstdint>

#include "qldata_codec/Base_qldata_sub_pack.h"
#include "qldata_codec/K7_fisheye_info_qldata_cell.h"
#include "qldata_codec/X3_info_qldata_cell.h"
#include "qldata_codec/X3_k7_abandon_info_qldata_cell.h"

// Type 7: the video time information of the camera. `cam_type` tells which
// record holds the data: 0 X3 camera (`x3_info`), 1 K7 fisheye camera
// (`k7_fisheye_info`), 2 older X3 layout on the K7 (`x3_k7_info`); any other
// value (-1 after construction) means no known camera. Part file
// "video_timestamp.txt".
class QLDATA_CODEC_EXPORT Video_info_qldata_pack : public Base_qldata_sub_pack {
 public:
  Video_info_qldata_pack();
  Video_info_qldata_pack(const Video_info_qldata_pack& other);
  Video_info_qldata_pack& operator=(const Video_info_qldata_pack& other);
  ~Video_info_qldata_pack() override;

  // Puts the three records in their default state; `cam_type` stays.
  void clear();

  void load_data(const std::wstring& path) override;
  void write_to_file(const std::wstring& path) const override;
  void fromFile_MeOnly(QFile& file, short version) override;
  void toFile_MeOnly(QFile& file) override;

  std::int64_t cam_type = -1;
  X3_info_qldata_cell x3_info;
  K7_fisheye_info_qldata_cell k7_fisheye_info;
  X3_k7_abandon_info_qldata_cell x3_k7_info;
};
