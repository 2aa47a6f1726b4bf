// Thins a scan to the points that carry local shape information: one point per
// voxel, each scored by how lopsided its neighbourhood is, then picked
// round-robin over a score histogram (highest scores first) until the entropy
// gained per pick falls below a fraction of its early best.
#pragma once

#include <cstdint>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/types.h>

#include "frontend/Histogram1D.h"
#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT EntropySampler {
 public:
  using Point = pcl::PointXYZINormal;
  using Cloud = pcl::PointCloud<Point>;

  // The record the mapping loop keeps as sampler_settings.
  struct Settings {
    std::int32_t K = 10;           // histogram bins, and the early picks that set the best rate
    std::int32_t search_rate = 2;  // neighbour radius in units of voxel_input
    float lambda = 0.004f;         // stop when rate / best rate falls below this
    float voxel_input = 0.02f;     // m, edge of the first voxel filter
    float voxel_output = 0.02f;    // m, edge of the second filter (only when larger than voxel_input)
  };

  EntropySampler() = default;
  explicit EntropySampler(const Settings& s) : settings(s) {}

  // Fills output (width = point count, height 1) with the selected input
  // points; the input is left as it is. Settings with K < 1 or a voxel_input
  // that is not a positive finite number log an error and give an empty output.
  void sample(const Cloud::ConstPtr& input, const Cloud::Ptr& output) const;

  // Replaces indices by one index per occupied voxel of edge size: the first
  // listed point of each voxel, in the key table's bucket order. Voxel
  // coordinates are coordinate / size in single precision truncated toward
  // zero, so the voxels next to a coordinate plane are twice as wide. With
  // finite_only, points with a non-finite coordinate are left out.
  static void voxel_filter(float size, const Cloud& input, pcl::Indices& indices, bool finite_only);

  // Score of every listed point, in list order: the length of the mean offset
  // to its other neighbours within search_rate * voxel_input among the listed
  // points (0 without any), divided by the largest score when that is positive.
  std::vector<ScoredCandidate> score_points(const Cloud::ConstPtr& input, const pcl::Indices& indices) const;

  // output = the listed input points in list order (width = list length, height 1).
  static void copy_selected(const Cloud& input, Cloud& output, const pcl::Indices& indices);

  Settings settings;
};
