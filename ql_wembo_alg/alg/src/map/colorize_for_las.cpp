#include "map/colorize_for_las.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include <spdlog/spdlog.h>

#include "map/height_band_palette.h"
#include "wembo_refine/las_file_writer.h"

namespace {

// Points are coloured and removed from the input in batches of this many.
constexpr std::size_t kColourBatchPoints = 3000000;
// A map point this close to the origin on every axis (metres) is a remnant of
// an unfilled scan slot and is left out of the map.
constexpr float kOriginTolerance = 0.01f;

bool finite_point(const PointXYZIK& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Extents of the finite points; false when there is none.
bool finite_extents(const pcl::PointCloud<PointXYZIK>& cloud, Eigen::Vector3d& min_xyz, Eigen::Vector3d& max_xyz) {
  bool any = false;
  for (const PointXYZIK& p : cloud.points) {
    if (!finite_point(p)) continue;
    const Eigen::Vector3d v(p.x, p.y, p.z);
    min_xyz = any ? Eigen::Vector3d(min_xyz.cwiseMin(v)) : v;
    max_xyz = any ? Eigen::Vector3d(max_xyz.cwiseMax(v)) : v;
    any = true;
  }
  return any;
}

// Colours input into output batch by batch, emptying the input. limits is
// null when no point can match a band. Returns the number of points dropped
// by their time tag.
template <typename OnAppend>
std::uint64_t colour_batches(pcl::PointCloud<PointXYZIK>& input, pcl::PointCloud<PointXYZRGBTime>& output,
                             const HeightBandLimits* limits, TimeTagList& excluded, bool drop_origin,
                             ColourCarry& carry, OnAppend on_append) {
  std::sort(excluded.begin(), excluded.end());
  std::uint64_t excluded_count = 0;
  std::uint8_t& r = carry.r;  // carried over points that match no band
  std::uint8_t& g = carry.g;
  std::uint8_t& b = carry.b;
  auto& points = input.points;
  // The output grows geometrically: the map is coloured cell by cell into
  // one cloud, and growing it to the exact size for every batch would copy
  // the whole map again for each cell.
  const std::size_t needed = output.points.size() + points.size();
  if (output.points.capacity() < needed) output.points.reserve(std::max(needed, 2 * output.points.capacity()));
  for (std::size_t start = 0; start < points.size();) {
    const std::size_t batch = std::min(points.size() - start, kColourBatchPoints);
    for (std::size_t i = start; i < start + batch; ++i) {
      const PointXYZIK& p = points[i];
      if (drop_origin && std::abs(p.x) <= kOriginTolerance && std::abs(p.y) <= kOriginTolerance &&
          std::abs(p.z) <= kOriginTolerance) {
        continue;
      }
      if (!excluded.empty() && std::binary_search(excluded.begin(), excluded.end(), time_tag(p.time))) {
        ++excluded_count;
        continue;
      }
      if (limits != nullptr) height_band_palette(*limits, p.z, r, g, b);
      PointXYZRGBTime q;
      q.x = p.x;
      q.y = p.y;
      q.z = p.z;
      q.data[3] = 1.0f;
      q.r = r;
      q.g = g;
      q.b = b;
      q.a = intensity_byte(p.intensity);
      q.time = p.time;
      output.points.push_back(q);
      on_append(q);
    }
    start += batch;
    output.width = static_cast<std::uint32_t>(output.points.size());
    output.height = 1;
  }
  // Emptied once at the end instead of batch by batch, which moved the rest
  // of the input forward each time.
  if (!points.empty()) {
    points.clear();
    input.width = 0;
    input.height = 1;
  }
  return excluded_count;
}

}  // namespace

std::int32_t time_tag(float time) {
  const float scaled = time * 100.0f;
  if (!(scaled >= -2147483648.0f && scaled < 2147483648.0f)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(scaled);
}

std::uint8_t intensity_byte(float intensity) {
  if (!(intensity > -9.2e18f && intensity < 9.2e18f)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::int64_t>(intensity) & 0xFF);
}

bool colorize_cloud_for_las(const pcl::PointCloud<PointXYZIK>::Ptr& input,
                            const pcl::PointCloud<PointXYZRGBTime>::Ptr& output, TimeTagList excluded) {
  if (!input || !output) return false;
  Eigen::Vector3d min_xyz, max_xyz;
  HeightBandLimits limits;
  const bool any = finite_extents(*input, min_xyz, max_xyz);
  if (any) {
    const float lo = static_cast<float>(min_xyz.z());
    const float hi = static_cast<float>(max_xyz.z());
    limits = height_band_limits(lo, hi, 0.2, 0.24, 0.1);
    if (hi - lo >= 10.0f) {
      // Tall clouds keep the ground bands at fixed heights.
      limits.band1_top = 1.0f;
      limits.band2_top = 5.0f;
    }
  }
  ColourCarry carry;
  const std::uint64_t excluded_count =
      colour_batches(*input, *output, any ? &limits : nullptr, excluded, false, carry, [](const PointXYZRGBTime&) {});
  spdlog::info("num_test = {}", excluded_count);
  spdlog::info("color point cloud done!!!");
  return true;
}

bool colorize_cell_for_las(const pcl::PointCloud<PointXYZIK>::Ptr& input,
                           const pcl::PointCloud<PointXYZRGBTime>::Ptr& output, TimeTagList excluded, float hi,
                           float lo, Eigen::Vector3d& running_max, Eigen::Vector3d& running_min) {
  ColourCarry carry;
  return colorize_cell_for_las(input, output, std::move(excluded), hi, lo, running_max, running_min, carry);
}

bool colorize_cell_for_las(const pcl::PointCloud<PointXYZIK>::Ptr& input,
                           const pcl::PointCloud<PointXYZRGBTime>::Ptr& output, TimeTagList excluded, float hi,
                           float lo, Eigen::Vector3d& running_max, Eigen::Vector3d& running_min, ColourCarry& carry) {
  if (!input || !output) return false;
  const HeightBandLimits limits = height_band_limits(lo, hi, 0.2, 0.24, 0.1);
  const std::uint64_t excluded_count =
      colour_batches(*input, *output, &limits, excluded, true, carry, [&](const PointXYZRGBTime& q) {
        const Eigen::Vector3d v(q.x, q.y, q.z);
        running_min = running_min.cwiseMin(v);
        running_max = running_max.cwiseMax(v);
      });
  std::printf("[WEMBO][INFO] num_test = %llu\n", static_cast<unsigned long long>(excluded_count));
  std::printf("[WEMBO][INFO] coloring  successed\n");
  std::fflush(stdout);
  return true;
}

bool save_colored_las(const std::string& path, const pcl::PointCloud<PointXYZIK>::Ptr& input, TimeTagList excluded,
                      const Eigen::Matrix4d& transform) {
  if (!input) {
    spdlog::info("no trajectory cloud for {}", path);
    return false;
  }
  // Without a finite point the extents stay inverted, which the writer ignores.
  Eigen::Vector3d min_xyz = Eigen::Vector3d::Constant(std::numeric_limits<double>::max());
  Eigen::Vector3d max_xyz = Eigen::Vector3d::Constant(std::numeric_limits<double>::lowest());
  finite_extents(*input, min_xyz, max_xyz);
  spdlog::info("cloud_temp.size() = {}", input->size());
  pcl::PointCloud<PointXYZRGBTime>::Ptr coloured(new pcl::PointCloud<PointXYZRGBTime>);
  colorize_cloud_for_las(input, coloured, std::move(excluded));
  spdlog::info("cloud.size() = {}", coloured->size());
  return write_las_file(path, coloured, transform, max_xyz, min_xyz);
}
