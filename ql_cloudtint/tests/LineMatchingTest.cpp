/*
 * Tests how edge pixels of a cloud image are paired with edge pixels of a camera image, and how
 * the pairs lead back to the points of the cloud. Among the camera pixels within a radius, the
 * nearest one whose gradient direction agrees is taken. The pairs stand in two lists read index by
 * index, from which the correspondences are then collected. The last test matches features
 * extracted from a picture, once with itself and once with its brightness reversed.
 */
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <utility>
#include <vector>

#include "LineFeatures.h"
#include "LineMatching.h"

using namespace cloudtint;

namespace {

struct GradientPixel {
  LinePixel pixel;
  float degrees;  // direction of the gradient in the image plane
  float length = 10.0f;
};

LineFeatureSet featureSet(const std::vector<GradientPixel>& entries) {
  LineFeatureSet set;
  for (const GradientPixel& e : entries) {
    set.pixels.push_back(e.pixel);
    // A pixel listed twice has one entry here and the later gradient wins, so repeated pixels in a
    // case need the same angle.
    LineWorkspace& a = set.attributesByPixel[e.pixel];
    a.pixel = e.pixel;
    const float radians = e.degrees / 57.2957795f;
    a.gradient = Eigen::Vector3f(e.length * std::cos(radians), e.length * std::sin(radians), 0.0f);
  }
  return set;
}

using Pairs = std::vector<std::pair<LinePixel, LinePixel>>;  // cloud, camera

Pairs pairsOf(const LineWorkspace& result) {
  Pairs pairs;
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
  EXPECT_EQ(result.matchedCloudPixels.size(), result.matchedCameraPixels.size());
  for (std::size_t i = 0; i < result.matchedCloudPixels.size(); ++i)
    pairs.emplace_back(result.matchedCloudPixels[i], result.matchedCameraPixels[i]);
  return pairs;
}

pcl::PointXYZRGBL labelled(std::uint32_t label) {
  pcl::PointXYZRGBL p;
  p.x = static_cast<float>(label);
  p.label = label;
  return p;
}

}  // namespace

TEST(LineMatching, RadiusNeighboursAreSortedWithPlainDistances) {
  // From (10, 10) the distances are 0, 2, 1, 1 and 28.3. Index 1 lies at a squared distance of 4,
  // above 2.5, so finding it shows that the radius is a plain length too.
  const LinePixelList indexed = {{10, 10}, {12, 10}, {10, 11}, {10, 11}, {30, 30}};
  const std::vector<PixelNeighbours> found = radiusNeighbours(indexed, {{10, 10}, {60, 60}}, 2.5f);
  ASSERT_EQ(found.size(), 2u);
  ASSERT_EQ(found[0].indices.size(), 4u);
  EXPECT_EQ(found[0].indices[0], 0);
  // Indices 2 and 3 tie at distance 1, and their order is left unchecked.
  EXPECT_EQ(found[0].indices[3], 1);  // the repeated pixel comes twice, before it
  EXPECT_EQ((std::vector<float>{0.0f, 1.0f, 1.0f, 2.0f}), found[0].distances);
  EXPECT_TRUE(found[1].indices.empty());
  // Nothing indexed: every query finds nothing.
  const std::vector<PixelNeighbours> none = radiusNeighbours({}, {{1, 1}}, 100.0f);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].indices.empty());
}

