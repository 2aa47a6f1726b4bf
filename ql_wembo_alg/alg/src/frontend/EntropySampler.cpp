/*
 * Reduces a scan in stages that pass along indices into the input cloud, so points are copied only
 * at the end. sample() thins the scan by voxel, scores the survivors, and lets Histogram1D pick
 * among them until the entropy per pick drops too low. A coarser voxel filter may then thin the
 * picks before copy_selected writes the output.
 */
#include "frontend/EntropySampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include <pcl/kdtree/kdtree_flann.h>
#include <spdlog/spdlog.h>
#include <tsl/robin_map.h>

namespace {

struct VoxelKey {
  std::int32_t ix;
  std::int32_t iy;
  std::int32_t iz;
  bool operator==(const VoxelKey& o) const { return ix == o.ix && iy == o.iy && iz == o.iz; }
};

// Wrapping 32-bit products of three primes, kept to 20 bits; the table masks
// the value further with its bucket count.
struct VoxelKeyHash {
  std::size_t operator()(const VoxelKey& k) const noexcept {
    // The products are formed unsigned because signed overflow would be undefined behaviour.
    const std::uint32_t h = (static_cast<std::uint32_t>(k.ix) * 455773u) ^
                            (static_cast<std::uint32_t>(k.iy) * 475295u) ^
                            (static_cast<std::uint32_t>(k.iz) * static_cast<std::uint32_t>(-393289));
    return h & 0xFFFFFu;
  }
};

// coordinate / size truncated toward zero; outside the int32 range the value
// saturates instead of overflowing (NaN, only possible without the finiteness
// test, goes to the lowest value).
std::int32_t voxel_coord(float v, float size) {
  const float q = v / size;
  // The bound is 2^31 because INT32_MAX itself has no exact float value; the negated test below
  // also catches NaN.
  if (q >= 2147483648.0f) return INT32_MAX;
  if (!(q >= -2147483648.0f)) return INT32_MIN;
  return static_cast<std::int32_t>(q);
}

bool finite_xyz(const EntropySampler::Point& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

}  // namespace

void EntropySampler::voxel_filter(float size, const Cloud& input, pcl::Indices& indices, bool finite_only) {
  using Table = tsl::robin_map<VoxelKey, pcl::index_t, VoxelKeyHash>;
  Table table;
  // The filter returns indices in bucket order, so changing the load factors or the reserve can
  // reorder the result as well as change its speed.
  table.max_load_factor(0.5f);
  table.min_load_factor(0.0f);
  table.reserve(indices.size());
  for (const pcl::index_t i : indices) {
    const Point& p = input[static_cast<std::size_t>(i)];
    if (finite_only && !finite_xyz(p)) continue;
    // emplace leaves an existing key alone, so the first listed point keeps the voxel. With size
    // 0.02, an x of 0.05 falls in voxel 2.
    table.emplace(VoxelKey{voxel_coord(p.x, size), voxel_coord(p.y, size), voxel_coord(p.z, size)}, i);
  }
  indices.clear();
  indices.reserve(table.size());
  for (const auto& entry : table) indices.push_back(entry.second);
}

std::vector<ScoredCandidate> EntropySampler::score_points(const Cloud::ConstPtr& input,
                                                          const pcl::Indices& indices) const {
  std::vector<ScoredCandidate> scored(indices.size());
  if (indices.empty()) return scored;
  const float radius = static_cast<float>(settings.search_rate) * settings.voxel_input;
  // Neighbours are only summed, so the tree is told not to sort them by distance.
  pcl::KdTreeFLANN<Point> tree(false);
  // The tree is limited to the listed points but still reports indices into the whole cloud, which
  // is why j can be compared with i.
  if (radius > 0.0f) tree.setInputCloud(input, std::make_shared<const pcl::Indices>(indices));
  pcl::Indices neighbours;
  std::vector<float> dist2;
  float max_score = 0.0f;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    const pcl::index_t i = indices[k];
    const Point& p = (*input)[static_cast<std::size_t>(i)];
    float sx = 0.0f, sy = 0.0f, sz = 0.0f;
    int others = 0;
    if (radius > 0.0f)
      tree.radiusSearch(p, radius, neighbours, dist2);
    else
      neighbours.clear();
    for (const pcl::index_t j : neighbours) {
      if (j == i) continue;
      const Point& q = (*input)[static_cast<std::size_t>(j)];
      sx += q.x - p.x;
      sy += q.y - p.y;
      sz += q.z - p.z;
      ++others;
    }
    // Leaves the sums alone for one neighbour, where the mean equals the sum, and for none, where
    // dividing would give NaN.
    if (others > 1) {
      sx /= static_cast<float>(others);
      sy /= static_cast<float>(others);
      sz /= static_cast<float>(others);
    }
    const float score = std::sqrt(sx * sx + sy * sy + sz * sz);
    scored[k] = ScoredCandidate{static_cast<std::uint64_t>(i), score};
    max_score = std::max(max_score, score);
  }
  // Scaling by the largest score brings the values into 0 to 1, the range the histogram is built
  // with; if all are 0 they stay 0.
  if (max_score > 0.0f)
    for (ScoredCandidate& c : scored) c.score /= max_score;
  return scored;
}

