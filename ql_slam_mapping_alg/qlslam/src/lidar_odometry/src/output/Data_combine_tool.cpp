/*
 * Wraps files into typed qldata records and joins files byte by byte. The private steps check that
 * the source opens, do the work and log a failure; the public encoding and copying methods return
 * nothing, so a caller learns of a failure only from the log. Both steps share the one buffer of
 * the object, so two threads must not use the same object at once.
 */
#include "qlslam_mapper/Data_combine_tool.h"

#include <QtCore/QString>

#include <fstream>

#include "common/BinaryFileCopy.h"
#include "common/Utf8Path.h"
#include "qldata_record/RecordWriter.h"
#include "util/common_functions.h"
#include "util/qlslam_log.h"

namespace ql::qlslam_mapper {

namespace {

constexpr std::uint64_t kPathAlignMatrixType = 9;

QString text(const std::string& path) { return QString::fromStdString(path); }

}  // namespace

Data_combine_tool::Data_combine_tool() : p_read_write_buf(kBufferBytes) {}

// A copy gets a buffer of its own size kBufferBytes; the contents are scratch data and are not
// carried over.
Data_combine_tool::Data_combine_tool(const Data_combine_tool& /*other*/) : p_read_write_buf(kBufferBytes) {}

// Keeps the own buffer, since there is no other state here to take over.
Data_combine_tool& Data_combine_tool::operator=(const Data_combine_tool& /*other*/) { return *this; }

Data_combine_tool::~Data_combine_tool() = default;

std::wstring Data_combine_tool::ToWstring(const std::string& utf8) { return ql::common::utf8ToWide(utf8); }

// Bytes from start to the end of the file: size 100 and start 40 give 60. A start past the end
// gives 0 instead of wrapping around in unsigned arithmetic. A file that does not open also gives
// 0, so the result alone does not tell it from one fully read.
std::uint64_t Data_combine_tool::return_file_left_byte_len(const std::string& path, std::uint64_t start) {
  std::ifstream in(ql::common::pathFromUtf8(path), std::ios::in | std::ios::binary);
  if (!in.is_open()) return 0;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  // tellg reports failure as -1, which the unsigned cast below would turn into a huge size.
  if (end < 0) return 0;
  const auto size = static_cast<std::uint64_t>(end);
  return size >= start ? size - start : 0;
}

bool Data_combine_tool::writePart(const std::string& partPath, const std::string& sourcePath, std::uint64_t type) {
  if (!utf8_file_readable(sourcePath)) {
    QLSLAM_LOG << "qldata part source does not open: " << text(sourcePath);
    return false;
  }
  if (!ql::qldata_record::appendRecordFromFile(ql::common::pathFromUtf8(partPath), type,
                                               ql::common::pathFromUtf8(sourcePath), true, &p_read_write_buf)) {
    QLSLAM_LOG << "qldata part not written: " << text(partPath);
    return false;
  }
  return true;
}

bool Data_combine_tool::copyBytes(const std::string& destinationPath, const std::string& sourcePath, bool truncate) {
  // Tested before the destination is opened: opening it truncates it.
  if (!utf8_file_readable(sourcePath)) {
    QLSLAM_LOG << "qldata copy source does not open: " << text(sourcePath);
    return false;
  }
  if (!ql::common::appendFileTo(destinationPath, sourcePath, truncate, p_read_write_buf.data(), p_read_write_buf.size())) {
    QLSLAM_LOG << "qldata copy not written: " << text(destinationPath);
    return false;
  }
  return true;
}

void Data_combine_tool::txt_to_qldata_sub_part(const std::string& partPath, const std::string& sourcePath,
                                               std::uint64_t type) {
  writePart(partPath, sourcePath, type);
}

void Data_combine_tool::write_to_file_with_binary(std::string& destinationPath, const std::string& sourcePath,
                                                  bool truncate) {
  copyBytes(destinationPath, sourcePath, truncate);
}

void Data_combine_tool::encode_pathalign_result_mat_to_qldata(const std::string& containerPath,
                                                              const std::string& matrixFilePath,
                                                              const std::string& workFolder) {
  const std::string partPath = workFolder + "//temp_9.qldata";
  // The matrix is first wrapped as a record in the part file, and that file is then appended to
  // the container. If the wrapping fails, the container stays untouched.
  if (!writePart(partPath, matrixFilePath, kPathAlignMatrixType)) return;
  copyBytes(containerPath, partPath, false);
}

}  // namespace ql::qlslam_mapper
