// Grazing-point marking of raw K7 frames.
#pragma once

#include <pcl/point_cloud.h>

#include <memory>

#include "wembo_refine/LivoxPointXYZIRT.h"
#include "wembo_refine_export.h"

// Marks points near the sensor (under 5 m) that sit at a gap along their scan
// line and where the line runs within 25 degrees of the viewing ray, by setting
// their intensity to -1; nothing else of the frame changes. Lines of fewer
// than 12 points and the first and last point of a line are never marked.
// Each line is marked on its own, so the order of the lines does not matter.
WEMBO_REFINE_EXPORT void omp_cloud_pass(const std::shared_ptr<pcl::PointCloud<LivoxPointXYZIRT>>& frame);
