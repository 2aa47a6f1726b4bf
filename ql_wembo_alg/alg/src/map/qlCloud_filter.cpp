#include "wembo_refine/qlCloud_filter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <Eigen/Dense>
#include <pcl/kdtree/kdtree_flann.h>
#include <spdlog/spdlog.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "common/NeighbourhoodFit.h"

namespace {

using Cloud = pcl::PointCloud<PointXYZIK>;

// Serialises the key-frame counts of both filters, process-wide.
std::mutex map_filter_mutex;
std::atomic<int> filter_thread_count{0};

bool finite_xyz(const PointXYZIK& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Runs body(i) for i in [0, n): sequentially with one thread or fewer than two
// points, otherwise on the TBB pool (the one behind std::execution::par), in
// an arena of the requested size when a thread count is set.
template <typename Body>
void for_each_point(std::size_t n, const Body& body) {
  const int threads = filter_thread_count.load();
  if (n < 2 || threads == 1 || std::thread::hardware_concurrency() <= 1) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
  const auto pass = [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 256), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
    });
  };
  if (threads > 1) {
    tbb::task_arena arena(threads);
    arena.execute(pass);
  } else {
    pass();
  }
}

// k-d tree over the finite points of the input (sorted results, cloud indices).
void build_tree(pcl::KdTreeFLANN<PointXYZIK>& tree, const Cloud::ConstPtr& input) {
  const bool all_finite = std::all_of(input->begin(), input->end(), finite_xyz);
  if (all_finite) {
    tree.setInputCloud(input);
    return;
  }
  auto finite = std::make_shared<pcl::Indices>();
  for (std::size_t i = 0; i < input->size(); ++i)
    if (finite_xyz((*input)[i])) finite->push_back(static_cast<pcl::index_t>(i));
  if (!finite->empty()) tree.setInputCloud(input, finite);
}

// Changes counts[frame] by delta when the frame is in range; otherwise counts
// the miss. Called under map_filter_mutex.
void change_count(std::vector<std::int32_t>& counts, std::int32_t frame, std::int32_t delta,
                  std::size_t& out_of_range) {
  if (frame >= 0 && static_cast<std::size_t>(frame) < counts.size())
    counts[static_cast<std::size_t>(frame)] += delta;
  else
    ++out_of_range;
}

void log_out_of_range(const char* filter, std::size_t misses, std::size_t frames) {
  if (misses > 0)
    spdlog::warn("{}: {} points carry a keyframe_index outside the {} frame counts; they are not counted", filter,
                 misses, frames);
}

}  // namespace

void set_map_filter_thread_count(int threads) { filter_thread_count.store(std::max(threads, 0)); }

void qlCloud_filter(const Cloud::ConstPtr& input, Cloud& output, const qlCloud_filter_settings& settings,
                    std::vector<std::int32_t>& key_frame_point_counts) {
  if (!input || input->empty()) return;
  const std::size_t n = input->size();
  pcl::KdTreeFLANN<PointXYZIK> tree(true);
  build_tree(tree, input);
  // Each point's result goes to its own slot, and the kept points are taken
  // in input order: the output does not depend on how the threads ran.
  Cloud::VectorType slots(n);
  std::vector<std::uint8_t> taken(n, 0);
  std::size_t out_of_range = 0;

  for_each_point(n, [&](std::size_t i) {
    const PointXYZIK& p = (*input)[i];
    if (settings.band_on) {
      const float c = settings.band_along_x ? p.x : p.y;
      if (c < settings.band_lower || c > settings.band_upper) return;
    }
    if (!finite_xyz(p)) return;
    pcl::Indices nbrs;
    std::vector<float> dist2;
    const int found =
        settings.neighbour_count > 0 ? tree.nearestKSearch(p, settings.neighbour_count, nbrs, dist2) : 0;
    if (found <= settings.min_neighbour_count) return;

    // Sample of every third neighbour by rank; fewer than four neighbours
    // (possible only with a minimum below 3) leave no sample and p stays.
    const ql::common::NeighbourhoodSample sample = ql::common::sampleEveryThirdNeighbour(*input, nbrs, found);
    const Eigen::Vector3d moved = ql::common::smoothedPosition(Eigen::Vector3d(p.x, p.y, p.z), sample);
    PointXYZIK out = p;
    out.x = static_cast<float>(moved.x());
    out.y = static_cast<float>(moved.y());
    out.z = static_cast<float>(moved.z());
    slots[i] = out;
    taken[i] = 1;
    std::lock_guard<std::mutex> lock(map_filter_mutex);
    change_count(key_frame_point_counts, p.keyframe_index, 1, out_of_range);
  });

  Cloud::VectorType kept;  // swapped into output at the end, so output may alias the input
  kept.reserve(static_cast<std::size_t>(std::count(taken.begin(), taken.end(), std::uint8_t{1})));
  for (std::size_t i = 0; i < n; ++i)
    if (taken[i]) kept.push_back(slots[i]);
  Cloud::VectorType().swap(slots);
  output.points.swap(kept);
  output.width = static_cast<std::uint32_t>(output.points.size());
  output.height = 1;
  log_out_of_range("qlCloud_filter", out_of_range, key_frame_point_counts.size());
  spdlog::info("qlCloud_filter inputSize: {0},  outIndex: {1}", n, output.size());
}

