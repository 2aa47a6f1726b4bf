#pragma once
// The record of one image-to-cloud line match and the line features it holds:
// the camera image and the cloud's rendered intensity image each carry a set
// of line pixels with a gradient per pixel, and the match pairs them.
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <yaml-cpp/yaml.h>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ql_cloudtint/cameraIntrinsics.h"

namespace cloudtint {

// A pixel of a line feature: x = column, y = row. Ordered by x, then y.
struct LinePixel {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const LinePixel& o) const { return x == o.x && y == o.y; }
  bool operator<(const LinePixel& o) const { return x < o.x || (x == o.x && y < o.y); }
};

using LinePixelList = std::vector<LinePixel>;
using MatchCloud = pcl::PointCloud<pcl::PointXYZRGBL>;
// Which cloud point (a copy of the whole point) was drawn on a pixel.
using PixelPointMap = std::map<LinePixel, pcl::PointXYZRGBL>;

// Attributes of one line pixel; the match reuses the record for its pairs.
struct LineWorkspace {
  LinePixelList matchedCameraPixels;  // element i pairs with element i of matchedCloudPixels
  LinePixelList matchedCloudPixels;
  LinePixel pixel;
  float contrast = 0.0f;  // colour distance between the two sides of the segment
  // The segment's normal towards its brighter side, length 0.2 x contrast;
  // the third value is 0.
  Eigen::Vector3f gradient = Eigen::Vector3f::Zero();
};

// The line features of one image.
struct LineFeatureSet {
  // Pixels of all accepted segments in detection order, each segment from its
  // first endpoint to its second; a pixel on two segments occurs twice.
  LinePixelList pixels;
  // Attributes of every pixel of `pixels`, set by the first segment through it.
  std::map<LinePixel, LineWorkspace> attributesByPixel;
};

// One image of the match with the thresholds of its segments.
struct LineImage {
  cv::Mat image;                     // 8-bit, blue-green-red
  float lineLengthThreshold = 0.0f;  // shortest accepted segment, pixels
  float deltaRgbThreshold = 0.0f;    // least colour contrast across a segment
  float zoomOutFactor = 0.0f;        // the image is shrunk by this for detection
  LineFeatureSet features;
};

// One match of a frame's cloud against its camera image. The caller fills
// useFishEye, the offsets, camera, label and config; the rest is working
// state. Copies are member-wise: images share their pixels, clouds, lists and
// maps are copied, and the YAML node refers to the same tree.
struct PtsIntensityandImageMatchParam {
  PtsIntensityandImageMatchParam();

  bool useFishEye = false;    // fisheye lens image, else 5760 x 2880 panorama
  double pixelOffsetX = 0.0;  // subtracted from the fisheye column and row
  double pixelOffsetY = 0.0;
  cameraIntrinsics camera;  // the fisheye model reads lens1
  // Trimmed mean reprojection distance of the last iteration, pixels. Starts
  // at 0 so that a copy never reads an unset value.
  double qualityFigure = 0.0;
  LineImage cameraSide;                       // the camera image and its line features
  LineImage cloudSide;                        // the blurred intensity image and its line features
  MatchCloud inputCloud;                      // the caller's cloud after equalisation
  MatchCloud cloudInCamera;                   // inputCloud moved by the initial extrinsics
  MatchCloud cloudCorrected;                  // cloudInCamera moved by correction (last render)
  cv::Mat cameraImage;                        // shares the caller's pixels
  cv::Mat renderImage;                        // the rendered intensity image before hole filling
  cv::Mat intensityImage;                     // ... and after
  cv::Scalar backgroundColour{0, 0, 255, 0};  // pure red: no point drawn here
  cv::Vec3b backgroundBgr{0, 0, 255};
  float searchRadius = 20.0f;                               // pixels
  float angleThreshold = 4.0f;                              // degrees
  Eigen::Vector3d initialAngles = Eigen::Vector3d::Zero();  // yaw, pitch, roll
  Eigen::Vector3d initialTranslation = Eigen::Vector3d::Zero();
  LineWorkspace matchResult;  // the pixel pairs of the current iteration
  std::string label;          // the caller's label; not read here
  std::int32_t iterationIndex = 0;
  Eigen::Vector3d incrementAngles = Eigen::Vector3d::Zero();
  Eigen::Vector3d incrementTranslation = Eigen::Vector3d::Zero();
  Eigen::Vector3d correctionYawPitchRoll = Eigen::Vector3d::Zero();
  Eigen::Vector3d correctionTranslation = Eigen::Vector3d::Zero();
  Eigen::Matrix4d correction = Eigen::Matrix4d::Identity();
  PixelPointMap pixelToPoint;    // the point drawn on each pixel of the last render
  LinePixelList observedPixels;  // camera pixels of the current correspondences
  MatchCloud matchedPoints;      // their cloud points
  YAML::Node config;             // the colouring configuration

  // Draws the cloud's grey intensity under `correction` into renderImage (the
  // size of cameraImage, red where no point fell), fills small holes into
  // intensityImage and rebuilds cloudCorrected and pixelToPoint.
  void renderIntensityImage();

  // Extracts the camera image's line features once (into cameraSide) and
  // moves inputCloud by the initial extrinsics into cloudInCamera.
  void prepareMatch();
  // One iteration: render, blur, cloud line features, the stage settings of
  // iterations 4 and 7, match, correspondences, refinement, and the increment
  // composed onto correction (with its Euler angles and translation).
  void runMatchIteration();
};

}  // namespace cloudtint
