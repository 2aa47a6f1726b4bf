// Adjustment of one window of an HBA layer: the window's scans are sorted
// into a voxel octree at the window's poses, the plane voxels (less the worst
// share) drive the window optimiser, and this repeats until the mean residual
// settles. A window of a lower layer leaves its Hessian summaries in the layer
// and its merged cloud in the next layer; the top layer's window writes its
// adjusted poses back.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "wembo_refine/HBA_POSE.h"
#include "wembo_refine/PLANE_VOXEL_LIST.h"
#include "hba/hba_layers.h"
#include "wembo_refine_export.h"

// Thins the cloud in place to one point per cubic voxel (downsample_voxel_centroid:
// keys as the octree's VOXEL_KEY, float means, voxels in the order of their
// first point, non-finite points dropped); the new points carry only the mean
// x, y and z, other fields take their defaults. A size below 0.01 leaves the
// cloud unchanged.
WEMBO_REFINE_EXPORT void voxel_downsample(HbaCloud& cloud, double voxel_size);

// target = q * source + t, point by point; only x, y and z of the target's
// points are written (the target is resized to the source's size).
WEMBO_REFINE_EXPORT void transform_cloud_qt(const HbaCloud& source, HbaCloud& target,
                                            const Eigen::Vector3d& t, const Eigen::Quaterniond& q);

// Removes about `ratio` of the voxels, those of the largest residuals: the
// threshold is the floor((1 - ratio) N)-th smallest residual and the count
// floor(ratio N). When that position does not exist (fewer than two voxels
// with the usual ratio) or the count is 0 (fewer than 20), nothing is removed.
WEMBO_REFINE_EXPORT void reject_outlier_voxels(const HBA_DIMS& dims, const std::vector<HBA_POSE>& poses,
                                               PLANE_VOXEL_LIST& list, double ratio);

// Whether iteration `it` ends a window: the last iteration does, and from the
// second on a relative residual change below 5 %. 0/0 is no change below 5 %.
WEMBO_REFINE_EXPORT bool hba_window_converged(int it, double residual_prev, double residual,
                                              int max_iter);

// Plane-ratio limit of the octree: eigen_ratio, twice that on the top layer.
WEMBO_REFINE_EXPORT float hba_plane_ratio_limit(const HBA_LAYER& layer, bool top_layer);

// Windows t * part_length .. (t + 1) * part_length - 1 of a lower layer.
WEMBO_REFINE_EXPORT void hba_part_worker(HBA_LAYER& layer, int t, HBA_LAYER& next);
// The last thread: left_gap_num full windows from t * part_length, then the
// short window when the layer has a tail; ends with its timing report.
WEMBO_REFINE_EXPORT void hba_tail_worker(HBA_LAYER& layer, int t, HBA_LAYER& next);
// The top layer as one window of all its poses; writes the poses back.
WEMBO_REFINE_EXPORT void adjust_top_layer(HBA_LAYER& layer);
