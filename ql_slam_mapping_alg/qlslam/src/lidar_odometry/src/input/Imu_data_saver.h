#pragma once
// Writes the IMU text of a recording as the raw-IMU record (type 2) of the
// result container: u64 length + 24, u64 2, u64 length, then the text's bytes.
// A source that does not open, or a part file that cannot be created, leaves
// the part file as it was, with one run log line naming the file.
#include <cstdint>
#include <string>
#include <vector>

#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

class QLSLAM_MAPPER_EXPORT Imu_data_saver {
 public:
  Imu_data_saver();
  Imu_data_saver(const Imu_data_saver& other);
  Imu_data_saver& operator=(const Imu_data_saver& other);
  virtual ~Imu_data_saver();

  // Rewrites partPath as the record of sourcePath (UTF-8 paths).
  void write_imu_part(const std::string& partPath, const std::string& sourcePath);
  // The file's length in bytes; 0 when it does not open.
  std::uint64_t file_length(const std::string& path);
  // Copies every byte of the source onto the destination, truncating it first
  // when truncate is set.
  void append_file(const std::string& destinationPath, const std::string& sourcePath, bool truncate);

 private:
  std::string part_path;
  std::vector<char> copy_buffer;  // 1 MiB
};

}  // namespace ql::qlslam_mapper