TEST(LineMatching, EachCloudPixelPairsWithTheNearestAgreeingCameraPixel) {
  const LinePixel p{50, 50};
  struct Case {
    const char* name;
    std::vector<GradientPixel> camera, cloud;
    float radius, degrees;
    Pairs expected;
  };
  // The cosine has to be strictly above that of the limit: at 0 degrees the limit is 1, which
  // parallel gradients only equal. Some gradients differ in length because only their direction
  // counts. The pixel (61, 50) is 11 away, just beyond the radius of 10.
  const Case cases[] = {
      {"nearest 5 degrees off, second 1 degree off", {{{51, 50}, 5}, {{53, 50}, 1}}, {{p, 0}}, 10, 4, {{p, {53, 50}}}},
      {"nearest agrees: no further search", {{{51, 50}, 1, 3}, {{53, 50}, 0}}, {{p, 0}}, 10, 4, {{p, {51, 50}}}},
      {"a cosine equal to the limit does not pair", {{{51, 50}, 0, 2}}, {{p, 0, 7}}, 10, 0, {}},
      {"nothing within the radius", {{{61, 50}, 0}}, {{p, 0}}, 10, 45, {}},
      {"opposite polarity never pairs", {{{50, 50}, 180}}, {{p, 0}}, 10, 89, {}},
      {"each occurrence pairs, several with one camera pixel",
       {{{52, 50}, 90}},
       {{p, 88}, {p, 88}, {{52, 53}, 92}},
       10,
       4,
       {{p, {52, 50}}, {p, {52, 50}}, {{52, 53}, {52, 50}}}},
      {"no camera pixels", {}, {{p, 0}}, 10, 45, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineWorkspace result;
    result.matchedCloudPixels = {{1, 1}};  // emptied first
    matchLineFeatures(featureSet(c.camera), featureSet(c.cloud), c.radius, c.degrees, result);
    EXPECT_EQ(pairsOf(result), c.expected);
  }
}

TEST(LineMatching, PairsWithoutAPointGiveNoCorrespondence) {
  LineWorkspace result;
  result.matchedCloudPixels = {{1, 1}, {2, 2}, {3, 3}};
  result.matchedCameraPixels = {{11, 11}, {12, 12}, {13, 13}};
  // (2, 2) was painted by hole filling: no point behind it.
  const PixelPointMap pixelToPoint = {{{1, 1}, labelled(1)}, {{3, 3}, labelled(3)}, {{4, 4}, labelled(4)}};
  LinePixelList observed = {{9, 9}};
  MatchCloud points;
  points.push_back(labelled(9));
  buildCorrespondences(result, pixelToPoint, observed, points);
  // observed[i] and points[i] belong together, so a pair without a point has to be missing from
  // both. The entries put in beforehand are gone, and the point at (4, 4) has no pair and is not
  // used.
  EXPECT_EQ(observed, (LinePixelList{{11, 11}, {13, 13}}));
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].label, 1u);
  EXPECT_EQ(points[1].label, 3u);
  EXPECT_EQ(points.width, 2u);
  EXPECT_EQ(points.height, 1u);
}

TEST(LineMatching, ReversedCameraBrightnessRemovesAllPairs) {
  // A bright hexagon on a dark ground: six edges, each far from the opposite
  // one; at a corner the reversed neighbouring edge is 120 degrees off.
  cv::Mat image(300, 400, CV_8UC3, cv::Scalar(50, 50, 50));
  // The edges are about 110 pixels long and opposite ones about 190 apart. Reversing the
  // brightness gives each edge the gradient direction of its opposite, so that distance has to
  // stay well above the search radius of 20.
  const std::vector<cv::Point> corners = {{306, 178}, {228, 256}, {122, 227}, {93, 121}, {171, 43}, {277, 72}};
  cv::fillConvexPoly(image, corners, cv::Scalar(190, 190, 190));
  auto features = [](const cv::Mat& picture) {
    LineImage source;
    source.image = picture;
    source.lineLengthThreshold = 40;
    source.deltaRgbThreshold = 60;
    source.zoomOutFactor = 1;
    extractLineFeatures(source, source.features);
    return source.features;
  };
  const LineFeatureSet cloud = features(image);
  // Inverting turns each byte v into 255 - v, so the ground goes from 50 to 205 and the hexagon
  // from 190 to 65: the same edges with opposite gradients.
  const LineFeatureSet camera = features(~image);
  ASSERT_GT(cloud.pixels.size(), 500u);
  ASSERT_GT(camera.pixels.size(), 500u);
  LineWorkspace result;
  matchLineFeatures(features(image), cloud, 20, 4, result);
  // Each pixel finds itself at distance 0 with the same gradient, so none is left without a
  // partner.
  EXPECT_EQ(result.matchedCloudPixels.size(), cloud.pixels.size());
  // Even a limit just under a right angle refuses them: the same edge gives a cosine of -1 and a
  // neighbouring one about -0.5.
  matchLineFeatures(camera, cloud, 20, 89.9f, result);
  EXPECT_TRUE(result.matchedCloudPixels.empty());
  // Not for lack of neighbours: the reversed edges lie where the others do.
  for (const PixelNeighbours& n : radiusNeighbours(camera.pixels, cloud.pixels, 20)) ASSERT_FALSE(n.indices.empty());
}
