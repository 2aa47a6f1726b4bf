// Status-file extraction from .qlxslam recordings: the current layout with a
// scrambled YAML header line, and the two earlier binary-header layouts.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Check_file_helpers.h"
#include "common/ByteOrder.h"
#include "common/ProductSettings.h"
#include "common/Utf8Path.h"
#include "qldata_codec/Rtk_calib_param_tool.h"
#include "qldata_record/K7RecordingHeader.h"
#include "qldata_record/Qlslam_header_info.h"

namespace fs = std::filesystem;
using ql::qldata_codec::pathExistsOrThrow;
using ql::qldata_record::K7RecordingHeader;
using ql::qldata_record::Qlslam_header_info;

namespace {

const char* const kStatusPartName = "slam_status_log.yaml";
// First values of the binary layouts: the 64-byte .qlslam header below 100,
// the 328-byte header from 400; nothing is known in between.
constexpr std::uint32_t kFirstUnknownSourceNum = 100;
constexpr std::uint32_t kFirstOldHeaderSourceNum = 400;

// The first `N` bytes of a file, zero beyond its end; false when it cannot be
// opened.
template <std::size_t N>
bool readPrefix(const fs::path& path, std::array<std::uint8_t, N>& bytes) {
  bytes.fill(0);
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(N));
  return true;
}

// base + the lengths; false when the sum does not fit in 64 bits (then no
// file holds the section).
template <std::size_t N>
bool sectionStart(std::uint64_t base, const std::array<std::uint64_t, N>& lengths, std::uint64_t& start) {
  start = base;
  for (std::uint64_t len : lengths) {
    if (len > UINT64_MAX - start) return false;
    start += len;
  }
  return true;
}

// Whether the header's part lists have the form the reader converts: a
// sequence of scalar names and a sequence of unsigned sizes. A size written
// as a negative number passes here; its conversion fails later with the YAML
// library's exception.
bool partListsReadable(const YAML::Node& names, const YAML::Node& sizes, std::string& error) {
  if (!names.IsSequence()) {
    error = "file_list is no list";
    return false;
  }
  if (!sizes.IsSequence()) {
    error = "file_size_list is no list";
    return false;
  }
  for (const auto& name : names) {
    if (!name.IsScalar()) {
      error = "file_list holds an entry that is no name";
      return false;
    }
  }
  for (const auto& size : sizes) {
    std::uint64_t value = 0;
    if (size.IsScalar() && !size.Scalar().empty() && size.Scalar()[0] == '-') continue;
    if (!size.IsScalar() || !YAML::convert<std::uint64_t>::decode(size, value)) {
      error = "file_size_list holds an entry that is no size";
      return false;
    }
  }
  return true;
}

}  // namespace

void Rtk_calib_param_tool::decode_header(std::string& header, const std::array<std::int32_t, 7>& table) {
  const std::int32_t length = static_cast<std::int32_t>(header.size());
  for (std::int32_t i = 0; i < length; ++i) {
    header[static_cast<std::size_t>(i)] =
        static_cast<char>(static_cast<std::uint8_t>(header[static_cast<std::size_t>(i)]) ^
                          static_cast<std::uint8_t>(table[static_cast<std::size_t>(i % 7)] & 0xFF));
  }
}

