/*
 * Measures how well one cloud lies on another through nearest-neighbour queries in a k-d tree
 * built over the target. The fitness score averages the squared distances under a limit, and the
 * ratio check counts matches before and after a registration against a single tree.
 * count_close_points does the same kind of count for clouds with normals and builds its own tree.
 * Limits and distances are squared throughout, so no square root is taken.
 */
#include "loop/registration_overlap.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include <pcl/kdtree/kdtree_flann.h>
#include <spdlog/spdlog.h>

namespace {

using Cloud = pcl::PointCloud<pcl::PointXYZI>;

// Nearest-neighbour queries against a private copy of the target. An empty
// target answers no query.
class NearestTargetPoint {
 public:
  explicit NearestTargetPoint(const Cloud& target) : empty_(target.empty()) {
    // The tree is built only for a target with points; empty_ makes later queries return before
    // they reach it.
    if (!empty_) tree_.setInputCloud(Cloud::Ptr(new Cloud(target)));
  }
  // Squared distance to the nearest target point; false when there is none.
  bool squared_distance(const pcl::PointXYZI& p, double& d2) const {
    if (empty_) return false;
    if (tree_.nearestKSearch(p, 1, index_, dist2_) <= 0) return false;
    d2 = dist2_[0];
    return true;
  }
  // Points of the cloud within max_squared_distance of the target.
  std::size_t count_within(const Cloud& cloud, double max_squared_distance) const {
    std::size_t n = 0;
    double d2 = 0.0;
    for (const auto& p : cloud)
      if (squared_distance(p, d2) && d2 <= max_squared_distance) ++n;
    return n;
  }

 private:
  bool empty_;
  pcl::KdTreeFLANN<pcl::PointXYZI> tree_;
  // Result buffers reused by the const queries, so one object must not be queried from two threads
  // at once.
  mutable std::vector<int> index_;
  mutable std::vector<float> dist2_;
};

}  // namespace

double compute_fitness_score(const Cloud& source, const Cloud& target, double max_squared_distance) {
  const NearestTargetPoint nearest(target);
  double sum = 0.0;
  std::size_t count = 0;
  double d2 = 0.0;
  for (const auto& p : source)
    if (nearest.squared_distance(p, d2) && d2 <= max_squared_distance) {
      sum += d2;
      ++count;
    }
  // The largest double makes "no overlap" compare as worse than any real score, and the test
  // avoids dividing by zero.
  return count > 0 ? sum / static_cast<double>(count) : std::numeric_limits<double>::max();
}

bool check_matched_ratio(const Cloud& before, const Cloud& after, const Cloud& target, double ratio_threshold,
                         double max_squared_distance) {
  const NearestTargetPoint nearest(target);
  const std::size_t n_before = nearest.count_within(before, max_squared_distance);
  const std::size_t n_after = nearest.count_within(after, max_squared_distance);
  spdlog::info("align points count: {0} {1}", n_after, after.size());
  // Also covers an empty "after" cloud, so the division below has a non-zero divisor.
  if (n_after == 0) return false;
  const double ratio = static_cast<double>(n_after) / static_cast<double>(after.size());
  // Without earlier matches there is no loss to measure, and dividing by n_before would fail; the
  // ratio decides alone.
  if (n_before == 0) {
    if (ratio > ratio_threshold) return true;
    spdlog::info("matched points ratio: {} {}", ratio, ratio_threshold);
    return false;
  }
  // The first test also keeps the unsigned subtraction from wrapping. With 1000 matches before,
  // 991 after is a loss of 0.009 and passes, while 990 is 0.01 and does not.
  const bool kept_matches =
      n_after >= n_before ||
      static_cast<double>(n_before - n_after) / static_cast<double>(n_before) < 0.01;
  if (kept_matches && ratio > ratio_threshold) return true;
  spdlog::info("align_nr origin_nr: {} {}", n_after, n_before);
  spdlog::info("matched points ratio: {} {}", ratio, ratio_threshold);
  return false;
}

int count_close_points(const pcl::PointCloud<pcl::PointXYZINormal>& source,
                       const pcl::PointCloud<pcl::PointXYZINormal>& target, double max_squared_distance) {
  using NormalCloud = pcl::PointCloud<pcl::PointXYZINormal>;
  if (source.empty() || target.empty()) return 0;
  pcl::KdTreeFLANN<pcl::PointXYZINormal> tree;
  tree.setInputCloud(NormalCloud::Ptr(new NormalCloud(target)));
  std::vector<int> index(1);
  std::vector<float> d2(1);
  int count = 0;
  for (const auto& p : source) {
    // The tree search needs finite coordinates, so other points are skipped and count as not
    // close.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    if (tree.nearestKSearch(p, 1, index, d2) > 0 && d2[0] <= max_squared_distance) ++count;
  }
  return count;
}
