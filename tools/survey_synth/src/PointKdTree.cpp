/*
 * Builds an implicit k-d tree by permuting an index array, then answers nearest-point queries that
 * each claim one point. The constructor partitions order_ around medians, and search walks the
 * same index ranges, so both must derive mid and axis in the same way. Claimed points stay in the
 * tree as nodes and are only barred from being the result.
 */
#include "PointKdTree.h"

#include <algorithm>
#include <numeric>

namespace ql::survey::detail {

// points_ is a reference, so the caller's vector must outlive the tree and keep its values, or the
// order built here no longer fits them.
PointKdTree::PointKdTree(const std::vector<Eigen::Vector3d>& points)
    : points_(points), order_(points.size()), taken_(points.size(), 0) {
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  build(0, order_.size(), 0);
}

void PointKdTree::build(std::size_t lo, std::size_t hi, int depth) {
  // The recursion is as deep as log2 of the point count.
  if (hi - lo <= 1) return;
  const int axis = depth % 3;
  const std::size_t mid = lo + (hi - lo) / 2;
  std::nth_element(order_.begin() + static_cast<long>(lo), order_.begin() + static_cast<long>(mid),
                   order_.begin() + static_cast<long>(hi), [&](std::size_t a, std::size_t b) {
                     const double pa = points_[a][axis], pb = points_[b][axis];
                     return pa < pb || (pa == pb && a < b);
                   });
  // The node at mid belongs to neither half: for the range 0 to 5, mid is 2 and the halves are [0,
  // 2) and [3, 5).
  build(lo, mid, depth + 1);
  build(mid + 1, hi, depth + 1);
}

void PointKdTree::search(std::size_t lo, std::size_t hi, int depth, const Eigen::Vector3d& q, double* best2,
                         long* best) const {
  if (lo >= hi) return;
  const std::size_t mid = lo + (hi - lo) / 2;
  const std::size_t i = order_[mid];
  const Eigen::Vector3d& p = points_[i];
  const double d2 = (p - q).squaredNorm();
  // Ties go to the lower index, so the result does not depend on the layout.
  const bool better = *best < 0 ? d2 <= *best2 : d2 < *best2 || (d2 == *best2 && static_cast<long>(i) < *best);
  if (!taken_[i] && better) {
    *best2 = d2;
    *best = static_cast<long>(i);
  }
  const int axis = depth % 3;
  const double diff = q[axis] - p[axis];
  const bool left_first = diff < 0.0;
  if (left_first)
    search(lo, mid, depth + 1, q, best2, best);
  else
    search(mid + 1, hi, depth + 1, q, best2, best);
  // The far half can be skipped only when the splitting plane lies beyond the best distance.
  // Equality still descends, since a tie with a lower index may be there.
  if (diff * diff <= *best2) {
    if (left_first)
      search(mid + 1, hi, depth + 1, q, best2, best);
    else
      search(lo, mid, depth + 1, q, best2, best);
  }
}

long PointKdTree::takeNearest(const Eigen::Vector3d& q, double radius_m) {
  // Starting from the squared radius prunes before the first hit and lets a point exactly on the
  // radius count.
  double best2 = radius_m * radius_m;
  long best = -1;
  search(0, order_.size(), 0, q, &best2, &best);
  if (best >= 0) taken_[static_cast<std::size_t>(best)] = 1;
  return best;
}

}  // namespace ql::survey::detail
