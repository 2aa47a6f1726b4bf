#pragma once
// The tree step of the outdoor ground classifier: a density detector on the
// off-ground points. Its clouds carry, in the intensity channel, the index of
// each point's source in the classified cloud.
//
// A float names every index exactly only up to 2^24. Each step therefore
// also takes an optional list of exact sources (one per input point, in point
// order) and, when given one, writes the exact source of every output point
// to an output list: points taken from the input keep their input's source;
// a voxel mean has no single source and keeps its intensity truncated toward
// zero.
#include "ql_pc_alg/centor_grouping.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <cstdint>
#include <memory>
#include <vector>

class vkPointCloud;

namespace labelalg {

using TreeCloud = pcl::PointCloud<pcl::PointXYZI>;
using TreeSources = std::vector<std::uint64_t>;

// Bins of the neighbour-count histogram of the seed step; a count of
// kSeedHistogramBins or more goes in the last bin.
constexpr int kSeedHistogramBins = 300;
// Seeds are the points whose neighbour count lies in [peak, peak + band].
constexpr int kSeedCountBand = 15;
constexpr int kSeedGroupingCentres = 2;
constexpr int kSeedGroupingPasses = 100;
// Room the away-from step reserves in its output at once.
constexpr std::size_t kAwayReserve = 2000000;

// The input of the tree step as a host cloud: the points of `cloud` at the
// off-ground indices, in list order, with an "Intensity" field of each
// point's index (when the field can be added). Every index must be a point
// of the cloud.
std::unique_ptr<vkPointCloud> offGroundSourceCloud(const vkPointCloud& cloud, const std::vector<int>& offGround);

// The source a voxel-mean point names: its intensity truncated toward zero.
std::uint64_t sourceOfIntensity(float intensity);

// Replaces `output` with the tree points of `input`: the input is thinned
// to voxel means (every field averaged, intensity included), seeds are taken
// from the means (selectDensitySeeds), and the output is the input points
// grown from the seeds (growFromSeeds) followed by the seeds.
void extractTreeCloud(TreeCloud& output, const TreeCloud::ConstPtr& input, float leafX, float leafY, float leafZ,
                      float seedRadius, float growRadius, int minimumSeeds, const TreeSources* inputSources = nullptr,
                      TreeSources* outputSources = nullptr);

// Appends the seeds of `input`: with n(p) the number of input points within
// `radius` of p (p itself included), the histogram of n is grouped around two
// centres, and every point p whose n lies in [peak, peak + 15] (the larger
// centre) is appended followed by all its neighbours, nearest first (p among
// them). Prints each centre as "> centor j is index".
void selectDensitySeeds(TreeCloud& output, const TreeCloud::ConstPtr& input, float radius,
                        const TreeSources* inputSources = nullptr, TreeSources* outputSources = nullptr);

// The centres of a histogram after 100 grouping passes, started at bins
// c * (N / (k + 1)) for c = 1..k.
std::vector<Centor_info> groupCountHistogram(const std::vector<int>& histogram, int centres);

// Appends, in input order, every input point that has at least
// `minimumSeeds` seed points (duplicates counted) within `radius`.
void growFromSeeds(TreeCloud& output, const TreeCloud::ConstPtr& input, const TreeCloud::ConstPtr& seeds, float radius,
                   int minimumSeeds, const TreeSources* inputSources = nullptr, TreeSources* outputSources = nullptr);

// Appends, in input order, every input point with no point of `other`
// within `radius`; with `other` empty that is every input point.
void extractPointsAwayFrom(TreeCloud& output, const TreeCloud::ConstPtr& input, const TreeCloud::ConstPtr& other,
                           float radius, const TreeSources* inputSources = nullptr,
                           TreeSources* outputSources = nullptr);

}  // namespace labelalg
