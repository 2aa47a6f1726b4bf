#pragma once
// RTK calibration offsets of a recording (from its device status file or the
// presets per device model and work mode), the time check between an RTK text
// file and a basetime text file, and the extraction of the device status file
// "slam_status_log.yaml" from a .qlxslam recording in any of its three header
// generations. Paths are wide strings; progress lines go to standard output.
#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "qldata_codec_export.h"

enum RTK_CALIB_PRODUCT_TYPE {
  RTK_CALIB_M2 = 0,
  RTK_CALIB_K7 = 1,
  // Take the model from `product_type` in the status file.
  RTK_CALIB_PRODUCT_FROM_FILE = 2,
};

enum RTK_CALIB_SCAN_MODE {
  // Hand-held or backpack work.
  RTK_CALIB_HANDHELD = 0,
  // Vehicle-mounted work.
  RTK_CALIB_ONBOARD = 1,
  // Take the work mode from `work_mode` in the status file.
  RTK_CALIB_SCAN_MODE_FROM_FILE = 3,
};

class QLDATA_CODEC_EXPORT Rtk_calib_param_tool {
 public:
  Rtk_calib_param_tool();
  // The copy buffer is owned by one object.
  Rtk_calib_param_tool(const Rtk_calib_param_tool&) = delete;
  Rtk_calib_param_tool& operator=(const Rtk_calib_param_tool&) = delete;
  virtual ~Rtk_calib_param_tool();

  // Presets back to their values, the current result to NaN; the copy buffer
  // stays as it is.
  void reset();

  // Chooses the offset for the status file at `status_yaml`: its own
  // `rtk_calib_xyz` when present, otherwise the preset of the model and work
  // mode (taken from the file when asked). A missing or unopenable file gives
  // NaN; a combination without a preset leaves the current result as it was.
  // A file that is not YAML, or an `rtk_calib_xyz` that is not a list of
  // numbers, throws the YAML library's exception (current result unchanged).
  // Throws std::filesystem::filesystem_error ("exists") when the file's
  // existence cannot be queried.
  Eigen::Vector3d return_rtk_calib_param(const std::wstring& status_yaml, RTK_CALIB_PRODUCT_TYPE product,
                                         RTK_CALIB_SCAN_MODE mode);
  // True when the current result holds no NaN.
  bool is_calib_param_valid();
  // True when the first numbers of both files are 0 or more and at most 100
  // apart, i.e. the RTK data begins within 100 s of the scan's base time.
  bool rtk_file_timestamp_matched(std::wstring rtk_txt, std::wstring basetime_txt);

  // Writes the status part of the recording to `out_yaml`; true when it was
  // written whole. Recordings whose first line is not a scrambled YAML header
  // with `file_list` and `file_size_list` are read by `decode_old`. Lists
  // that are not a list of names and a list of sizes answer false; a size
  // written as a negative number throws the YAML library's conversion error.
  bool get_slam_status_yaml_from_qlxslam_data(const std::wstring& out_yaml, const std::wstring& qlxslam);
  // The same for the binary-header layouts (64-byte .qlslam header below 100,
  // 328-byte header from 400). True when the header was recognised and the
  // status section, if it has one, was copied whole.
  bool decode_old(const std::wstring& out_yaml, const std::wstring& qlxslam);
  // Applies the header-line scramble in place: byte i XOR the low byte of
  // table[i mod 7]. Its own inverse.
  void decode_header(std::string& header, const std::array<std::int32_t, 7>& table);
  // Copies `length` bytes of `input` from `start` into a new file at
  // `output`, through the copy buffer. When the input ends early, only the
  // bytes it holds are written; when the input cannot be opened, no file is
  // created.
  void read_from_file_with_binary(std::wstring output, std::wstring input, std::uint64_t start,
                                  std::uint64_t length);

 private:
  void set_nan();
  void set_val(const double& x, const double& y, const double& z);
  // The section copy; true when all `length` bytes were written. A copy that
  // fails leaves the output path as it was, unless `keep_partial` asks for
  // the bytes that could be read.
  bool copy_section(const std::wstring& output, const std::wstring& input, std::uint64_t start,
                    std::uint64_t length, bool keep_partial);

  Eigen::Vector3d preset_1_;
  Eigen::Vector3d preset_2_;
  Eigen::Vector3d preset_3_;
  Eigen::Vector3d preset_4_;
  Eigen::Vector3d preset_5_;
  Eigen::Vector3d preset_6_;
  Eigen::Vector3d calib_param_;
  std::uint32_t read_write_buf_len_ = 0;
  std::unique_ptr<char[]> read_write_buf_;
};
