#pragma once
// The tree detection pipeline and its point-set operations, on PCL
// intensity clouds. Every output is a new unorganised cloud (height 1).
// Searches are never run on an empty cloud: a search against an empty
// reference finds nothing, and an empty input gives an empty output.
#include "ql_pc_alg/centor_grouping.h"
#include "scenecontrol_export.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <vector>

namespace KT {
namespace SceneControl {
namespace trees {

using Cloud = pcl::PointCloud<pcl::PointXYZI>;

// The fixed settings of detectTrees.
struct TreeDetectionSettings {
  float leafSize = 1.0f;  // voxel edge in x, y and z
  float bandRadius = 3.0f;
  float nearRadius = 1.0f;
  int nearMinimum = 1;
  int firstMeanK = 15;
  double firstStddevMul = 1.0;
  int secondMeanK = 15;
  double secondStddevMul = 1.0;
  float addRadius = 0.03f;
  int addMinimum = 10;
  float differenceTolerance = 0.01f;
  double smoothRadius = 0.05;
  double upsamplingRadius = 0.05;
  double upsamplingStep = 0.05;
};

// Histogram of the density band: bins, centres, refinement passes and the
// width of the band above the higher centre.
constexpr int kBandBins = 300;
constexpr int kBandCentres = 2;
constexpr int kBandPasses = 100;
constexpr int kBandWidth = 15;

// k centres of the histogram: started at c * (bins / (k + 1)) for
// c = 1 .. k (with that bin's count), then `passes` refinement passes.
SCENECONTROL_EXPORT std::vector<Centor_info> clusterHistogramCentres(const std::vector<int>& histogram, int k, int passes = kBandPasses);
// The points of `cloud` whose neighbour count within `radius` lies in
// [a, a + kBandWidth], a the higher of the two histogram centres of those
// counts; each such point is appended, then every neighbour found, nearest
// first (so the point comes twice). The centres are written to standard
// output. Counts beyond the histogram are left out of it.
SCENECONTROL_EXPORT Cloud::Ptr extractDensityBand(const Cloud& cloud, float radius);
// The points of `source` that have at least `minimum` points of `reference`
// within `radius`, in source order.
SCENECONTROL_EXPORT Cloud::Ptr keepPointsNear(const Cloud& source, const Cloud& reference, float radius, int minimum);
// The points of `cloud` without a point of `reference` within `radius`, in
// cloud order.
SCENECONTROL_EXPORT Cloud::Ptr removePointsNear(const Cloud& cloud, const Cloud& reference, float radius);
SCENECONTROL_EXPORT Cloud::Ptr concatenateClouds(const Cloud& first, const Cloud& second);
// Moving least squares (order 2, Gaussian parameter radius squared) with
// upsampling on the local plane.
SCENECONTROL_EXPORT Cloud::Ptr smoothWithMls(const Cloud& cloud, double searchRadius, double upsamplingRadius, double upsamplingStep);

// The clouds of the pipeline's steps, for inspection; and how long each took.
struct TreeDetectionStages {
  Cloud::Ptr voxels, band, near, taken, remaining, firstFiltered, smoothed, secondFiltered, trees, added, output;
  // Seconds per step, in step order (11 entries).
  std::vector<double> seconds;
};

// Tree points of the first set, then the points of the second set that lie
// densely around them.
SCENECONTROL_EXPORT Cloud::Ptr runTreeDetectionPipeline(const Cloud& first, const Cloud& second, const TreeDetectionSettings& settings,
                                                        TreeDetectionStages* stages = nullptr);

}  // namespace trees
}  // namespace SceneControl
}  // namespace KT
