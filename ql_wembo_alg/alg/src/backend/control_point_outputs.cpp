/*
 * Saves marks and a trajectory after applying a 4x4 transform, and records that transform in YAML
 * settings. Both file writers build the whole text in memory and pass it to one replace helper,
 * whose success they return. Lists of unequal length are padded or cut rather than rejected. The
 * YAML function changes only the node in memory and writes no file.
 */
#include "backend/control_point_outputs.h"

#include <cinttypes>
#include <cstdio>
#include <iostream>

#include <Eigen/Geometry>
#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>

#include "common/FileReplace.h"
#include "common/Utf8Path.h"

namespace {

// Gives six decimals; snprintf cuts text beyond 63 characters instead of overrunning the buffer.
std::string format_f(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", value);
  return buf;
}

// Replaces the file as a whole; a failed write or rename is logged and
// leaves no partial file behind.
bool replace_file(const std::string& path, const std::string& text) {
  // Standard exceptions from the path conversion or the write become a logged false, so callers
  // need only check the result.
  std::string error;
  bool ok = false;
  try {
    ok = ql::common::replaceFileContents(ql::common::pathFromUtf8(path), text, ".tmp", &error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!ok) spdlog::info("cannot write {}: {}", path, error);
  return ok;
}

}  // namespace

bool write_mark_txt(std::string path, std::vector<Eigen::Vector3f> points, std::vector<std::string> names,
                    const Eigen::Matrix4d& transform) {
  std::cout << " trans_aff: " << std::endl
            << transform << std::endl;
  if (names.size() < points.size())
    spdlog::info("write_mark_txt: {} names for {} points; the rest are written without a name", names.size(),
                 points.size());
  std::string text;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The appended 1 makes the translation take effect. The result is not divided by its fourth
    // component, so the last row of transform must be 0 0 0 1.
    const Eigen::Vector3d p = (transform * points[i].cast<double>().homogeneous()).head<3>();
    std::cout << " p_mark: " << std::endl
              << p << std::endl;
    text += (i < names.size() ? names[i] : std::string()) + "," + format_f(p.x()) + "," + format_f(p.y()) + "," +
            format_f(p.z()) + "\n";
  }
  return replace_file(path, text);
}

bool write_trajectory_info(std::string path, std::uint64_t base_time, const std::vector<double>& times,
                           std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>> poses,
                           const Eigen::Matrix4d& transform, std::vector<std::pair<int, int>> counter_pairs,
                           std::vector<int> filter_counts) {
  // A list of the wrong length can't be matched to rows, so all counts become 0. This also keeps
  // filter_counts[i] in range below.
  if (filter_counts.size() != times.size()) filter_counts.assign(times.size(), 0);
  std::size_t rows = times.size();
  if (poses.size() < rows) {
    spdlog::info("write_trajectory_info: {} poses for {} times; only {} rows are written", poses.size(), rows,
                 poses.size());
    rows = poses.size();
  }
  if (counter_pairs.size() < rows)
    spdlog::info("write_trajectory_info: {} counter pairs for {} rows; the missing counters are written as 0",
                 counter_pairs.size(), rows);

  char line[512];
  std::snprintf(line, sizeof line, "%" PRIu64 "\n", base_time);
  std::string text = line;
  for (std::size_t i = 0; i < rows; ++i) {
    const Eigen::Affine3d M(transform * poses[i]);
    // Scale in the transform thus stays out of the quaternion, though it still affects the
    // translation. The file lists w first.
    const Eigen::Quaterniond q(M.rotation());  // orthonormal factor of the 3x3 block
    const Eigen::Vector3d t = M.translation();
    const std::pair<int, int> counters = i < counter_pairs.size() ? counter_pairs[i] : std::pair<int, int>(0, 0);
    std::snprintf(line, sizeof line, "%f %f %f %f %f %f %f %f %d %d %d\n", times[i], t.x(), t.y(), t.z(), q.w(),
                  q.x(), q.y(), q.z(), counters.first, counters.second, filter_counts[i]);
    text += line;
  }
  return replace_file(path, text);
}

// A YAML::Node is a handle to shared data, so the caller's node changes although it is passed by
// value. With flag false, any earlier transform and index entries remain.
void set_mark_post_proc(YAML::Node post_proc, bool flag, const Eigen::Matrix4d& transform,
                        const std::vector<int>& indices) {
  post_proc["UsageFlag_mark"] = flag;
  if (!flag) return;
  std::string coefficients;
  // The matrix goes out row by row, with two spaces after each number including the last.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) coefficients += format_f(transform(r, c)) + "  ";
  std::string index_text;
  // Indices 3 and 7 give "3  7  ".
  for (const int index : indices) index_text += std::to_string(index) + "  ";
  post_proc["trans_mark_slam"] = coefficients;
  post_proc["index_mark"] = index_text;
}
