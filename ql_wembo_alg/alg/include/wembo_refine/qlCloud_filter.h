// Point filters of map saving. qlCloud_filter drops isolated points and pulls
// the others onto the local surface of their neighbourhood; qlCloud_filter_byinte
// drops sparse points and evens out and brightens intensities. Both run point by
// point in parallel over a k-d tree of their input and keep the per-frame point
// counts of the map (indexed by keyframe_index) up to date. The output keeps
// the input's order, whatever the threads: the saved map is the same on every
// run. Points with a non-finite coordinate are never output nor counted; a point
// whose keyframe_index lies outside the counts is filtered as usual but not
// counted (logged once per call).
#pragma once

#include <cstdint>
#include <vector>

#include <pcl/point_cloud.h>

#include "wembo_refine/point_types.h"
#include "wembo_refine_export.h"

struct qlCloud_filter_settings {
  std::int32_t neighbour_count = 70;     // k of the nearest-neighbour search, the point itself included
  std::int32_t min_neighbour_count = 5;  // a point needs more neighbours than this
  bool band_on = false;                  // keep only the points inside [band_lower, band_upper]
  bool band_along_x = true;              // the band runs along x (true) or y (false)
  float band_lower = 0.0f;
  float band_upper = 0.0f;
};

// Clears output (width 0, height 1) and fills it with the smoothed kept points,
// adding 1 to the count of each output point's frame. An empty or null input
// returns at once and leaves output as it is. output may be the input cloud.
WEMBO_REFINE_EXPORT void qlCloud_filter(const pcl::PointCloud<PointXYZIK>::ConstPtr& input,
                                        pcl::PointCloud<PointXYZIK>& output, const qlCloud_filter_settings& settings,
                                        std::vector<std::int32_t>& key_frame_point_counts);

// Output (width = kept points, height 1) receives the non-sparse points with
// their new intensity. A point whose neighbour of rank m (0 = the point itself)
// among its k nearest lies farther than sqrt(0.05) is dropped and its frame's
// count lowered by 1. Map saving calls it with k = 30 and m = 10.
WEMBO_REFINE_EXPORT void qlCloud_filter_byinte(const pcl::PointCloud<PointXYZIK>::ConstPtr& input,
                                               pcl::PointCloud<PointXYZIK>& output, int k, int m,
                                               std::vector<std::int32_t>& key_frame_point_counts);

// Number of threads both filters use: 0 (the default) lets the platform's
// parallel pool decide, 1 runs them sequentially. For tests and benchmarks.
WEMBO_REFINE_EXPORT void set_map_filter_thread_count(int threads);
