/*
 * Stores the IMU text as a record and copies files, using one scratch buffer per object for both.
 * Calls on the same object must therefore not overlap in time. Failures of the two writing methods
 * reach only the log, as neither returns a result.
 */
#include "input/Imu_data_saver.h"

#include <QtCore/QString>

#include "common/BinaryFileCopy.h"
#include "common/Utf8Path.h"
#include "qldata_record/RecordWriter.h"
#include "util/common_functions.h"
#include "util/qlslam_log.h"

namespace ql::qlslam_mapper {

namespace {

constexpr std::size_t kCopyBufferBytes = 1048576;
constexpr std::uint64_t kRawImuType = 2;

}  // namespace

Imu_data_saver::Imu_data_saver() : copy_buffer(kCopyBufferBytes) {}

// The copy gets a buffer of its own; the old bytes are scratch and not worth copying.
Imu_data_saver::Imu_data_saver(const Imu_data_saver& other)
    : part_path(other.part_path), copy_buffer(kCopyBufferBytes) {}

// The buffer is left alone, since both objects already have one of the same size.
Imu_data_saver& Imu_data_saver::operator=(const Imu_data_saver& other) {
  part_path = other.part_path;
  return *this;
}

Imu_data_saver::~Imu_data_saver() = default;

void Imu_data_saver::write_imu_part(const std::string& partPath, const std::string& sourcePath) {
  // Set before any test, so part_path names the last part asked for, even if it was not written.
  part_path = partPath;
  if (!utf8_file_readable(sourcePath)) {
    QLSLAM_LOG << "imu part source does not open: " << QString::fromStdString(sourcePath);
    return;
  }
  if (!ql::qldata_record::appendRecordFromFile(ql::common::pathFromUtf8(partPath), kRawImuType,
                                               ql::common::pathFromUtf8(sourcePath), true, &copy_buffer))
    QLSLAM_LOG << "imu part not written: " << QString::fromStdString(partPath);
}

std::uint64_t Imu_data_saver::file_length(const std::string& path) { return ql::common::fileByteCount(path); }

void Imu_data_saver::append_file(const std::string& destinationPath, const std::string& sourcePath, bool truncate) {
  // Tested before the destination is opened: opening it may truncate it.
  if (!utf8_file_readable(sourcePath)) {
    QLSLAM_LOG << "imu copy source does not open: " << QString::fromStdString(sourcePath);
    return;
  }
  // Relies on the constructors having sized the buffer; an empty one would pass a length of zero.
  if (!ql::common::appendFileTo(destinationPath, sourcePath, truncate, copy_buffer.data(), copy_buffer.size()))
    QLSLAM_LOG << "imu copy not written: " << QString::fromStdString(destinationPath);
}

}  // namespace ql::qlslam_mapper
