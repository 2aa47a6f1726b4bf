/*
 * Colours a cloud by height in two passes: the first takes the z range from finite points, the
 * second appends every input point, non-finite ones included.
 */
#include "map/height_band_palette.h"

#include <cmath>
#include <limits>

bool colorize_cloud_for_display(const MappingProcess* /*run*/, const pcl::PointCloud<pcl::PointXYZINormal>& input,
                                pcl::PointCloud<pcl::PointXYZRGB>& output) {
  float lo = std::numeric_limits<float>::max();
  float hi = std::numeric_limits<float>::lowest();
  bool any_finite = false;
  for (const auto& p : input.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    lo = std::min(lo, p.z);
    hi = std::max(hi, p.z);
    any_finite = true;
  }
  HeightBandLimits limits;
  if (any_finite) limits = height_band_limits(lo, hi, 0.15, 0.1, 0.06);

  // Kept outside the loop so that a point matching no band takes the colour of the point before
  // it.
  std::uint8_t r = 0, g = 0, b = 0;
  output.points.reserve(output.points.size() + input.points.size());
  for (const auto& p : input.points) {
    if (any_finite) height_band_palette(limits, p.z, r, g, b);
    pcl::PointXYZRGB q;
    q.x = p.x;
    q.y = p.y;
    q.z = p.z;
    q.data[3] = 1.0f;
    q.r = r;
    q.g = g;
    q.b = b;
    q.a = 255;
    output.points.push_back(q);
  }
  // The size includes points output held before the call, since the loop only appends.
  output.width = static_cast<std::uint32_t>(output.points.size());
  output.height = 1;
  return true;
}
