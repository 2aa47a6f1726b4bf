#pragma once
// The steps both .qlslam decoder builds share: splitting a recording into its
// section files and packing the three core files (LiDAR capture, IMU text,
// correction table) into a new recording. The builds differ only in their
// header struct (bytes 54-55) and in what follows the sections.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "qldata_record/Qlslam_sections.h"

namespace ql::qldata_record {

using Qlslam_section_paths = std::array<std::string, kQlslamSectionCount>;

// The section files of a split in `folder`: folder + "/" + the table's name.
Qlslam_section_paths qlslam_section_paths(const std::string& folder);

// Copies each non-empty section of `recording` (file_size bytes, sections
// from byte 64 in table order) to its path through buf. The first
// `labelled_sections` sections print their start-offset line. Stops with
// false at a section that ends past the file (not written) or a failed copy;
// `end` is the offset after the last section written.
bool split_qlslam_sections(const std::string& recording, std::uint64_t file_size,
                           const std::array<std::uint64_t, kQlslamSectionCount>& lengths,
                           const Qlslam_section_paths& paths, std::size_t labelled_sections, char* buf,
                           std::size_t buf_len, std::uint64_t& end);

// Writes bytes to path, replacing it; false when the write fails.
bool write_bytes_to_file(const std::string& path, const std::uint8_t* bytes, std::size_t n);

namespace detail {
struct Qlslam_core_input {
  std::size_t section;
  const char* label;
  const char* length_format;
  const char* missing;
};
inline constexpr Qlslam_core_input kQlslamCoreInputs[] = {
    {kQlslamLidar, "full_lidar_data_name_path: ", "> file_byte_len: %lld\n", "> %s fail, miss lidar data!\n"},
    {kQlslamImu, "full_imu_data_name_path: ", "> file_byte_len: %lld\n", "> %s fail, miss imu data!\n"},
    {kQlslamCorrection, "full_correction_file_name_path: ", "> file_byte_len: %lld\n\r",
     "> %s fail, miss correction file data!\n"},
};
// Measures the core inputs into header (count and lengths); false when one is missing.
bool measure_core_inputs(Qlslam_header_common& header, const Qlslam_section_paths& inputs);
// Appends the core inputs behind the header already in temp and moves temp
// over recording when every byte arrived; temp is gone on failure.
bool finish_core_recording(const Qlslam_header_common& header, const Qlslam_section_paths& inputs,
                           const std::string& temp, const std::string& recording, bool header_written, char* buf,
                           std::size_t buf_len);
}  // namespace detail

// Packs inputs[kQlslamLidar], inputs[kQlslamImu] and inputs[kQlslamCorrection]
// into `recording` behind a fresh header (filled in here). Built under a
// temporary name: a failed write never replaces an existing recording.
template <typename Header>
bool encode_qlslam_core(Header& header, const Qlslam_section_paths& inputs, const std::string& recording, char* buf,
                        std::size_t buf_len) {
  header = Header{};
  if (!detail::measure_core_inputs(header, inputs)) return false;
  const std::string temp = recording + ".part";
  const auto bytes = header.to_bytes();
  const bool header_written = write_bytes_to_file(temp, bytes.data(), bytes.size());
  std::printf("%s\n", header.to_text().c_str());
  return detail::finish_core_recording(header, inputs, temp, recording, header_written, buf, buf_len);
}

}  // namespace ql::qldata_record
