// The control-point results of a run as files: the marks result text, the
// trajectory table "trajectory_info.txt" (part 10 of the result container)
// and the correction values of the status file's post_proc map.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

#include "wembo_refine_export.h"

namespace YAML {
class Node;
}

// One line per point: names[i], then transform x point as "%f" x, y, z, all
// comma-separated. Only the first points.size() names are used; a missing
// name is written empty (logged). The file (UTF-8 path) is written under a
// temporary name and renamed; false when it cannot be written.
WEMBO_REFINE_EXPORT bool write_mark_txt(std::string path, std::vector<Eigen::Vector3f> points,
                                        std::vector<std::string> names, const Eigen::Matrix4d& transform);

// The base time on the first line, then per time one line of eleven numbers:
// time, the position and the quaternion (w first) of transform x poses[i]
// ("%f"), the two counters of counter_pairs[i] and filter_counts[i]. A
// filter_counts of another length than the times gives 0 on every line; a
// missing counter pair gives 0 0 (logged); rows stop at the shorter of times
// and poses (logged). Written under a temporary name and renamed, so a
// failed write leaves no partial table; false then.
WEMBO_REFINE_EXPORT bool write_trajectory_info(
    std::string path, std::uint64_t base_time, const std::vector<double>& times,
    std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>> poses, const Eigen::Matrix4d& transform,
    std::vector<std::pair<int, int>> counter_pairs, std::vector<int> filter_counts);

// Sets post_proc's UsageFlag_mark to flag and, only when flag is true,
// trans_mark_slam (the 16 coefficients of transform row by row) and
// index_mark (the indices), each value followed by two blanks.
WEMBO_REFINE_EXPORT void set_mark_post_proc(YAML::Node post_proc, bool flag, const Eigen::Matrix4d& transform,
                                            const std::vector<int>& indices);
