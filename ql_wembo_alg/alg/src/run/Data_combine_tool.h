// Byte work of the run's result container: part files of typed records and
// their concatenation into the container.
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

  // The file's length minus start, or 0 when it is shorter.
  std::uint64_t file_size_from(const std::string& path, std::uint64_t start);
  // Writes part_path as one record of part type type holding source_path's bytes.
  bool add_part(const std::string& part_path, const std::string& source_path, std::uint64_t type);
  // Copies source_path to the end of destination_path (truncated first when truncate is set).
  bool append_file(const std::string& destination_path, const std::string& source_path, bool truncate);

 private:
  std::vector<char> buffer_;  // the one 1 MiB copy buffer
};

// Writes the basetime record (part 1) as the whole file at path: the key poses
// moved by transform, as time, position and roll, pitch, yaw.
WEMBO_REFINE_EXPORT bool write_trajectory_part(
    const std::string& path, std::uint64_t base_time,
    std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>> key_poses, std::vector<double> times,
    Eigen::Matrix4d transform);
