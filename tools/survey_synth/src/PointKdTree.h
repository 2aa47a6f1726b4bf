#pragma once
// A k-d tree over fixed points for one-to-one matching: each query takes the
// nearest point not taken yet within a radius and marks it taken, so two
// clouds of the same points pair up even where points coincide.
#include <cstddef>
#include <vector>

#include <Eigen/Core>

namespace ql::survey::detail {

class PointKdTree {
 public:
  explicit PointKdTree(const std::vector<Eigen::Vector3d>& points);
  // Index of the nearest point not taken within radius_m, now taken; -1 when
  // there is none.
  long takeNearest(const Eigen::Vector3d& q, double radius_m);
  bool taken(std::size_t i) const { return taken_[i] != 0; }

 private:
  void build(std::size_t lo, std::size_t hi, int depth);
  void search(std::size_t lo, std::size_t hi, int depth, const Eigen::Vector3d& q, double* best2, long* best) const;

  const std::vector<Eigen::Vector3d>& points_;
  std::vector<std::size_t> order_;  // the tree: the median of a range is its node
  std::vector<char> taken_;
};

}  // namespace ql::survey::detail