void qlCloud_filter_byinte(const Cloud::ConstPtr& input, Cloud& output, int k, int m,
                           std::vector<std::int32_t>& key_frame_point_counts) {
  if (!input || input->empty()) {
    output.clear();
    output.width = 0;
    output.height = 1;
    spdlog::info("qlCloud_filter_byinte inputSize: {0},  outIndex: {1}", 0, 0);
    return;
  }
  const std::size_t n = input->size();
  pcl::KdTreeFLANN<PointXYZIK> tree(true);
  build_tree(tree, input);
  // Per-point slots taken in input order, as in qlCloud_filter.
  Cloud::VectorType kept(n);
  std::vector<std::uint8_t> taken(n, 0);
  std::size_t out_of_range = 0;

  for_each_point(n, [&](std::size_t i) {
    const PointXYZIK& p = (*input)[i];
    if (!finite_xyz(p)) return;
    pcl::Indices nbrs;
    std::vector<float> dist2;
    const int found = tree.nearestKSearch(p, k, nbrs, dist2);
    if (m < 0 || found <= m) return;
    if (dist2[static_cast<std::size_t>(m)] > 0.05f) {
      std::lock_guard<std::mutex> lock(map_filter_mutex);
      change_count(key_frame_point_counts, p.keyframe_index, -1, out_of_range);
      return;
    }
    const int d = std::min(found, 20);
    float sorted[20];
    for (int j = 0; j < d; ++j)
      sorted[j] = (*input)[static_cast<std::size_t>(nbrs[static_cast<std::size_t>(j)])].intensity;
    std::sort(sorted, sorted + d);
    const float intensity = p.intensity;
    float v = intensity;
    // The comparison needs the 5th lowest and 5th highest of at least five neighbours.
    if (d >= 5) {
      const float med = sorted[d / 2];
      if (std::fabs(intensity - med) > 20.0f && std::fabs(intensity - sorted[4]) > 10.0f &&
          std::fabs(intensity - sorted[d - 4]) > 10.0f)
        v = med;
    }
    if (v > 40.0f)
      v += 25.0f;
    else if (v > 25.0f)
      v += 20.0f;
    else if (v > 10.0f)
      v += 15.0f;
    PointXYZIK out = p;
    out.intensity = v;
    kept[i] = out;
    taken[i] = 1;
  });

  std::size_t next = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (taken[i]) kept[next++] = kept[i];
  kept.resize(next);
  output.points.swap(kept);
  output.width = static_cast<std::uint32_t>(output.points.size());
  output.height = 1;
  log_out_of_range("qlCloud_filter_byinte", out_of_range, key_frame_point_counts.size());
  spdlog::info("qlCloud_filter_byinte inputSize: {0},  outIndex: {1}", n, output.size());
}
