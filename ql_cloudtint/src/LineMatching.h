#pragma once
// Pairs of line pixels of the rendered intensity image and the camera image
// whose gradients agree, and the 2-D/3-D correspondences they give.
#include <vector>

#include "MatchRecord.h"

namespace cloudtint {

// Neighbours of one query: positions in the indexed list, nearest first, with
// their Euclidean distances.
struct PixelNeighbours {
  std::vector<int> indices;
  std::vector<float> distances;
};

// For each query pixel, the indexed pixels within `radius` (k-d tree over
// (x, y, 0), no limit on their number; repeated pixels stay repeated).
std::vector<PixelNeighbours> radiusNeighbours(const LinePixelList& indexed, const LinePixelList& queries,
                                              float radius);

// Pairs every occurrence of a cloud line pixel with its nearest camera line
// pixel within `radius` whose gradient lies strictly within `angleDegrees` of
// its own. Fills result.matchedCloudPixels and result.matchedCameraPixels
// (emptied first). Every pixel of each set's list must have attributes.
void matchLineFeatures(const LineFeatureSet& camera, const LineFeatureSet& cloud, float radius, float angleDegrees,
                       LineWorkspace& result);

// For each pair whose cloud pixel has a point in `pixelToPoint`, in order: the
// camera pixel into `observed` and the point into `points` (one row). Both
// are emptied first.
void buildCorrespondences(const LineWorkspace& result, const PixelPointMap& pixelToPoint, LinePixelList& observed,
                          MatchCloud& points);

}  // namespace cloudtint
