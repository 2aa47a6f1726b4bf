// The fixed height colour ramp of the run's LAS outputs and of the live view:
// dark crimson at the bottom, through yellow-green to green, then green to
// blue, and blue to magenta above the split.
#pragma once

#include <cstdint>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "common/HeightBandRamp.h"
#include "wembo_refine_export.h"

class MappingProcess;

// The ramp itself lives in common/ (the legacy SLAM library colours its LAS
// outputs with it too); this library keeps its names.
using ql::common::height_band_limits;
using ql::common::height_band_palette;
using ql::common::HeightBandLimits;

// Live-view colouring: appends one point per input point to output with its
// x, y, z and the ramp colour over the z range of the input's finite points
// (band limits lo + 0.15 range and lo + 0.1 range, split hi - 0.06 range;
// the colour starts black), alpha 255. The input is left unchanged and the
// run object is not used. Always true.
WEMBO_REFINE_EXPORT bool colorize_cloud_for_display(const MappingProcess* run,
                                                    const pcl::PointCloud<pcl::PointXYZINormal>& input,
                                                    pcl::PointCloud<pcl::PointXYZRGB>& output);
