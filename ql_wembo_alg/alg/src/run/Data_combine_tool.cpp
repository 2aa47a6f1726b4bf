/*
 * Builds combined record files by appending a source either as a typed record or as plain bytes,
 * and writes key poses as a trajectory record. UTF-8 paths go through open_path first, and
 * failures come back as false or a zero size rather than as a path exception. The appending
 * methods share buffer_, allocated once at construction, so calls on one object must not run at
 * the same time.
 */
#include "run/Data_combine_tool.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include <Eigen/Geometry>
#include <spdlog/spdlog.h>

#include "common/BinaryFileCopy.h"
#include "common/Utf8Path.h"
#include "qldata_record/RecordWriter.h"
#include "util/file_utils.h"
#include "util/quat_to_euler_rpy.h"

namespace {

// The file-system path of a UTF-8 path; none for text that is not UTF-8 (such
// a file cannot be opened).
std::optional<std::filesystem::path> open_path(const std::string& utf8) {
  try {
    // An exception from the conversion becomes an empty optional, which callers must test before
    // dereferencing.
    return ql::common::pathFromWide(utf8_to_wstring(utf8));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

Data_combine_tool::Data_combine_tool() : buffer_(ql::qldata_record::kCopyChunkBytes) {}

Data_combine_tool::~Data_combine_tool() = default;

std::uint64_t Data_combine_tool::file_size_from(const std::string& path, std::uint64_t start) {
  const auto p = open_path(path);
  std::ifstream in;
  // Opening at the end lets tellg give the file size without reading.
  if (p) in.open(*p, std::ios::in | std::ios::binary | std::ios::ate);
  if (!in.is_open()) {
    spdlog::info("Data_combine_tool: cannot open {}", path);
    return 0;
  }
  const auto end = in.tellg();
  // tellg returns -1 on failure, which the unsigned cast would turn into a huge size.
  const std::uint64_t size = end < 0 ? 0 : static_cast<std::uint64_t>(end);
  // For 100 bytes, start 40 gives 60 and start 100 or more gives 0, the same result as a file that
  // does not open.
  return size > start ? size - start : 0;
}

bool Data_combine_tool::add_part(const std::string& part_path, const std::string& source_path,
                                 std::uint64_t type) {
  const auto part = open_path(part_path);
  const auto source = open_path(source_path);
  // The order of the && chain keeps an empty optional from being dereferenced.
  const bool ok =
      part && source && ql::qldata_record::appendRecordFromFile(*part, type, *source, true, &buffer_);
  if (!ok) spdlog::info("Data_combine_tool: part {} from {} not written to {}", type, source_path, part_path);
  return ok;
}

bool Data_combine_tool::append_file(const std::string& destination_path, const std::string& source_path,
                                    bool truncate) {
  // Both conversions serve only as checks here, so an unconvertible path ends the call before the
  // destination can be truncated.
  const bool ok = open_path(destination_path) && open_path(source_path) &&
                  ql::common::appendFileTo(destination_path, source_path, truncate, buffer_.data(), buffer_.size());
  if (!ok) spdlog::info("Data_combine_tool: cannot append {} to {}", source_path, destination_path);
  return ok;
}

bool write_trajectory_part(const std::string& path, std::uint64_t base_time,
                           const std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>>& key_poses,
                           const std::vector<double>& times, const Eigen::Matrix4d& transform) {
  // The shorter list sets the row count, keeping both indices in range: 5 poses with 4 times give
  // 4 rows.
  const std::size_t rows = std::min(key_poses.size(), times.size());
  if (key_poses.size() != times.size())
    spdlog::info("write_trajectory_part: {} key poses for {} times; {} rows are written", key_poses.size(),
                 times.size(), rows);
  ql::qldata_record::BasetimeData data;
  data.base_time = base_time;
  data.rows = rows;
  data.values.reserve(rows * ql::qldata_record::kBasetimeValuesPerRow);
  for (std::size_t i = 0; i < rows; ++i) {
    // Affine3d::rotation() is the orthonormal factor of the polar
    // decomposition of the 3x3 block, so a slightly skewed pose still gives
    // a unit quaternion.
    const Eigen::Affine3d a(transform * key_poses[i]);
    double roll = 0.0, pitch = 0.0, yaw = 0.0;
    quat_to_euler_rpy(Eigen::Quaterniond(a.rotation()), roll, pitch, yaw);
    const Eigen::Vector3d t = a.translation();
    // Each row is flat: time, position, then roll, pitch and yaw, all taken after transform is
    // applied from the left.
    data.values.insert(data.values.end(), {times[i], t.x(), t.y(), t.z(), roll, pitch, yaw});
  }
  const auto p = open_path(path);
  return p && ql::qldata_record::writeBasetimeRecord(*p, data, true);
}
