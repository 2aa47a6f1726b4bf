/*
 * Cuts a recording into its section files and completes the packing of the three core files.
 * Splitting keeps a running offset that starts behind the header and grows by the length of each
 * section copied. Packing runs in a fixed order: measure_core_inputs fills the header, the caller
 * writes that header to the temporary file, and finish_core_recording appends the inputs and
 * renames the result. The lengths measured first are also what the finished size is checked
 * against.
 */
#include "qldata_record/Qlslam_split.h"

#include <cinttypes>
#include <filesystem>
#include <fstream>

#include "common/BinaryFileCopy.h"
#include "common/Utf8Path.h"

namespace ql::qldata_record {

namespace fs = std::filesystem;
using ql::common::pathFromUtf8;

namespace {

constexpr const char* kPrefix = "[QLSLAM] ";
constexpr const char* kEncoder = "Qlslam_data_tool::encode";

long long elapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

Qlslam_section_paths qlslam_section_paths(const std::string& folder) {
  Qlslam_section_paths paths;
  for (std::size_t k = 0; k < kQlslamSectionCount; ++k) paths[k] = folder + "/" + kQlslamSections[k].file_name;
  return paths;
}

// With lengths 100, 0 and 50 first in the table, the sections are read from bytes 64 and 164, and
// end is 214 after them.
bool split_qlslam_sections(const std::string& recording, std::uint64_t file_size,
                           const std::array<std::uint64_t, kQlslamSectionCount>& lengths,
                           const Qlslam_section_paths& paths, std::size_t labelled_sections, char* buf,
                           std::size_t buf_len, std::uint64_t& end) {
  std::uint64_t offset = kQlslamHeaderBytes;
  end = offset;
  for (std::size_t k = 0; k < kQlslamSectionCount; ++k) {
    const std::uint64_t length = lengths[k];
    if (length == 0) continue;  // takes no bytes, creates no file
    if (k < labelled_sections) std::printf("%s%" PRIu64 "\n", kQlslamSections[k].label, offset);
    // The room left is found by subtraction because offset + length could wrap for a huge stored
    // length. Testing offset first keeps file_size - offset from wrapping when the file is shorter
    // than the header.
    if (offset > file_size || length > file_size - offset) {
      std::printf("> %s ends at byte %" PRIu64 "+%" PRIu64 ", past the end of %s (%" PRIu64 " bytes); not written\n",
                  paths[k].c_str(), offset, length, recording.c_str(), file_size);
      return false;
    }
    if (!ql::common::copyFileRange(paths[k], recording, offset, length, buf, buf_len)) return false;
    offset += length;
    end = offset;
  }
  return true;
}

bool write_bytes_to_file(const std::string& path, const std::uint8_t* bytes, std::size_t n) {
  std::ofstream out(pathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n));
  // Buffered bytes may fail only when they are written out, so the state is tested after the
  // flush. A failed open also shows up in that state.
  out.flush();
  return static_cast<bool>(out);
}

namespace detail {

// source_data_num is only incremented here, so the header must arrive with it at 0. The loop goes
// on after a missing input so that each missing one is reported.
bool measure_core_inputs(Qlslam_header_common& header, const Qlslam_section_paths& inputs) {
  for (const auto& in : kQlslamCoreInputs) {
    const std::string& path = inputs[in.section];
    std::printf("%s%s%s\n", kPrefix, in.label, path.c_str());
    if (ql::common::fileReadable(path)) {
      ++header.source_data_num;
      header.set_section_length(in.section, ql::common::fileByteCount(path));
      std::printf(in.length_format, static_cast<long long>(header.section_length(in.section)));
    } else {
      std::printf(in.missing, kEncoder);
    }
  }
  // The 3 is the number of entries in kQlslamCoreInputs and has to change with it.
  if (header.source_data_num < 3) {
    std::printf("> %s fail, miss lidar, imu or correction data!\n", kEncoder);
    return false;
  }
  return true;
}

bool finish_core_recording(const Qlslam_header_common& header, const Qlslam_section_paths& inputs,
                           const std::string& temp, const std::string& recording, bool header_written, char* buf,
                           std::size_t buf_len) {
  const auto start_time = std::chrono::steady_clock::now();
  bool ok = header_written;
  std::uint64_t expected = kQlslamHeaderBytes;
  for (const auto& in : kQlslamCoreInputs) {
    // After a failed header write or append nothing more is added, and control falls through to
    // the cleanup below.
    if (!ok) break;
    const std::uint64_t length = header.section_length(in.section);
    if (length == 0) continue;
    ok = ql::common::appendFileTo(temp, inputs[in.section], false, buf, buf_len);
    expected += length;
  }
  // A source that changed size while it was packed would leave the header wrong.
  ok = ok && ql::common::fileByteCount(temp) == expected;
  std::error_code ec;
  if (ok) {
    // temp is recording plus a suffix, so both names lie in one folder and the rename does not
    // have to cross file systems.
    fs::rename(pathFromUtf8(temp), pathFromUtf8(recording), ec);
    ok = !ec;
  }
  if (!ok) {
    fs::remove(pathFromUtf8(temp), ec);
    std::printf("> %s fail, can't write %s\n", kEncoder, recording.c_str());
  }
  std::printf("> encode cost: %s (ms)\n", std::to_string(elapsedMs(start_time)).c_str());
  return ok;
}

}  // namespace detail

}  // namespace ql::qldata_record
