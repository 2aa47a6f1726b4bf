#pragma once
// Writes the legacy run's result container .qldata: a file wrapped as one
// typed record (a part file: u64 length + 24, u64 type, u64 length, then the
// file's bytes, little-endian), and part files appended to a container. The
// host appends the matrix of a trajectory alignment with
// encode_pathalign_result_mat_to_qldata. Paths are UTF-8 texts.
//
// A source that does not open, or a destination that cannot be created,
// makes a call a no-op that changes no byte of the destination, with one run
// log line naming the file.
#include <cstdint>
#include <string>
#include <vector>

#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

class QLSLAM_MAPPER_EXPORT Data_combine_tool {
 public:
  // Each tool, a copy too, has a copy buffer of its own.
  Data_combine_tool();
  Data_combine_tool(const Data_combine_tool& other);
  Data_combine_tool& operator=(const Data_combine_tool& other);
  virtual ~Data_combine_tool();

  std::wstring ToWstring(const std::string& utf8);
  // The file's size minus start; 0 when the file is shorter or does not open.
  std::uint64_t return_file_left_byte_len(const std::string& path, std::uint64_t start);
  // Writes partPath as the one record of sourcePath with the given type.
  void txt_to_qldata_sub_part(const std::string& partPath, const std::string& sourcePath, std::uint64_t type);
  // Copies every byte of sourcePath onto destinationPath, replacing its
  // content when truncate is set, appending otherwise (creating it when missing).
  void write_to_file_with_binary(std::string& destinationPath, const std::string& sourcePath, bool truncate);
  // Appends the matrix file as a type-9 record to the container, through the
  // part file workFolder + "//temp_9.qldata" (left in the work folder).
  void encode_pathalign_result_mat_to_qldata(const std::string& containerPath, const std::string& matrixFilePath,
                                             const std::string& workFolder);

  static constexpr std::size_t kBufferBytes = 1048576;

 private:
  bool writePart(const std::string& partPath, const std::string& sourcePath, std::uint64_t type);
  bool copyBytes(const std::string& destinationPath, const std::string& sourcePath, bool truncate);

  std::vector<char> p_read_write_buf;
};

}  // namespace ql::qlslam_mapper
