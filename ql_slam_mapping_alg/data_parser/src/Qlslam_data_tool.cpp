// Recording split, header read and minimal recording write of the standard build.
#include "ql_fileworker/Qlslam_data_tool.h"

#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/BinaryFileCopy.h"
#include "common/Utf8Path.h"

namespace ql::fileworker {

namespace fs = std::filesystem;
using ql::common::pathFromUtf8;

namespace {

constexpr const char* kPrefix = "[QLSLAM] ";

long long elapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(pathFromUtf8(path), ec);
}

}  // namespace

Qlslam_data_tool::Qlslam_data_tool()
    : p_read_write_buf(new char[READ_WRITE_BUF_BYTE_LEN]) {}

Qlslam_data_tool::Qlslam_data_tool(const Qlslam_data_tool& other)
    : p_read_write_buf(new char[READ_WRITE_BUF_BYTE_LEN]) {
  *this = other;
}

Qlslam_data_tool& Qlslam_data_tool::operator=(const Qlslam_data_tool& o) {
  if (this == &o) return *this;
  header_ = o.header_;
  qlslam_name_ = o.qlslam_name_;
  work_folder_ = o.work_folder_;
  qlslam_folder_ = o.qlslam_folder_;
  lidar_file_name_ = o.lidar_file_name_;
  imu_file_name_ = o.imu_file_name_;
  gnss_file_name_ = o.gnss_file_name_;
  rtkimu_file_name_ = o.rtkimu_file_name_;
  qlslam_file_name_ = o.qlslam_file_name_;
  correction_file_name_ = o.correction_file_name_;
  imu_origin_log_file_name_ = o.imu_origin_log_file_name_;
  markinfo_file_name_ = o.markinfo_file_name_;
  loop_markinfo_file_name_ = o.loop_markinfo_file_name_;
  basetime_file_name_ = o.basetime_file_name_;
  slam_status_yaml_file_name_ = o.slam_status_yaml_file_name_;
  video_timestamp_file_name_ = o.video_timestamp_file_name_;
  full_lidar_path_ = o.full_lidar_path_;
  full_imu_path_ = o.full_imu_path_;
  full_gnss_path_ = o.full_gnss_path_;
  full_rtkimu_path_ = o.full_rtkimu_path_;
  full_qlslam_path_ = o.full_qlslam_path_;
  full_correction_path_ = o.full_correction_path_;
  full_imu_origin_log_path_ = o.full_imu_origin_log_path_;
  full_markinfo_path_ = o.full_markinfo_path_;
  full_loop_markinfo_path_ = o.full_loop_markinfo_path_;
  full_basetime_path_ = o.full_basetime_path_;
  full_slam_status_yaml_path_ = o.full_slam_status_yaml_path_;
  full_video_timestamp_path_ = o.full_video_timestamp_path_;
  names_from_decode_ = o.names_from_decode_;
  return *this;
}

// Releases the buffer only; the reader instance outlives the tool.
Qlslam_data_tool::~Qlslam_data_tool() = default;

void Qlslam_data_tool::init_each_file_name(std::string name, std::string first_folder, std::string second_folder,
                                           bool encode_mode) {
  qlslam_name_ = name;
  if (!encode_mode) {
    qlslam_folder_ = first_folder;
    work_folder_ = second_folder;
    lidar_file_name_ = "post_data.lidar.pcap";
    imu_file_name_ = "post_data.imudata.txt";
    gnss_file_name_ = "post_data.rtk.txt";
    rtkimu_file_name_ = "post_data.rtkimu.txt";
  } else {
    work_folder_ = first_folder;
    qlslam_folder_ = second_folder;
    lidar_file_name_ = name + ".lidar.pcap";
    imu_file_name_ = name + ".imudata.txt";
    gnss_file_name_ = name + ".rtk.txt";
  }
  names_from_decode_ = !encode_mode;
  qlslam_file_name_ = name + ".qlslam";
  correction_file_name_ = "correction.csv";
  imu_origin_log_file_name_ = "imu_origin_log.txt";
  markinfo_file_name_ = "markinfo.txt";
  loop_markinfo_file_name_ = "loop_markinfo.txt";
  basetime_file_name_ = "basetime.txt";
  slam_status_yaml_file_name_ = "slam_status_log.yaml";
  video_timestamp_file_name_ = "video_timestamp_info.txt";

  // Folder, a separator and the name, as given (not normalised).
  auto in_work = [this](const std::string& file) { return work_folder_ + "/" + file; };
  full_qlslam_path_ = qlslam_folder_ + "/" + qlslam_file_name_;
  full_lidar_path_ = in_work(lidar_file_name_);
  full_imu_path_ = in_work(imu_file_name_);
  full_gnss_path_ = in_work(gnss_file_name_);
  full_rtkimu_path_ = in_work(rtkimu_file_name_);
  full_correction_path_ = in_work(correction_file_name_);
  full_imu_origin_log_path_ = in_work(imu_origin_log_file_name_);
  full_markinfo_path_ = in_work(markinfo_file_name_);
  full_loop_markinfo_path_ = in_work(loop_markinfo_file_name_);
  full_basetime_path_ = in_work(basetime_file_name_);
  full_slam_status_yaml_path_ = in_work(slam_status_yaml_file_name_);
  full_video_timestamp_path_ = in_work(video_timestamp_file_name_);
}

