// The fixed height colour ramp of the run's LAS outputs and of the live view:
// dark crimson at the bottom, through yellow-green to green, then green to
// blue, and blue to magenta above the split.
#pragma once

#include <cstdint>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "wembo_refine_export.h"

class MappingProcess;

// Heights in metres, all single precision. Band 1 is [lo, band1_top), band 2
// [band1_top, band2_top), band 3 [band2_top, hi) split at `split`.
struct HeightBandLimits {
  float lo = 0.0f;
  float hi = 0.0f;
  float band1_top = 0.0f;
  float band2_top = 0.0f;
  float split = 0.0f;
};

// Colours height z. The bands are tested in order and a later match
// overrides an earlier one; when no band matches, r, g and b keep what they
// hold, so a caller colouring points in a row carries the previous colour on.
WEMBO_REFINE_EXPORT void height_band_palette(const HeightBandLimits& limits, float z, std::uint8_t& r,
                                             std::uint8_t& g, std::uint8_t& b);

// Live-view colouring: appends one point per input point to output with its
// x, y, z and the ramp colour over the z range of the input's finite points
// (band limits lo + 0.15 range and lo + 0.1 range, split hi - 0.06 range;
// the colour starts black), alpha 255. The input is left unchanged and the
// run object is not used. Always true.
WEMBO_REFINE_EXPORT bool colorize_cloud_for_display(const MappingProcess* run,
                                                    const pcl::PointCloud<pcl::PointXYZINormal>& input,
                                                    pcl::PointCloud<pcl::PointXYZRGB>& output);
