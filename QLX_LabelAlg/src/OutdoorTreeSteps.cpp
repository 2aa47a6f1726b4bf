/*
 * Picks likely tree points out of off-ground points by how densely their surroundings are filled.
 * extractTreeCloud thins the input to voxel means, selectDensitySeeds picks the means whose
 * neighbour count lies near the larger histogram centre, and growFromSeeds goes back to the full
 * input and keeps the points with enough seeds nearby. extractPointsAwayFrom is a separate filter
 * by distance to a second cloud. Points and their optional source lists are appended in the same
 * order, so entry k of one belongs to entry k of the other as long as both start out equally long.
 */
#include "OutdoorTreeSteps.h"

#include "vkPointCloud.h"
#include "vkUniqueIDGenerator.h"

#include <pcl/filters/voxel_grid.h>
#include <pcl/kdtree/kdtree_flann.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace labelalg {
namespace {

bool treeStepFinite(const pcl::PointXYZI& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Radius search with sorted results (nearest first), at most `limit`
// neighbours (0: no limit). A point that is not finite has no neighbours.
int treeStepNeighbours(const pcl::KdTreeFLANN<pcl::PointXYZI>& tree, const pcl::PointXYZI& p, float radius,
                       std::vector<int>& found, std::vector<float>& distances, unsigned limit = 0) {
  // Cleared before the early return: selectDensitySeeds walks `found` afterwards and would
  // otherwise see the neighbours of the previous point.
  found.clear();
  distances.clear();
  // PCL expects a finite query point in radiusSearch.
  if (!treeStepFinite(p))
    return 0;
  return tree.radiusSearch(p, radius, found, distances, limit);
}

// Appends input point i to the output, and its source when sources are kept.
void treeStepAppend(TreeCloud& output, const TreeCloud& input, std::size_t i, const TreeSources* inputSources,
                    TreeSources* outputSources) {
  output.push_back(input[i]);
  // The exact list wins over the intensity because a float rounds large indices: 16777217 is
  // stored as 16777216.
  if (outputSources)
    outputSources->push_back(inputSources ? (*inputSources)[i] : sourceOfIntensity(input[i].intensity));
}

// A tree needs at least one finite point to index, so a null, empty or wholly non-finite cloud
// must not reach setInputCloud or a search.
bool treeStepSearchable(const TreeCloud::ConstPtr& cloud) {
  return cloud && std::any_of(cloud->begin(), cloud->end(), treeStepFinite);
}

}  // namespace

std::unique_ptr<vkPointCloud> offGroundSourceCloud(const vkPointCloud& cloud, const std::vector<int>& offGround) {
  auto sources = std::make_unique<vkPointCloud>(QString(), vkUniqueIDGenerator::InvalidUniqueID);
  sources->reserve(static_cast<unsigned>(offGround.size()));
  for (int index : offGround)
    sources->addPoint(*cloud.getPoint(static_cast<unsigned>(index)));
  // A negative index means the field could not be added; the points are then returned without it.
  const int intensityIndex = sources->addScalarField("Intensity");
  if (intensityIndex >= 0) {
    vkScalarField* intensity = sources->getScalarField(intensityIndex);
    // Points were added in list order, so slot i belongs to offGround[i].
    for (std::size_t i = 0; i < offGround.size(); ++i)
      intensity->setValue(i, static_cast<float>(offGround[i]));
    intensity->computeMinAndMax();
  }
  return sources;
}

// 7.9 gives 7, while -0.5 gives UINT64_MAX and not 0. The negated comparison also catches NaN, for
// which every ordered comparison is false.
std::uint64_t sourceOfIntensity(float intensity) {
  // Truncation toward zero; a value no index can have names none.
  if (!(intensity >= 0.0f) || !std::isfinite(intensity))
    return UINT64_MAX;
  return static_cast<std::uint64_t>(intensity);
}

void extractTreeCloud(TreeCloud& output, const TreeCloud::ConstPtr& input, float leafX, float leafY, float leafZ,
                      float seedRadius, float growRadius, int minimumSeeds, const TreeSources* inputSources,
                      TreeSources* outputSources) {
  // The outputs are emptied here because the two steps called below append.
  output.clear();
  if (outputSources)
    outputSources->clear();
  TreeCloud::Ptr downsampled(new TreeCloud);
  if (input && !input->empty()) {
    pcl::VoxelGrid<pcl::PointXYZI> grid;
    grid.setInputCloud(input);
    grid.setLeafSize(leafX, leafY, leafZ);
    grid.filter(*downsampled);
  }
  // A voxel mean names its source by its truncated intensity only.
  TreeCloud::Ptr seeds(new TreeCloud);
  TreeSources seedSources;
  // No input sources are passed, so a mean of the points 10 and 13 has intensity 11.5 and names
  // source 11.
  selectDensitySeeds(*seeds, downsampled, seedRadius, nullptr, outputSources ? &seedSources : nullptr);

  TreeCloud grown;
  TreeSources grownSources;
  // The search runs from the full input against the seeds. A mean that neighbours several selected
  // means occurs several times in `seeds` and counts towards the minimum each time.
  growFromSeeds(grown, input, seeds, growRadius, minimumSeeds, inputSources, outputSources ? &grownSources : nullptr);

  output.reserve(grown.size() + seeds->size());
  output.insert(output.end(), grown.begin(), grown.end());
  output.insert(output.end(), seeds->begin(), seeds->end());
  output.width = static_cast<std::uint32_t>(output.size());
  output.height = 1;
  if (outputSources) {
    // The order must match the points above: grown first, then seeds.
    outputSources->reserve(grownSources.size() + seedSources.size());
    outputSources->insert(outputSources->end(), grownSources.begin(), grownSources.end());
    outputSources->insert(outputSources->end(), seedSources.begin(), seedSources.end());
  }
}

// Works in two passes with the same radius: the first counts neighbours to find the peak, the
// second repeats the search for the selected points, so no neighbour lists are stored in between.
void selectDensitySeeds(TreeCloud& output, const TreeCloud::ConstPtr& input, float radius,
                        const TreeSources* inputSources, TreeSources* outputSources) {
  std::vector<int> histogram(kSeedHistogramBins, 0);
  const std::size_t n = input ? input->size() : 0;
  std::vector<int> counts(n, 0);
  pcl::KdTreeFLANN<pcl::PointXYZI> tree;
  const bool searchable = treeStepSearchable(input);
  if (searchable)
    tree.setInputCloud(input);
  std::vector<int> found;
  std::vector<float> distances;
  for (std::size_t i = 0; i < n; ++i) {
    counts[i] = searchable ? treeStepNeighbours(tree, (*input)[i], radius, found, distances) : 0;
    // Only the bin is clamped. A point with 450 neighbours goes in bin 299 but is still compared
    // as 450 against the band below.
    ++histogram[std::min(counts[i], kSeedHistogramBins - 1)];
  }

  std::vector<Centor_info> centres = groupCountHistogram(histogram, kSeedGroupingCentres);
  for (std::size_t j = 0; j < centres.size(); ++j)
    std::printf("> centor %d is %d\n\r", static_cast<int>(j), centres[j].index);
  std::fflush(stdout);
  const int peak = return_max_centor_index(centres);

  for (std::size_t i = 0; i < n; ++i) {
    // Both ends belong to the band: a peak of 40 takes counts 40 to 55.
    if (counts[i] < peak || counts[i] > peak + kSeedCountBand)
      continue;
    found.clear();
    if (searchable)
      treeStepNeighbours(tree, (*input)[i], radius, found, distances);
    // The point itself goes in first and again as its own nearest neighbour, so an isolated seed
    // appears twice. A point without neighbours, possible when the peak is 0, appears once.
    treeStepAppend(output, *input, i, inputSources, outputSources);
    for (int q : found)
      treeStepAppend(output, *input, static_cast<std::size_t>(q), inputSources, outputSources);
  }
  output.width = static_cast<std::uint32_t>(output.size());
  output.height = 1;
}

std::vector<Centor_info> groupCountHistogram(const std::vector<int>& histogram, int centres) {
  const int bins = static_cast<int>(histogram.size());
  std::vector<Point_each_bar> bars(histogram.size());
  for (int i = 0; i < bins; ++i) {
    bars[i].index = i;
    bars[i].count = static_cast<float>(histogram[i]);
  }
  std::vector<Centor_info> result(centres > 0 ? static_cast<std::size_t>(centres) : 0);
  for (int c = 1; c <= centres; ++c) {
    Centor_info& centre = result[static_cast<std::size_t>(c - 1)];
    // With 300 bins and 2 centres the step is 300 / 3 = 100, so the centres start at bins 100 and
    // 200. With fewer bins than centres + 1 the step is 0 and they all start at bin 0.
    centre.index = c * (bins / (centres + 1));
    centre.count = centre.index < bins ? static_cast<float>(histogram[centre.index]) : 0.0f;
  }
  // The number of passes is fixed; there is no test for convergence.
  for (int pass = 0; pass < kSeedGroupingPasses; ++pass)
    divide_bar_and_flash_centor(result, bars);
  return result;
}

void growFromSeeds(TreeCloud& output, const TreeCloud::ConstPtr& input, const TreeCloud::ConstPtr& seeds, float radius,
                   int minimumSeeds, const TreeSources* inputSources, TreeSources* outputSources) {
  const std::size_t n = input ? input->size() : 0;
  output.reserve(output.size() + n);
  if (outputSources)
    outputSources->reserve(outputSources->size() + n);
  pcl::KdTreeFLANN<pcl::PointXYZI> tree;
  const bool searchable = treeStepSearchable(seeds);
  if (searchable)
    tree.setInputCloud(seeds);
  std::vector<int> found;
  std::vector<float> distances;
  // Only whether the minimum is reached matters: the search stops there.
  const unsigned limit = minimumSeeds > 0 ? static_cast<unsigned>(minimumSeeds) : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    const int near = searchable ? treeStepNeighbours(tree, (*input)[i], radius, found, distances, limit) : 0;
    // A minimum of 0 or less keeps every input point, even without seeds and even when it is not
    // finite.
    if (near >= minimumSeeds)
      treeStepAppend(output, *input, i, inputSources, outputSources);
  }
  output.height = seeds ? seeds->height : 1;
  output.width = static_cast<std::uint32_t>(output.size());
  output.is_dense = false;
}

void extractPointsAwayFrom(TreeCloud& output, const TreeCloud::ConstPtr& input, const TreeCloud::ConstPtr& other,
                           float radius, const TreeSources* inputSources, TreeSources* outputSources) {
  if (output.points.capacity() < kAwayReserve)
    output.reserve(kAwayReserve);
  const std::size_t n = input ? input->size() : 0;
  pcl::KdTreeFLANN<pcl::PointXYZI> tree;
  // Nothing to search in: every point is away from the other cloud.
  const bool searchable = treeStepSearchable(other);
  if (searchable)
    tree.setInputCloud(other);
  std::vector<int> found;
  std::vector<float> distances;
  for (std::size_t i = 0; i < n; ++i) {
    // One neighbour settles the question, hence the limit of 1. A point that is not finite has
    // none and is kept as being away.
    if (searchable && treeStepNeighbours(tree, (*input)[i], radius, found, distances, 1) > 0)
      continue;
    treeStepAppend(output, *input, i, inputSources, outputSources);
  }
  output.width = static_cast<std::uint32_t>(output.size());
  output.height = 1;
}

}  // namespace labelalg
