// Byte work of the run's result container: part files of typed records and
// their concatenation into the container. The record layout itself belongs to
// the container library's record layer; this tool only drives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT Data_combine_tool {
 public:
  Data_combine_tool();
  virtual ~Data_combine_tool();
  Data_combine_tool(const Data_combine_tool&) = delete;
  Data_combine_tool& operator=(const Data_combine_tool&) = delete;

  // The file's length minus start, or 0 when it is shorter or does not open
  // (the latter logged).
  std::uint64_t file_size_from(const std::string& path, std::uint64_t start);
  // Writes part_path (truncated) as one record of part type type holding all
  // of source_path's bytes. False (logged) when the source does not open or
  // the record could not be written whole.
  bool add_part(const std::string& part_path, const std::string& source_path, std::uint64_t type);
  // Copies source_path to the end of destination_path (truncated first when
  // truncate is set). False (logged) when either file does not open or a
  // write fails.
  bool append_file(const std::string& destination_path, const std::string& source_path, bool truncate);

 private:
  std::vector<char> buffer_;  // the one 1 MiB copy buffer of every copy
};

// Writes the basetime record (part 1) as the whole file at path: per key pose
// the time and, of transform x pose, the position and roll, pitch, yaw of the
// rotation's orthonormal factor. The two lists are parallel; when their
// lengths differ only the common rows are written (logged), so the record's
// row count always matches its length. False when the file does not open or
// the write fails.
WEMBO_REFINE_EXPORT bool write_trajectory_part(
    const std::string& path, std::uint64_t base_time,
    const std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>>& key_poses,
    const std::vector<double>& times, const Eigen::Matrix4d& transform);
