// Times one dynamic extrinsic match (seconds per match) on 0.1, 1 and 5
// million grey points against a 5760 x 2880 panorama, then the time of each
// stage of the match summed over its ten iterations (ms): render, blur, cloud
// line features, matching, correspondences, refinement.
//   dynamic_match_bench
#include <opencv2/imgproc.hpp>

#include <Eigen/Geometry>

#include <cstdio>
#include <vector>

#include "ColouringBenchFrame.h"
#include "DynamicMatch.h"
#include "ExtrinsicRefinement.h"
#include "GreyStripeScene.h"
#include "LineFeatures.h"
#include "LineMatching.h"
#include "MatchRecord.h"
#include "ql_cloudtint/dynamicMatchEntrance.h"

namespace {

using colouring_bench::Clock;
using colouring_bench::millisecondsSince;

// The stage-by-stage replay in main repeats some of these numbers by hand, so a change here must
// be made there too, or the stage times describe another set-up than the timed match.
const char* const kConfig = R"(Image: {use_fish_eye: 0}
DynamicMatch: {zoom_out_factor: 4, img_delta_rgb_threshold: 20, img_line_length_threshold: 40,
  pts_delta_rgb_threshold: 15, pts_line_length_threshold: 30, angle_delta_threshold_f: 10, radius_search_f: 40,
  angle_delta_threshold_s: 8, radius_search_s: 20, angle_delta_threshold_t: 6, radius_search_t: 10})";

// Takes the cloud by value and turns that copy about the Z axis, so the argument the caller passes
// keeps its pose. The yaw is in radians: 0.01 moves a point 10 units from the axis by about 0.1.
cloudtint::MatchCloud turned(cloudtint::MatchCloud cloud, double yaw) {
  const Eigen::Matrix3f r = Eigen::AngleAxisf(static_cast<float>(yaw), Eigen::Vector3f::UnitZ()).toRotationMatrix();
  for (auto& p : cloud.points) p.getVector3fMap() = r * p.getVector3fMap();
  return cloud;
}

}  // namespace

int main() {
  const YAML::Node config = YAML::Load(kConfig);
  // The camera's view: the densest cloud rendered as it stands.
  cloudtint::PtsIntensityandImageMatchParam camera;
  camera.cameraImage = colouring_bench::panorama();
  camera.cloudInCamera = colouring_bench::stripedGreyCloud(5000000);
  camera.renderIntensityImage();
  // The clone owns its pixels, so the picture no longer depends on the buffer inside camera.
  const cv::Mat cameraImage = camera.intensityImage.clone();

  std::printf("%10s %8s %8s %8s %8s %8s %8s %8s %9s\n", "points", "s/match", "render", "blur", "features", "match",
              "corresp", "refine", "yaw");
  for (const std::size_t count : {std::size_t(100000), std::size_t(1000000), std::size_t(5000000)}) {
    // The camera picture shows the unturned scene, so this 0.01 rad is the misalignment the match
    // has to find; the yaw column can be held against it.
    const cloudtint::MatchCloud cloud = turned(colouring_bench::stripedGreyCloud(count), 0.01);
    cloudtint::PtsIntensityandImageMatchParam param;
    param.config = config;
    std::vector<std::vector<double>> result;
    double quality = 0.0;
    Clock::time_point start = Clock::now();
    cloudtint::dynamicMatchEntrance().pointCloudImageMatch(param, cloud, cameraImage, result, quality);
    const double seconds = millisecondsSince(start) / 1000.0;

    // The same iterations stage by stage.
    param.cameraImage = cameraImage;
    // The replay works on its own copy, because the equalisation changes the intensities in place.
    param.inputCloud = cloud;
    cloudtint::equaliseIntensity(param.inputCloud);
    for (cloudtint::LineImage* side : {&param.cameraSide, &param.cloudSide}) {
      // Same values as kConfig: the img_ thresholds 20 and 40 for the camera side, the pts_
      // thresholds 15 and 30 for the cloud side.
      side->zoomOutFactor = 4;
      side->deltaRgbThreshold = side == &param.cameraSide ? 20 : 15;
      side->lineLengthThreshold = side == &param.cameraSide ? 40 : 30;
    }
    // The replay keeps the _s pair, radius 20 and angle 8, for all ten iterations.
    param.searchRadius = 20;
    param.angleThreshold = 8;
    // Runs outside the stage clocks, so its cost appears in none of the six columns. The loop
    // extracts cloud features only; the camera's must exist before it starts.
    param.prepareMatch();
    double stage[6] = {};
    for (param.iterationIndex = 0; param.iterationIndex < 10; ++param.iterationIndex) {
      start = Clock::now();
      param.renderIntensityImage();
      stage[0] += millisecondsSince(start);
      start = Clock::now();
      // Writes to the cloud side's image, which the feature extraction reads next, and leaves the
      // render itself unblurred.
      cv::blur(param.intensityImage, param.cloudSide.image, cv::Size(9, 9));
      stage[1] += millisecondsSince(start);
      start = Clock::now();
      cloudtint::extractLineFeatures(param.cloudSide, param.cloudSide.features);
      stage[2] += millisecondsSince(start);
      start = Clock::now();
      cloudtint::matchLineFeatures(param.cameraSide.features, param.cloudSide.features, param.searchRadius,
                                   param.angleThreshold, param.matchResult);
      stage[3] += millisecondsSince(start);
      start = Clock::now();
      cloudtint::buildCorrespondences(param.matchResult, param.pixelToPoint, param.observedPixels,
                                      param.matchedPoints);
      stage[4] += millisecondsSince(start);
      start = Clock::now();
      cloudtint::refineExtrinsics(param.matchedPoints, param.observedPixels, param.incrementTranslation,
                                  param.incrementAngles, false, param.camera, 0.0, 0.0, param.iterationIndex,
                                  param.qualityFigure);
      stage[5] += millisecondsSince(start);
      // The new increment goes on the left, so it acts after the earlier ones: two passes from C
      // give I2 * I1 * C.
      param.correction = cloudtint::isometryFromXyzYpr(param.incrementAngles, param.incrementTranslation) *
                         param.correction;
    }
    // The yaw comes from the full match, not from the replay; at() throws if that match returned
    // no rows.
    std::printf("%10zu %8.2f %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %9.5f\n", count, seconds, stage[0], stage[1],
                stage[2], stage[3], stage[4], stage[5], result.at(0).at(0));
  }
  return 0;
}
