#pragma once
// The cloud's intensity image as the camera would see it: every grey point
// drawn on one pixel of a pure-red background with the fisheye or the
// panorama model, small holes closed by a 3 x 3 fill, and the point behind
// each drawn pixel remembered.
#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <vector>

#include "MatchRecord.h"
#include "PixelPair.h"

namespace cloudtint {

// Recreates `image` at its own size and type filled with `background`, clears
// `pixelToPoint`, then draws every point whose pixel the model accepts and
// that lies inside the image (the fisheye model takes rows and columns
// 0..2779, the panorama model drops row 2880 and column 5760). A later point
// overwrites the colour of an earlier one; the first point keeps the map
// entry. The image must be 8-bit three-channel (std::invalid_argument).
void projectCloudToImage(const cameraIntrinsics& camera, double pixelOffsetX, double pixelOffsetY, bool fisheye,
                         const MatchCloud& cloud, cv::Mat& image, const cv::Scalar& background,
                         PixelPointMap& pixelToPoint);

// `target` = `source` with background pixels off the border set, in each of
// `passes` passes, to the truncated mean of the non-background pixels of
// their 3 x 3 neighbourhood in the snapshot taken at the start of the pass.
// An empty source leaves `target` alone. 8-bit three-channel only
// (std::invalid_argument).
void fillBackgroundHoles(const cv::Mat& source, cv::Mat& target, const cv::Vec3b& background, int passes);

// Azimuth (from +y towards +x, 0..2pi) and elevation of every point, computed
// in single precision. Parallel over the points.
std::vector<Eigen::Vector2d> sphericalAngles(const MatchCloud& cloud);

// Row and column of every angle pair in the 5760 x 2880 panorama, rounded
// halves away from zero; a value that is not a number gives -2147483648.
// Parallel over the points.
PixelList panoramaPixel(const std::vector<Eigen::Vector2d>& angles);

// Row and column of a camera-frame point with the fisheye model of
// camera.lens1, minus the offsets, truncated toward zero.
PixelPair fisheyePixel(const cameraIntrinsics& camera, double pixelOffsetX, double pixelOffsetY,
                       const pcl::PointXYZRGBL& point);

}  // namespace cloudtint
