/*
 * Picks tree points out of one cloud by neighbour density and extends them with points of a second
 * cloud. A thinned copy of the first cloud supplies a band of typical density, whose surroundings
 * are then taken from the full cloud. What is left over is filtered, smoothed and filtered again
 * before it is joined with the taken points; the second cloud is matched against that union last.
 * The steps pass new clouds along and leave their inputs unchanged, and the neighbour searches
 * share RadiusCounter, which also covers empty references and non-finite queries.
 */
#include "TreeDetection.h"

#include <pcl/common/point_tests.h>
#include <pcl/filters/statistical_outlier_removal.h>
#include <pcl/filters/voxel_grid.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/search/kdtree.h>
#include <pcl/surface/mls.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace KT {
namespace SceneControl {
namespace trees {

namespace {

// Room kept for the output of removePointsNear.
constexpr std::size_t kRemovePointsReserve = 2000000;

Cloud::Ptr newDetectionCloud() {
  Cloud::Ptr cloud(new Cloud);
  cloud->height = 1;
  return cloud;
}

// Needed after points were appended directly, which updates neither width nor is_dense. PCL
// algorithms skip their finite checks when is_dense is true, so one NaN point must clear it.
void finishDetectionCloud(Cloud& cloud) {
  cloud.width = static_cast<std::uint32_t>(cloud.points.size());
  cloud.height = 1;
  cloud.is_dense = true;
  for (const pcl::PointXYZI& p : cloud.points)
    if (!pcl::isFinite(p)) {
      cloud.is_dense = false;
      break;
    }
}

bool finiteDetectionPoint(const pcl::PointXYZI& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// A search over `cloud` with results sorted by distance; none is built
// over an empty cloud.
template <class Search>
class RadiusCounter {
 public:
  explicit RadiusCounter(const Cloud& cloud) {
    if (cloud.empty())
      return;
    // The search holds a shared pointer to its input, so it gets its own copy and does not depend
    // on the lifetime of the caller's reference.
    search_.setInputCloud(Cloud::ConstPtr(new Cloud(cloud)));
    built_ = true;
  }
  // Every point within `radius` (the query itself when it is one of them),
  // nearest first; nothing for a non-finite query.
  int find(const pcl::PointXYZI& query, float radius, std::vector<int>& indices, std::vector<float>& distances) {
    indices.clear();
    distances.clear();
    // Callers see 0 here as "no neighbours": removePointsNear therefore keeps a non-finite point,
    // while keepPointsNear drops it for any minimum of 1 or more.
    if (!built_ || !finiteDetectionPoint(query))
      return 0;
    // The final 0 sets no limit on the number of neighbours. The distances come back squared.
    return search_.radiusSearch(query, radius, indices, distances, 0);
  }

 private:
  Search search_;
  bool built_ = false;
};

using FlannCounter = RadiusCounter<pcl::KdTreeFLANN<pcl::PointXYZI>>;
using SearchCounter = RadiusCounter<pcl::search::KdTree<pcl::PointXYZI>>;

// Drops points whose mean distance to their meanK nearest neighbours exceeds the cloud-wide mean
// of that figure by more than stddevMul standard deviations.
Cloud::Ptr statisticalOutliersRemoved(const Cloud& cloud, int meanK, double stddevMul) {
  Cloud::Ptr out = newDetectionCloud();
  if (cloud.empty())
    return out;
  pcl::StatisticalOutlierRemoval<pcl::PointXYZI> filter;
  filter.setInputCloud(Cloud::ConstPtr(new Cloud(cloud)));
  filter.setMeanK(meanK);
  filter.setStddevMulThresh(stddevMul);
  filter.filter(*out);
  finishDetectionCloud(*out);
  return out;
}

// The output points are centroids of the occupied voxels, so in general they do not coincide with
// any input point.
Cloud::Ptr voxelised(const Cloud& cloud, float leaf) {
  Cloud::Ptr out = newDetectionCloud();
  if (cloud.empty())
    return out;
  pcl::VoxelGrid<pcl::PointXYZI> grid;
  grid.setInputCloud(Cloud::ConstPtr(new Cloud(cloud)));
  grid.setLeafSize(leaf, leaf, leaf);
  grid.filter(*out);
  finishDetectionCloud(*out);
  return out;
}

}  // namespace

std::vector<Centor_info> clusterHistogramCentres(const std::vector<int>& histogram, int k, int passes) {
  std::vector<Point_each_bar> bars(histogram.size());
  for (std::size_t i = 0; i < histogram.size(); ++i) {
    bars[i].index = static_cast<int>(i);
    bars[i].count = static_cast<float>(histogram[i]);
  }
  std::vector<Centor_info> centres;
  // With 300 bins and k = 2 the step is 100, so the centres start at bins 100 and 200.
  const int step = static_cast<int>(histogram.size()) / (k + 1);
  for (int c = 1; c <= k; ++c) {
    Centor_info centre;
    centre.index = c * step;
    // The start index can miss the bars only for an empty histogram, where step and index are both
    // 0; the count is then 0.
    centre.count = centre.index < static_cast<int>(bars.size()) ? bars[static_cast<std::size_t>(centre.index)].count : 0;
    centres.push_back(centre);
  }
  for (int pass = 0; pass < passes; ++pass)
    divide_bar_and_flash_centor(centres, bars);
  return centres;
}

Cloud::Ptr extractDensityBand(const Cloud& cloud, float radius) {
  Cloud::Ptr band = newDetectionCloud();
  if (cloud.empty())
    return band;
  FlannCounter counter(cloud);
  std::vector<int> indices;
  std::vector<float> distances;
  std::vector<int> histogram(kBandBins, 0);
  std::vector<int> counts(cloud.size(), 0);
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    // The search covers the cloud itself, so a finite point counts at least itself and bin 0
    // receives the non-finite ones.
    counts[i] = counter.find(cloud[i], radius, indices, distances);
    if (counts[i] >= 0 && counts[i] < kBandBins)
      ++histogram[static_cast<std::size_t>(counts[i])];
  }
  const std::vector<Centor_info> centres = clusterHistogramCentres(histogram, kBandCentres);
  for (std::size_t j = 0; j < centres.size(); ++j)
    std::printf("> centor %d is %d\n\r", static_cast<int>(j), centres[j].index);
  std::fflush(stdout);
  std::vector<Centor_info> asked(centres);
  const int a = return_max_centor_index(asked);
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    // Both ends are included: with a = 40, counts 40 to 55 pass. Counts too large for the
    // histogram are still tested here.
    if (counts[i] < a || counts[i] > a + kBandWidth)
      continue;
    // The first pass kept only the counts, as each query overwrites the index list, so the
    // neighbours are searched again.
    counter.find(cloud[i], radius, indices, distances);
    // Overlapping neighbourhoods repeat points further: if A and B are both selected and reach
    // only each other, the band becomes A, A, B, B, B, A.
    band->points.push_back(cloud[i]);
    for (int n : indices)
      band->points.push_back(cloud[static_cast<std::size_t>(n)]);
  }
  finishDetectionCloud(*band);
  return band;
}

Cloud::Ptr keepPointsNear(const Cloud& source, const Cloud& reference, float radius, int minimum) {
  Cloud::Ptr out = newDetectionCloud();
  // Repeated reference points count separately, so one stored three times contributes 3 towards
  // the minimum.
  SearchCounter counter(reference);
  std::vector<int> indices;
  std::vector<float> distances;
  for (const pcl::PointXYZI& p : source.points)
    if (counter.find(p, radius, indices, distances) >= minimum)
      out->points.push_back(p);
  finishDetectionCloud(*out);
  return out;
}

Cloud::Ptr removePointsNear(const Cloud& cloud, const Cloud& reference, float radius) {
  Cloud::Ptr out = newDetectionCloud();
  // This is only a head start against reallocation, not a limit; a larger result still grows.
  if (out->points.capacity() < kRemovePointsReserve)
    out->points.reserve(kRemovePointsReserve);
  FlannCounter counter(reference);
  std::vector<int> indices;
  std::vector<float> distances;
  for (const pcl::PointXYZI& p : cloud.points)
    if (counter.find(p, radius, indices, distances) == 0)
      out->points.push_back(p);
  finishDetectionCloud(*out);
  return out;
}

Cloud::Ptr concatenateClouds(const Cloud& first, const Cloud& second) {
  Cloud::Ptr out = newDetectionCloud();
  out->points.reserve(first.size() + second.size());
  out->points.insert(out->points.end(), first.points.begin(), first.points.end());
  out->points.insert(out->points.end(), second.points.begin(), second.points.end());
  finishDetectionCloud(*out);
  return out;
}

Cloud::Ptr smoothWithMls(const Cloud& cloud, double searchRadius, double upsamplingRadius, double upsamplingStep) {
  Cloud::Ptr out = newDetectionCloud();
  if (cloud.empty())
    return out;
  pcl::MovingLeastSquares<pcl::PointXYZI, pcl::PointXYZI> mls;
  mls.setInputCloud(Cloud::ConstPtr(new Cloud(cloud)));
  mls.setSearchMethod(pcl::search::KdTree<pcl::PointXYZI>::Ptr(new pcl::search::KdTree<pcl::PointXYZI>));
  // The radius bounds the neighbourhood each local surface is fitted to. The output consists of
  // new positions on those surfaces rather than the original points.
  mls.setSearchRadius(searchRadius);
  mls.setPolynomialOrder(2);
  mls.setUpsamplingMethod(pcl::MovingLeastSquares<pcl::PointXYZI, pcl::PointXYZI>::SAMPLE_LOCAL_PLANE);
  mls.setUpsamplingRadius(upsamplingRadius);
  mls.setUpsamplingStepSize(upsamplingStep);
  mls.process(*out);
  finishDetectionCloud(*out);
  return out;
}

Cloud::Ptr runTreeDetectionPipeline(const Cloud& first, const Cloud& second, const TreeDetectionSettings& settings,
                                    TreeDetectionStages* stages) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> seconds;
  Clock::time_point last = Clock::now();
  // Records the time since the previous call, so it must run exactly once after each step to keep
  // the entries in step order.
  auto lap = [&]() {
    const Clock::time_point now = Clock::now();
    seconds.push_back(std::chrono::duration<double>(now - last).count());
    last = now;
  };

