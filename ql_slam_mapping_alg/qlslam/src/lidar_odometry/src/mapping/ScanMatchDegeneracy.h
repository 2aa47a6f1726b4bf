#pragma once
// The weak directions of a scan match: from the eigenvalues of AtA (in
// descending order) and its eigenvectors (one per row), the projection
// inverse(V) * V2 that removes the directions whose eigenvalue is below 30,
// where V2 is V with those rows zeroed. Walks from the smallest eigenvalue up
// and stops at the first of 30 or more. Returns whether any row was zeroed.
#include <Eigen/Core>

#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

QLSLAM_MAPPER_EXPORT bool weakDirectionProjection(const Eigen::Matrix<float, 6, 1>& eigenvalues,
                                                  const Eigen::Matrix<float, 6, 6>& eigenvectors,
                                                  Eigen::Matrix<float, 6, 6>& projection);

}  // namespace ql::qlslam_mapper
