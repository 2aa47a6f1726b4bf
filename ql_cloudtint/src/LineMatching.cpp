/*
 * Pairs line pixels of the cloud image with those of the camera image and turns the pairs into
 * 2-D/3-D correspondences. radiusNeighbours supplies candidates sorted by distance,
 * matchLineFeatures takes the first whose gradient direction agrees, and buildCorrespondences then
 * swaps the cloud pixel for its point. The lists stay parallel throughout: equal indices belong
 * together.
 */
#include "LineMatching.h"

#include <pcl/kdtree/kdtree_flann.h>

#include <cmath>

namespace cloudtint {

std::vector<PixelNeighbours> radiusNeighbours(const LinePixelList& indexed, const LinePixelList& queries,
                                              float radius) {
  // One entry per query exists even on the early return, so callers can index the result by query
  // position.
  std::vector<PixelNeighbours> neighbours(queries.size());
  // The tree cannot be built over nothing.
  if (indexed.empty() || queries.empty()) return neighbours;
  auto points = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  points->reserve(indexed.size());
  for (const LinePixel& p : indexed)
    points->push_back(pcl::PointXYZ(static_cast<float>(p.x), static_cast<float>(p.y), 0.0f));
  // Asks for sorted results; matchLineFeatures relies on that order to find the nearest match.
  pcl::KdTreeFLANN<pcl::PointXYZ> tree(true);
  tree.setInputCloud(points);
  std::vector<float> squared;
  for (std::size_t q = 0; q < queries.size(); ++q) {
    const pcl::PointXYZ query(static_cast<float>(queries[q].x), static_cast<float>(queries[q].y), 0.0f);
    PixelNeighbours& found = neighbours[q];
    tree.radiusSearch(query, static_cast<double>(radius), found.indices, squared, 0);
    found.distances.resize(squared.size());
    for (std::size_t i = 0; i < squared.size(); ++i) found.distances[i] = std::sqrt(squared[i]);
  }
  return neighbours;
}

void matchLineFeatures(const LineFeatureSet& camera, const LineFeatureSet& cloud, float radius, float angleDegrees,
                       LineWorkspace& result) {
  const std::vector<PixelNeighbours> neighbours = radiusNeighbours(camera.pixels, cloud.pixels, radius);
  result.matchedCloudPixels.clear();
  result.matchedCameraPixels.clear();
  // Converts degrees to radians. At 4 degrees the limit is about 0.99756, and a larger cosine
  // means a smaller angle.
  const double cosineLimit = std::cos(static_cast<double>(angleDegrees) / 57.2957805);
  for (std::size_t i = 0; i < cloud.pixels.size(); ++i) {
    const LinePixel& p = cloud.pixels[i];
    const Eigen::Vector3f& gP = cloud.attributesByPixel.at(p).gradient;
    for (const int n : neighbours[i].indices) {
      const LinePixel& q = camera.pixels[static_cast<std::size_t>(n)];
      const Eigen::Vector3f& gQ = camera.attributesByPixel.at(q).gradient;
      const float cosine = gP.dot(gQ) / (gQ.norm() * gP.norm());
      // Opposite gradients give -1 and fail. A zero gradient gives a NaN cosine, which fails the
      // comparison too.
      if (static_cast<double>(cosine) > cosineLimit) {
        result.matchedCloudPixels.push_back(p);
        result.matchedCameraPixels.push_back(q);
        // A cloud pixel occurrence gets at most one partner, but several may share the same camera
        // pixel.
        break;
      }
    }
  }
}

void buildCorrespondences(const LineWorkspace& result, const PixelPointMap& pixelToPoint, LinePixelList& observed,
                          MatchCloud& points) {
  observed.clear();
  points.clear();
  for (std::size_t i = 0; i < result.matchedCloudPixels.size() && i < result.matchedCameraPixels.size(); ++i) {
    const auto entry = pixelToPoint.find(result.matchedCloudPixels[i]);
    // Skipping before either push keeps both outputs aligned: if the second of three pairs has no
    // point, the first and third become entries 0 and 1.
    if (entry == pixelToPoint.end()) continue;
    observed.push_back(result.matchedCameraPixels[i]);
    points.push_back(entry->second);
  }
}

}  // namespace cloudtint
