// The map point filter of map saving: each point not yet absorbed by an
// earlier one absorbs its very close neighbours, is dropped when its
// neighbourhood is too sparse (below the height band) or its sampled
// neighbours' centroid too far, and is otherwise smoothed onto the local
// surface. The per-point sample and new position are the ones the other SLAM
// library's filter uses (common/NeighbourhoodFit.h). The points are worked
// in an OpenMP loop; which point absorbs which and the output order depend
// on the order the threads reach them.
#include <omp.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "common/NeighbourhoodFit.h"
#include "mapping/LocalMapSearch.h"
#include "mapping/MAPOptimization.h"
#include "util/common_functions.h"
#include "util/qlslam_log.h"

namespace ql::qlslam_mapper {

namespace {

// The output, its count and the key-frame counts of every filter call of the
// process change under this lock only.
std::mutex mapFilterMutex;

}  // namespace

void MAPOptimization::qlCloud_filter_opt(pcl::PointCloud<PointXYZIK>::Ptr input,
                                         pcl::PointCloud<PointXYZIK>::Ptr output, QlcloudFilterParams prm) {
  const std::size_t n = input->size();
  if (n == 0) return;
  LocalMapSearch tree;
  tree.prepare(*input, 1);
  std::unique_ptr<std::atomic<std::uint8_t>[]> marks(new std::atomic<std::uint8_t>[n]);
  for (std::size_t i = 0; i < n; ++i) marks[i].store(0, std::memory_order_relaxed);
  output->points.assign(n, PointXYZIK{});
  output->width = static_cast<std::uint32_t>(n);
  output->height = 1;
  std::size_t outCount = 0;
  const pcl::PointCloud<PointXYZIK>& cloud = *input;
  const long count = static_cast<long>(n);

  const int threads = mapFilterThreads > 0 ? mapFilterThreads : omp_get_max_threads();
#pragma omp parallel num_threads(threads)
  {
    std::vector<int> neighbours;
    std::vector<float> squared;
#pragma omp for schedule(static)
    for (long i = 0; i < count; ++i) {
      if (marks[static_cast<std::size_t>(i)].load(std::memory_order_acquire)) continue;
      const PointXYZIK& p = cloud.points[static_cast<std::size_t>(i)];
      if (prm.useBand) {
        const float v = prm.bandAlongX ? p.x : p.y;
        if (v < prm.bandMin || v > prm.bandMax) continue;
      }
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
      const int m = tree.nearest(p, prm.searchK, neighbours, squared);
      if (m <= prm.minNeighbours) continue;
      const bool low = (p.z - prm.refHeight) < prm.heightBand;
      for (int t = 1; t < m; ++t)
        if (squared[static_cast<std::size_t>(t)] < prm.absorbDistSqTh)
          marks[static_cast<std::size_t>(neighbours[static_cast<std::size_t>(t)])].store(1, std::memory_order_release);
      const common::NeighbourhoodSample sample = common::sampleEveryThirdNeighbour(cloud, neighbours, m);
      if (low && (squared[static_cast<std::size_t>(prm.minNeighbours)] > prm.nearDistSqTh ||
                  squared[static_cast<std::size_t>(m - 1)] > prm.farDistSqTh))
        continue;
      const float d = pointsDistance(p, pcl::PointXYZ(static_cast<float>(sample.mean.x()),
                                                      static_cast<float>(sample.mean.y()),
                                                      static_cast<float>(sample.mean.z())));
      if (d > prm.maxCentroidDist) continue;
      PointXYZIK out = p;
      if (!(static_cast<double>(d) < 0.005)) {
        const Eigen::Vector3d moved = common::projectOntoSample(Eigen::Vector3d(p.x, p.y, p.z), sample);
        out.x = static_cast<float>(moved.x());
        out.y = static_cast<float>(moved.y());
        out.z = static_cast<float>(moved.z());
      }
      std::lock_guard<std::mutex> lock(mapFilterMutex);
      output->points[outCount] = out;
      if (p.keyframe_index >= 0 && static_cast<std::size_t>(p.keyframe_index) < keyFrameCounts.size())
        ++keyFrameCounts[static_cast<std::size_t>(p.keyframe_index)].keptCount;
      ++outCount;
    }
  }

  output->points.resize(outCount);
  output->width = static_cast<std::uint32_t>(outCount);
  output->height = 1;
  QLSLAM_LOG << "qlCloud_filter inputSize: " << static_cast<qulonglong>(n)
             << " outIndex: " << static_cast<qulonglong>(outCount);
}

}  // namespace ql::qlslam_mapper