bool Qlslam_data_tool::read_header_info_from_file() {
  header_ = Qlslam_header_info{};
  std::printf("%sqlslam file path: %s\n", kPrefix, full_qlslam_path_.c_str());
  std::ifstream in(pathFromUtf8(full_qlslam_path_), std::ios::binary);
  if (!in) return false;
  std::array<std::uint8_t, Qlslam_header_info::kBytes> bytes{};
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  header_ = Qlslam_header_info::from_bytes(bytes);
  return true;
}

bool Qlslam_data_tool::write_header_info_to_file(const std::string& path) {
  std::ofstream out(pathFromUtf8(path), std::ios::binary | std::ios::trunc);
  const auto bytes = header_.to_bytes();
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  return static_cast<bool>(out);
}

bool Qlslam_data_tool::format_right_to_decode() const {
  return header_.source_data_num >= 2 && header_.lidar_data_len_in_byte != 0 && header_.imu_data_len_in_byte != 0;
}

bool Qlslam_data_tool::file_exist(std::string path) { return ql::common::fileReadable(path); }

std::uint64_t Qlslam_data_tool::return_file_byte_num(const std::string& path) {
  return ql::common::fileByteCount(path);
}

// Copies [start, start + length) of src into dst through the tool's buffer;
// a failed copy never leaves a half section under the section's name.
bool Qlslam_data_tool::read_from_file_with_binary(std::string dst, std::string src, std::uint64_t start,
                                                  std::uint64_t length) {
  return ql::common::copyFileRange(dst, src, start, length, p_read_write_buf.get(), READ_WRITE_BUF_BYTE_LEN);
}

bool Qlslam_data_tool::write_to_file_with_binary(const std::string& dst, const std::string& src, bool truncate) {
  return ql::common::appendFileTo(dst, src, truncate, p_read_write_buf.get(), READ_WRITE_BUF_BYTE_LEN);
}

bool Qlslam_data_tool::decode(std::string qlslam_name, std::string qlslam_folder, std::string output_folder) {
  try {
    init_each_file_name(qlslam_name, qlslam_folder, output_folder, false);
    read_header_info_from_file();
    if (!format_right_to_decode()) return false;

    std::printf("%s\n", header_.to_text().c_str());
    const auto start_time = std::chrono::steady_clock::now();
    const std::uint64_t file_size = return_file_byte_num(full_qlslam_path_);

    struct Section {
      const char* label;  // nullptr: copied without a start-offset line
      std::uint64_t length;
      const std::string* path;
    };
    const Section sections[] = {
        {"lidar_data_start_byte: ", header_.lidar_data_len_in_byte, &full_lidar_path_},
        {"imu_data_start_byte: ", header_.imu_data_len_in_byte, &full_imu_path_},
        {"gnss_data_start_byte: ", header_.gnss_data_len_in_byte, &full_gnss_path_},
        {"imu_origin_log_start_byte: ", header_.imu_origin_log_len_in_byte, &full_imu_origin_log_path_},
        {"correction_data_start_byte: ", header_.correction_file_data_len_in_byte, &full_correction_path_},
        {"markinfo_start_byte: ", header_.markinfo_len_in_byte, &full_markinfo_path_},
        {"loop_mark_info_start_byte: ", header_.loop_mark_info_len_in_byte, &full_loop_markinfo_path_},
        {"basetime_info_start_byte: ", header_.basetime_info_len_in_byte, &full_basetime_path_},
        {nullptr, header_.slam_status_yaml_len_in_byte, &full_slam_status_yaml_path_},
        {nullptr, header_.video_timestamp_info_len_in_byte, &full_video_timestamp_path_},
        {nullptr, header_.rtkimu_data_len_in_byte, &full_rtkimu_path_},
    };
    std::uint64_t offset = Qlslam_header_info::kBytes;
    bool ok = true;
    for (const auto& s : sections) {
      if (s.length == 0) continue;  // takes no bytes, creates no file
      if (s.label) std::printf("%s%" PRIu64 "\n", s.label, offset);
      if (offset > file_size || s.length > file_size - offset) {
        std::printf("> %s ends at byte %" PRIu64 "+%" PRIu64 ", past the end of %s (%" PRIu64
                    " bytes); not written\n",
                    s.path->c_str(), offset, s.length, full_qlslam_path_.c_str(), file_size);
        ok = false;
        break;
      }
      if (!read_from_file_with_binary(*s.path, full_qlslam_path_, offset, s.length)) {
        ok = false;
        break;
      }
      offset += s.length;
    }

    std::printf("> decode cost: %s (ms)\n", std::to_string(elapsedMs(start_time)).c_str());
    return ok;
  } catch (const std::exception& e) {
    std::printf("> decode failed: %s\n", e.what());
    return false;
  }
}