  // The thinned cloud serves only to find the band; the later steps go back to the full first
  // cloud.
  const Cloud::Ptr voxels = voxelised(first, settings.leafSize);
  lap();
  const Cloud::Ptr band = extractDensityBand(*voxels, settings.bandRadius);
  lap();
  const Cloud::Ptr near = keepPointsNear(first, *band, settings.nearRadius, settings.nearMinimum);
  lap();
  const Cloud::Ptr taken = concatenateClouds(*near, *band);
  lap();
  // Points in `near` are exact copies from the first cloud, so they lie at distance 0 from `taken`
  // and drop out here, which keeps them from being smoothed and added twice.
  const Cloud::Ptr remaining = removePointsNear(first, *taken, settings.differenceTolerance);
  lap();
  const Cloud::Ptr firstFiltered = statisticalOutliersRemoved(*remaining, settings.firstMeanK, settings.firstStddevMul);
  lap();
  const Cloud::Ptr smoothed =
      smoothWithMls(*firstFiltered, settings.smoothRadius, settings.upsamplingRadius, settings.upsamplingStep);
  std::printf("> 1\n\r");
  std::fflush(stdout);
  lap();
  const Cloud::Ptr secondFiltered =
      statisticalOutliersRemoved(*smoothed, settings.secondMeanK, settings.secondStddevMul);
  lap();
  const Cloud::Ptr treePoints = concatenateClouds(*secondFiltered, *taken);
  lap();
  // The reference still holds the band's repeated points, so they weigh more towards addMinimum.
  const Cloud::Ptr added = keepPointsNear(second, *treePoints, settings.addRadius, settings.addMinimum);
  lap();
  const Cloud::Ptr output = concatenateClouds(*treePoints, *added);
  lap();
  // The initialiser is positional and its clouds share one type, so a swapped pair would compile
  // unnoticed. The stages share the clouds by pointer: changing the returned cloud also changes
  // stages->output.
  if (stages) {
    *stages = TreeDetectionStages{voxels, band, near, taken, remaining, firstFiltered, smoothed,
                                  secondFiltered, treePoints, added, output, seconds};
  }
  return output;
}

}  // namespace trees
}  // namespace SceneControl
}  // namespace KT