void EntropySampler::copy_selected(const Cloud& input, Cloud& output, const pcl::Indices& indices) {
  Cloud::VectorType points(indices.size());
  for (std::size_t k = 0; k < indices.size(); ++k) points[k] = input[static_cast<std::size_t>(indices[k])];
  // Built aside first, so that output may be the input itself.
  output.points.swap(points);
  output.width = static_cast<std::uint32_t>(output.points.size());
  output.height = 1;
}

void EntropySampler::sample(const Cloud::ConstPtr& input, const Cloud::Ptr& output) const {
  if (!output) return;
  if (!input || input->empty()) {
    copy_selected(Cloud(), *output, {});
    return;
  }
  // The negated comparison rejects a NaN voxel size too.
  if (settings.K < 1 || !(settings.voxel_input > 0.0f) || !std::isfinite(settings.voxel_input)) {
    spdlog::error("EntropySampler: unusable settings K = {}, voxel_input = {}; scan not sampled", settings.K,
                  settings.voxel_input);
    copy_selected(Cloud(), *output, {});
    return;
  }
  const std::size_t n = input->size();
  pcl::Indices indices(n);
  std::iota(indices.begin(), indices.end(), 0);
  // Non-finite points are dropped here, so the second filter can skip that test.
  voxel_filter(settings.voxel_input, *input, indices, true);

  Histogram1D histogram(settings.K, 0.0f, 1.0f, score_points(input, indices));
  // Once every candidate is picked, further picks change nothing, so the
  // loop may end there as well.
  float best_rate = 0.0f;
  for (std::size_t i = 0; i < n && histogram.remaining() > 0;) {
    const float entropy = histogram.select_next();
    ++i;
    // The rate is the entropy so far divided by the number of picks. The first K picks set the
    // best rate; if that is 0.5 and lambda 0.004, picking stops once the rate falls below 0.002.
    const float rate = entropy / static_cast<float>(i);
    if (i <= static_cast<std::size_t>(settings.K))
      best_rate = std::max(best_rate, rate);
    else if (rate / best_rate < settings.lambda)  // never true while best_rate is 0 (NaN or inf)
      break;
  }

  // The picks are gathered list by list and not in the order they were made, and that order
  // decides which point keeps a voxel in the second filter.
  pcl::Indices selection;
  selection.reserve(histogram.selected());
  for (const auto& list : histogram.selected_lists())
    for (const ScoredCandidate& c : list) selection.push_back(static_cast<pcl::index_t>(c.index));
  if (settings.voxel_output > settings.voxel_input) voxel_filter(settings.voxel_output, *input, selection, false);
  copy_selected(*input, *output, selection);
}
