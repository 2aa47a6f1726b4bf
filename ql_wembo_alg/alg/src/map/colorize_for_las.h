// Height colouring of the run's LAS outputs on the fixed ramp of
// height_band_palette, and the coloured trajectory LAS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <pcl/point_cloud.h>

#include "wembo_refine/point_types.h"
#include "wembo_refine_export.h"

// Time tags of points to leave out of a colouring (see time_tag).
using TimeTagList = std::vector<std::int32_t>;

// A point's time tag: its time times 100 in single precision, truncated to a
// 32-bit integer (1.234 has the tag 123). Times whose tag does not fit (and
// NaN) give the smallest 32-bit integer.
WEMBO_REFINE_EXPORT std::int32_t time_tag(float time);

// The colour byte a of a LAS point: the low 8 bits of the intensity truncated
// to an integer (300 gives 44). Intensities beyond the 64-bit range and NaN
// give 0.
WEMBO_REFINE_EXPORT std::uint8_t intensity_byte(float intensity);

// Colours input (x, y, z, intensity and time used) into output, batch by
// batch of at most 3,000,000 points, each batch removed from the front of the
// input; the input ends empty and the points are appended to output. The band
// limits come from the z range [lo, hi] of the input's finite points: lo + 0.2
// range and lo + 0.24 range when range < 10, else the heights 1 and 5; the
// split at hi - 0.1 range. A point whose time tag is in excluded is dropped
// and counted ("num_test = <count>" is logged). A point that matches no band
// takes the colour of the point coloured before it; before any, black. Per
// point: x, y, z and time copied, b, g, r from the ramp, a = intensity_byte.
// False only for a null cloud.
WEMBO_REFINE_EXPORT bool colorize_cloud_for_las(const pcl::PointCloud<PointXYZIK>::Ptr& input,
                                                const pcl::PointCloud<PointXYZRGBTime>::Ptr& output,
                                                TimeTagList excluded);

// Colours one map cell as colorize_cloud_for_las does, with the limits of the
// given z range of the whole map (lo + 0.2 range, lo + 0.24 range, split
// hi - 0.1 range, at any range). Points within 0.01 of the origin on every
// axis are dropped without being counted; every point appended lowers
// running_min and raises running_max component by component (the caller
// starts them at 999999 and -999999). Writes "num_test = <count>" and
// "coloring  successed" on standard output. False only for a null cloud.
WEMBO_REFINE_EXPORT bool colorize_cell_for_las(const pcl::PointCloud<PointXYZIK>::Ptr& input,
                                               const pcl::PointCloud<PointXYZRGBTime>::Ptr& output,
                                               TimeTagList excluded, float hi, float lo,
                                               Eigen::Vector3d& running_max, Eigen::Vector3d& running_min);

// The colour a point that matches no band takes: that of the point coloured
// before it. Carried from call to call, it lets a cell be coloured piece by
// piece exactly as in one piece.
struct ColourCarry {
  std::uint8_t r = 0, g = 0, b = 0;
};
// colorize_cell_for_las on one piece of a cell, the colour carried in carry.
WEMBO_REFINE_EXPORT bool colorize_cell_for_las(const pcl::PointCloud<PointXYZIK>::Ptr& input,
                                               const pcl::PointCloud<PointXYZRGBTime>::Ptr& output,
                                               TimeTagList excluded, float hi, float lo,
                                               Eigen::Vector3d& running_max, Eigen::Vector3d& running_min,
                                               ColourCarry& carry);

// Colours input with colorize_cloud_for_las and writes it with write_las_file
// (the transform applied, the extents of the input's finite points) to path;
// returns what write_las_file returns. The input ends empty.
WEMBO_REFINE_EXPORT bool save_colored_las(const std::string& path, const pcl::PointCloud<PointXYZIK>::Ptr& input,
                                          TimeTagList excluded, const Eigen::Matrix4d& transform);
