#pragma once
// Reads and writes the records of a .qldata container (part files stored one
// after another), converts the basetime record to and from its text form, and
// applies the product's two-byte whole-file scramble. Every path is a wide
// string; console lines go to standard output.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qldata_codec/QLDATA_SUB_FILE_TYPE.h"
#include "qldata_codec_export.h"

class QLDATA_CODEC_EXPORT Qldata_codec {
 public:
  Qldata_codec();
  // A copy gets a copy buffer of its own; nothing else is copied.
  Qldata_codec(const Qldata_codec& other);
  Qldata_codec& operator=(const Qldata_codec& other);
  virtual ~Qldata_codec();

  // Writes a container from part files. Inputs by type, in this order:
  // 1, 2, 8, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15. Records are written
  // in the order of the types 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15,
  // 11 for the inputs that exist. Returns false when the basetime input is
  // missing (the container is not touched) or a record could not be written.
  bool encode(const std::wstring& out_qldata, const std::wstring& basetime, const std::wstring& imu_raw,
              const std::wstring& rtk_imu_raw, const std::wstring& rtk, const std::wstring& loop_markinfo,
              const std::wstring& mark_point, const std::wstring& slam_status_yaml,
              const std::wstring& video_info, const std::wstring& tra_match_mat,
              const std::wstring& trajectory_info, const std::wstring& rtk_raw,
              const std::wstring& trajectory_las, const std::wstring& cam_ini,
              const std::wstring& alg_out_mark_points, const std::wstring& calib_params);

  // Splits a container that starts at `start_offset` into part files. Outputs
  // by type, in this order: 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 8, 14,
  // 15; an empty path means the type is not wanted. Truncated or corrupt
  // records are reported on the console.
  void decode(const std::wstring& qldata, const std::wstring& basetime, const std::wstring& imu_raw,
              const std::wstring& rtk, const std::wstring& loop_markinfo, const std::wstring& mark_point,
              const std::wstring& slam_status_yaml, const std::wstring& video_info,
              const std::wstring& tra_match_mat, const std::wstring& trajectory_info,
              const std::wstring& rtk_raw, const std::wstring& trajectory_las, const std::wstring& cam_ini,
              const std::wstring& rtk_imu_raw, const std::wstring& alg_out_mark_points,
              const std::wstring& calib_params, std::uint64_t start_offset = 0);

  bool add_single_file_to_qldata(std::uint64_t type, const std::wstring& source, const std::wstring& qldata);
  // Writes `out_qldata` holding the parts of `source_qldata` with each type of
  // `files` replaced by (or added from) its file. `work_folder` must be an
  // empty folder; its path is joined directly to the working file names, so it
  // ends with a separator. False when nothing (or not all) was written.
  bool re_add_file_to_qldata(const std::wstring& out_qldata, const std::wstring& source_qldata,
                             const std::map<std::uint64_t, std::wstring>& files, const std::wstring& work_folder);
  bool get_single_file_from_qldata(std::uint64_t type, const std::wstring& out, const std::wstring& qldata);
  bool qldata_already_has_file_with_type(std::uint64_t type, const std::wstring& qldata);

  // Record writers; true when the record was written whole.
  bool txt_to_qldata(const std::wstring& qldata, const std::wstring& source, std::uint64_t type, bool truncate);
  bool write_basetime_file_to_qldata(const std::wstring& qldata, const std::wstring& basetime_txt);
  bool encode_tiny_info_qldata(const std::wstring& qldata, const std::wstring& file);

  // Writes the basetime text of the record whose base-time field is at
  // `offset` (record start + 16). Rows are bounded by what the file holds.
  bool decode_basetime_file(const std::wstring& out, const std::wstring& qldata, std::uint64_t offset);
  void get_basetime_txt_data_info(std::uint64_t& base_time, std::uint64_t& rows, std::vector<double>& values,
                                  int values_per_row, const std::wstring& path);

  // Copies `length` bytes from `offset` of `source`; stops at the end of the
  // source (then false). A length of 0 touches nothing.
  bool read_from_file_with_binary(const std::wstring& destination, const std::wstring& source,
                                  std::uint64_t offset, std::uint64_t length);
  bool decode_imu_origin_file(const std::wstring& destination, const std::wstring& source, std::uint64_t offset,
                              std::uint64_t length);
  bool write_to_file_with_binary(const std::wstring& destination, const std::wstring& source, bool truncate);
  bool write_arr_to_binary_file(const std::wstring& path, const char* bytes, std::uint64_t count, bool truncate);
  std::uint64_t return_file_left_byte_len(const std::wstring& path, std::uint64_t offset);
  std::uint64_t return_read_single_uint64_data(const std::wstring& path, std::uint64_t offset);
  bool file_exist(const std::wstring& path);

  // UTF-8 <-> wide; throw std::range_error("bad conversion") for input that
  // is not valid UTF-8 / not valid code points.
  static std::wstring string_to_wstring(const std::string& utf8);
  static std::string wstring_to_string(const std::wstring& wide);

  // Whole-file scramble: every byte XOR the product's two-byte key, bytes
  // taken in turn. Its own inverse; output and input may be the same path.
  // False when the input does not exist or cannot be read, or the output
  // cannot be written. Throws std::filesystem::filesystem_error when the
  // input's status or size cannot be queried (a folder, for one).
  bool encrypt_decrypt_file(const std::wstring& out, const std::wstring& in);
  // XORs byte i of `text` with the low byte of table[i mod 7]; its own inverse.
  void decode_header(std::string& text, const std::int32_t* table);

 private:
  void byte_buf_encrypt_decrypt(char* bytes, std::uint64_t length);
  bool read_byte_from_file(char* buffer, const std::wstring& path);
  bool write_byte_to_file(const std::wstring& path, const char* bytes, std::uint64_t length);
  std::uint64_t get_file_byte_size(const std::wstring& path);
  // True for a folder without entries or an empty file; throws
  // std::filesystem::filesystem_error for a path that does not exist.
  bool is_empty_folder(const std::wstring& path);

  // The 1 MiB copy buffer every chunked copy goes through, allocated on the
  // first copy.
  std::vector<char> buffer_;
};
