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

}  // namespace

Qlslam_data_tool::Qlslam_data_tool()
    : p_read_write_buf(new char[READ_WRITE_BUF_BYTE_LEN]) {}

// Each tool owns its scratch buffer, so a copy allocates a new one and lets the assignment bring
// over the rest.
Qlslam_data_tool::Qlslam_data_tool(const Qlslam_data_tool& other)
    : p_read_write_buf(new char[READ_WRITE_BUF_BYTE_LEN]) {
  *this = other;
}

// Leaves the buffer out, as it holds only scratch data. names_from_decode_ travels with
// section_paths_, so a copy of a tool that has decoded refers to the same correction file, which
// pcap2pcd deletes after use.
Qlslam_data_tool& Qlslam_data_tool::operator=(const Qlslam_data_tool& o) {
  if (this == &o) return *this;
  header_ = o.header_;
  qlslam_name_ = o.qlslam_name_;
  work_folder_ = o.work_folder_;
  qlslam_folder_ = o.qlslam_folder_;
  full_qlslam_path_ = o.full_qlslam_path_;
  section_paths_ = o.section_paths_;
  names_from_decode_ = o.names_from_decode_;
  return *this;
}

// Releases the buffer only; the reader instance outlives the tool.
Qlslam_data_tool::~Qlslam_data_tool() = default;

// Both directions pass the folder they read from first and the one they write to second;
// encode_mode decides which of them holds the recording and which the sections.
void Qlslam_data_tool::init_each_file_name(std::string name, std::string first_folder, std::string second_folder,
                                           bool encode_mode) {
  using namespace ql::qldata_record;
  qlslam_name_ = name;
  work_folder_ = encode_mode ? first_folder : second_folder;
  qlslam_folder_ = encode_mode ? second_folder : first_folder;
  // Cleared for encode, whose section paths point at the user's source files: pcap2pcd must not
  // pick up and delete the correction table there.
  names_from_decode_ = !encode_mode;
  // Folder, a separator and the name, as given (not normalised).
  full_qlslam_path_ = qlslam_folder_ + "/" + name + ".qlslam";
  // Sets the default name of every section, so it has to run before the encode names below replace
  // three of them. For a recording "run1" the capture becomes <folder>/run1.lidar.pcap, while the
  // correction table keeps its default name.
  section_paths_ = qlslam_section_paths(work_folder_);
  if (encode_mode) {
    // The recording's own sources are named after it.
    section_paths_[kQlslamLidar] = work_folder_ + "/" + name + ".lidar.pcap";
    section_paths_[kQlslamImu] = work_folder_ + "/" + name + ".imudata.txt";
    section_paths_[kQlslamGnss] = work_folder_ + "/" + name + ".rtk.txt";
  }
}

// Starts from a fresh header so that no field of an earlier recording survives when the file can't
// be opened.
bool Qlslam_data_tool::read_header_info_from_file() {
  header_ = Qlslam_header_info{};
  std::printf("%sqlslam file path: %s\n", kPrefix, full_qlslam_path_.c_str());
  std::ifstream in(pathFromUtf8(full_qlslam_path_), std::ios::binary);
  if (!in) return false;
  // Zero-filled because a file shorter than 64 bytes sets only the front part; the rest reads as
  // zero and the result is still true.
  std::array<std::uint8_t, Qlslam_header_info::kBytes> bytes{};
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  header_ = Qlslam_header_info::from_bytes(bytes);
  return true;
}

// Needs at least two sources and both a LiDAR and an IMU section; a header with 5000 LiDAR bytes
// and an IMU length of 0 is refused.
bool Qlslam_data_tool::format_right_to_decode() const {
  return header_.source_data_num >= 2 && header_.lidar_data_len_in_byte != 0 && header_.imu_data_len_in_byte != 0;
}

bool Qlslam_data_tool::file_exist(std::string path) { return ql::common::fileReadable(path); }

std::uint64_t Qlslam_data_tool::return_file_byte_num(const std::string& path) {
  return ql::common::fileByteCount(path);
}

bool Qlslam_data_tool::decode(std::string qlslam_name, std::string qlslam_folder, std::string output_folder) {
  try {
    init_each_file_name(qlslam_name, qlslam_folder, output_folder, false);
    // The result is not looked at: the header was reset first, so the check on the next line
    // decides for an unopened file too.
    read_header_info_from_file();
    if (!format_right_to_decode()) return false;

    std::printf("%s\n", header_.to_text().c_str());
    const auto start_time = std::chrono::steady_clock::now();
    const std::uint64_t file_size = return_file_byte_num(full_qlslam_path_);

    // The standard build prints no start line for the status YAML, video
    // time stamps and RTK-IMU sections.
    std::uint64_t end = 0;
    // Copies through the tool's own buffer, so one tool can't run two splits at once. The end
    // value is not used afterwards, as this build has no container step.
    const bool ok = ql::qldata_record::split_qlslam_sections(
        full_qlslam_path_, file_size, header_.section_lengths(), section_paths_, ql::qldata_record::kQlslamStatusYaml,
        p_read_write_buf.get(), READ_WRITE_BUF_BYTE_LEN, end);

    // Printed after a failed split as well; only the return value tells the two apart.
    std::printf("> decode cost: %s (ms)\n", std::to_string(elapsedMs(start_time)).c_str());
    return ok;
  } catch (const std::exception& e) {
    std::printf("> decode failed: %s\n", e.what());
    return false;
  }
}

// Points section_paths_ at the source folder, so a later pcap2pcd on this tool no longer uses the
// table of an earlier decode. A standard exception is logged and returned as false.
bool Qlslam_data_tool::encode(std::string qlslam_name, std::string source_folder, std::string qlslam_folder) {
  try {
    init_each_file_name(qlslam_name, source_folder, qlslam_folder, true);
    return ql::qldata_record::encode_qlslam_core(header_, section_paths_, full_qlslam_path_, p_read_write_buf.get(),
                                                 READ_WRITE_BUF_BYTE_LEN);
  } catch (const std::exception& e) {
    std::printf("> encode failed: %s\n", e.what());
    return false;
  }
}

}  // namespace ql::fileworker