bool Qlslam_data_tool::encode(std::string qlslam_name, std::string source_folder, std::string qlslam_folder) {
  try {
    init_each_file_name(qlslam_name, source_folder, qlslam_folder, true);
    header_ = Qlslam_header_info{};
    struct Input {
      const char* label;
      const char* length_format;
      const char* missing;
      const std::string* path;
    };
    const Input inputs[] = {
        {"full_lidar_data_name_path: ", "> file_byte_len: %lld\n", "> %s fail, miss lidar data!\n", &full_lidar_path_},
        {"full_imu_data_name_path: ", "> file_byte_len: %lld\n", "> %s fail, miss imu data!\n", &full_imu_path_},
        {"full_correction_file_name_path: ", "> file_byte_len: %lld\n\r", "> %s fail, miss correction file data!\n",
         &full_correction_path_},
    };
    std::uint64_t* lengths[] = {&header_.lidar_data_len_in_byte, &header_.imu_data_len_in_byte,
                                &header_.correction_file_data_len_in_byte};
    for (int i = 0; i < 3; ++i) {
      std::printf("%s%s%s\n", kPrefix, inputs[i].label, inputs[i].path->c_str());
      if (file_exist(*inputs[i].path)) {
        ++header_.source_data_num;
        *lengths[i] = return_file_byte_num(*inputs[i].path);
        std::printf(inputs[i].length_format, static_cast<long long>(*lengths[i]));
      } else {
        std::printf(inputs[i].missing, "Qlslam_data_tool::encode");
      }
    }
    if (header_.source_data_num < 3) {
      std::printf("> %s fail, miss lidar, imu or correction data!\n", "Qlslam_data_tool::encode");
      return false;
    }
    // Built under a temporary name, so that a failed write never replaces an
    // existing recording with a half one.
    const std::string temp = full_qlslam_path_ + ".part";
    bool ok = write_header_info_to_file(temp);
    std::printf("%s\n", header_.to_text().c_str());
    const auto start_time = std::chrono::steady_clock::now();
    std::uint64_t expected = Qlslam_header_info::kBytes;
    for (int i = 0; ok && i < 3; ++i) {
      if (*lengths[i] == 0) continue;
      ok = write_to_file_with_binary(temp, *inputs[i].path, false);
      expected += *lengths[i];
    }
    // A source that changed size while it was packed would leave the header wrong.
    ok = ok && return_file_byte_num(temp) == expected;
    std::error_code ec;
    if (ok) {
      fs::rename(pathFromUtf8(temp), pathFromUtf8(full_qlslam_path_), ec);
      ok = !ec;
    }
    if (!ok) {
      removeQuietly(temp);
      std::printf("> %s fail, can't write %s\n", "Qlslam_data_tool::encode", full_qlslam_path_.c_str());
    }
    std::printf("> encode cost: %s (ms)\n", std::to_string(elapsedMs(start_time)).c_str());
    return ok;
  } catch (const std::exception& e) {
    std::printf("> encode failed: %s\n", e.what());
    return false;
  }
}

}  // namespace ql::fileworker