bool Rtk_calib_param_tool::copy_section(const std::wstring& output, const std::wstring& input, std::uint64_t start,
                                        std::uint64_t length, bool keep_partial) {
  const fs::path out_path = ql::common::pathFromWide(output);
  std::ifstream in(ql::common::pathFromWide(input), std::ios::binary);
  if (!in.is_open()) return false;
  // The copy goes to a working name first, so that a failed copy never
  // replaces a good file at the output path.
  fs::path work_path = out_path;
  work_path += ".copying";
  std::ofstream out(work_path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;

  std::uint64_t left = length;
  if (in.seekg(static_cast<std::streamoff>(std::min<std::uint64_t>(start, INT64_MAX)))) {
    while (left > 0) {
      const std::uint64_t want = std::min<std::uint64_t>(left, read_write_buf_len_);
      in.read(read_write_buf_.get(), static_cast<std::streamsize>(want));
      const std::streamsize got = in.gcount();
      out.write(read_write_buf_.get(), got);
      left -= static_cast<std::uint64_t>(got);
      if (static_cast<std::uint64_t>(got) < want) break;
    }
  }
  out.flush();
  out.close();
  const bool written = !out.fail();
  const bool whole = written && left == 0;
  std::error_code ec;
  if (whole || (written && keep_partial)) {
    fs::rename(work_path, out_path, ec);
    if (!ec) return whole;
  }
  fs::remove(work_path, ec);
  return false;
}

void Rtk_calib_param_tool::read_from_file_with_binary(std::wstring output, std::wstring input, std::uint64_t start,
                                                      std::uint64_t length) {
  copy_section(output, input, start, length, true);
}

bool Rtk_calib_param_tool::get_slam_status_yaml_from_qlxslam_data(const std::wstring& out_yaml,
                                                                  const std::wstring& qlxslam) {
  const fs::path recording = ql::common::pathFromWide(qlxslam);
  if (!pathExistsOrThrow(recording)) return false;
  std::error_code ec;
  std::ifstream in;
  // A folder opens on this platform but is no recording.
  if (!fs::is_directory(recording, ec)) in.open(recording, std::ios::binary);
  if (!in.is_open()) {
    std::printf("> qlxslam file not exists\n");
    return false;
  }
  // The header line ends at the first line feed. A line longer than the copy
  // buffer is no header (binary recordings may hold no line feed for a long
  // way), so it is not read whole.
  std::string header;
  bool too_long = false;
  for (;;) {
    const auto c = in.rdbuf()->sbumpc();
    if (c == std::char_traits<char>::eof() || c == '\n') break;
    if (header.size() == read_write_buf_len_) {
      too_long = true;
      break;
    }
    header.push_back(static_cast<char>(c));
  }
  in.close();
  const std::uint64_t header_len = header.size();
  decode_header(header, ql::common::qlxslamHeaderTable());
  std::printf("encryption header size: %ld data:\n %s\n", static_cast<long>(header_len), header.c_str());

  YAML::Node doc;
  bool has_keys = false;
  try {
    if (too_long) throw std::runtime_error("header line longer than " + std::to_string(read_write_buf_len_) + " bytes");
    doc = YAML::Load(header);
    const YAML::Node& cdoc = doc;
    has_keys = cdoc["file_list"].IsDefined() && cdoc["file_size_list"].IsDefined();
  } catch (const std::exception& e) {
    std::printf("YAML::Load error: %s. run old decode rule.\n", e.what());
    return decode_old(out_yaml, qlxslam);
  }
  if (!has_keys) {
    std::printf("YAML key error.\n");
    return decode_old(out_yaml, qlxslam);
  }
  std::printf("> header: \n%s\n", YAML::Dump(doc).c_str());

  const YAML::Node& cdoc = doc;
  std::string list_error;
  if (!partListsReadable(cdoc["file_list"], cdoc["file_size_list"], list_error)) {
    std::printf("> part list error: %s\n", list_error.c_str());
    return false;
  }
  // A size that is a negative number still fails the conversion below with
  // the YAML library's exception, which the caller handles.
  const auto names = cdoc["file_list"].as<std::vector<std::string>>();
  const auto sizes = cdoc["file_size_list"].as<std::vector<std::uint64_t>>();
  // A part without a size cannot be placed; the parts are read only as far as
  // both lists go.
  const std::size_t parts = std::min(names.size(), sizes.size());
  std::uint64_t start = header_len + 1;
  for (std::size_t i = 0; i < parts; ++i) {
    std::printf("> read_start_byte_index: %" PRIu64 " decode file: %s size:%" PRIu64 "\n\r", start,
                names[i].c_str(), sizes[i]);
    if (names[i] == kStatusPartName && sizes[i] != 0) return copy_section(out_yaml, qlxslam, start, sizes[i], false);
    if (sizes[i] > UINT64_MAX - start) return false;
    start += sizes[i];
  }
  return false;
}

bool Rtk_calib_param_tool::decode_old(const std::wstring& out_yaml, const std::wstring& qlxslam) {
  const fs::path recording = ql::common::pathFromWide(qlxslam);
  std::array<std::uint8_t, 4> first{};
  if (!readPrefix(recording, first)) return false;
  const std::uint32_t source_data_num = ql::common::load_le<std::uint32_t>(first.data());
  std::printf("surce_data_num:%u", source_data_num);

  if (source_data_num < kFirstUnknownSourceNum) {
    std::array<std::uint8_t, Qlslam_header_info::kBytes> bytes{};
    if (!readPrefix(recording, bytes)) return false;
    const Qlslam_header_info h = Qlslam_header_info::from_bytes(bytes);
    if (h.slam_status_yaml_len_in_byte == 0) return true;
    const std::array<std::uint64_t, 8> before{h.lidar_data_len_in_byte, h.imu_data_len_in_byte,
                                              h.gnss_data_len_in_byte, h.imu_origin_log_len_in_byte,
                                              h.correction_file_data_len_in_byte, h.markinfo_len_in_byte,
                                              h.loop_mark_info_len_in_byte, h.basetime_info_len_in_byte};
    std::uint64_t start = 0;
    if (!sectionStart(Qlslam_header_info::kBytes, before, start)) return false;
    return copy_section(out_yaml, qlxslam, start, h.slam_status_yaml_len_in_byte, false);
  }
  if (source_data_num < kFirstOldHeaderSourceNum) return false;

  std::array<std::uint8_t, K7RecordingHeader::kBytes> bytes{};
  if (!readPrefix(recording, bytes)) return false;
  const K7RecordingHeader h = K7RecordingHeader::from_bytes(bytes.data());
  std::printf("%s\n\r", h.to_text().c_str());
  if (h.slam_status_yaml_len_in_byte == 0) return true;
  // The status part follows the eight parts before it.
  std::array<std::uint64_t, 8> before{};
  for (int k = 0; k < 8; ++k) before[k] = h.length(k);
  std::uint64_t start = 0;
  if (!sectionStart(K7RecordingHeader::kBytes, before, start)) return false;
  return copy_section(out_yaml, qlxslam, start, h.slam_status_yaml_len_in_byte, false);
}
