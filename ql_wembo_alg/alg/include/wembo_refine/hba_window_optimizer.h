// Window optimiser of the bundle adjustment: a damped Newton method on the
// 6 W pose increments (rotation vector applied on the right, then position)
// that makes every plane voxel as thin as possible. Gradient and Hessian of
// each voxel's smallest covariance eigenvalue are closed forms over the
// per-pose PointClusters, accumulated by up to 16 threads that each own their
// slot; the damped system is solved by a sparse LDL^T factorisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "wembo_refine/HBA_POSE.h"
#include "wembo_refine/PLANE_VOXEL_LIST.h"
#include "wembo_refine_export.h"

using HessianDiagonal = Eigen::Matrix<double, 6, 1>;

// Worker threads for a list of nv voxels: 1 below 16 voxels, else 16.
WEMBO_REFINE_EXPORT int hba_thread_count(std::size_t nv);

// Voxel ranges [first, end) of the threads: thread k takes floor(k * part) to
// floor((k + 1) * part) with part = nv / threads.
WEMBO_REFINE_EXPORT std::vector<std::pair<std::size_t, std::size_t>> hba_thread_ranges(
    std::size_t nv, int threads);

// Adds the gradient, Hessian and residual of voxels [first, end) to H, g and
// residual_sum, then mirrors H's upper blocks onto the lower ones.
WEMBO_REFINE_EXPORT void accumulate_voxel_range(const PLANE_VOXEL_LIST& list,
                                                const std::vector<HBA_POSE>& poses,
                                                std::size_t first, std::size_t end,
                                                Eigen::MatrixXd& H, Eigen::VectorXd& g,
                                                double& residual_sum);

// Fills H and g (sums over the voxels) at the given poses and returns the mean
// voxel residual. `thread_count` 0 uses hba_thread_count; tests may force
// another split. An exception of a worker reaches the caller after every
// started worker was joined.
WEMBO_REFINE_EXPORT double build_normal_equations(const HBA_DIMS& dims,
                                                  const std::vector<HBA_POSE>& poses,
                                                  const PLANE_VOXEL_LIST& list, Eigen::MatrixXd& H,
                                                  Eigen::VectorXd& g, int thread_count = 0);

// The process working set in bytes; 0 when it cannot be read.
WEMBO_REFINE_EXPORT std::uint64_t hba_sample_working_set();

// Refines the poses in place (at most 10 iterations), sets `residual` to the
// mean residual of the last candidate, appends the W (W - 1) / 2 diagonals of
// H's blocks between poses a < b (a outer) and raises peak_working_set to the
// largest working set sampled around the solves.
WEMBO_REFINE_EXPORT void optimize_window_poses(const HBA_DIMS& dims, std::vector<HBA_POSE>& poses,
                                               const PLANE_VOXEL_LIST& list, double& residual,
                                               std::vector<HessianDiagonal>& cross_hessian_diagonals,
                                               std::uint64_t& peak_working_set);
