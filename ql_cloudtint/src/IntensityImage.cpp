#include "IntensityImage.h"

#include "FrameSizes.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "FramePointProjection.h"

namespace cloudtint {
namespace {

// Shortened values of pi/2, pi, 3 pi/2 and 2 pi, as the camera's panoramas use.
constexpr float kHalfPi = 1.5707963f;
constexpr float kPi = 3.1415926f;
constexpr float kThreeHalfPi = 4.7123889f;
constexpr float kTwoPi = 6.2831852f;
constexpr double kHalfPiRow = 1.5707963;              // elevation of row 0
constexpr double kPanoramaStep = 6.2831852 / 5760.0;  // radians per pixel

void requireBgrImage(const cv::Mat& image, const char* what) {
  if (image.type() != CV_8UC3)
    throw std::invalid_argument(std::string(what) + " needs an 8-bit three-channel image, not " +
                                cv::typeToString(image.type()));
}

// A new 8-bit three-channel image of one colour. OpenCV's scalar fill of
// three-channel images is slow on panorama-sized images; one row copied
// down is several times faster.
cv::Mat filledBgrImage(int rows, int cols, const cv::Scalar& colour) {
  cv::Mat image(rows, cols, CV_8UC3);
  if (image.empty()) return image;
  const cv::Vec3b pixel(cv::saturate_cast<uchar>(colour[0]), cv::saturate_cast<uchar>(colour[1]),
                        cv::saturate_cast<uchar>(colour[2]));
  std::fill(image.ptr<cv::Vec3b>(0), image.ptr<cv::Vec3b>(0) + cols, pixel);
  for (int r = 1; r < rows; ++r) std::memcpy(image.ptr(r), image.ptr(0), static_cast<std::size_t>(cols) * 3);
  return image;
}

PixelList modelPixels(const cameraIntrinsics& camera, double pixelOffsetX, double pixelOffsetY, bool fisheye,
                      const MatchCloud& cloud) {
  if (!fisheye) return panoramaPixel(sphericalAngles(cloud));
  PixelList pixels(cloud.size());
  const auto count = static_cast<std::int64_t>(cloud.size());
#pragma omp parallel for schedule(static)
  for (std::int64_t i = 0; i < count; ++i)
    pixels[static_cast<std::size_t>(i)] =
        fisheyePixel(camera, pixelOffsetX, pixelOffsetY, cloud[static_cast<std::size_t>(i)]);
  return pixels;
}

bool acceptedByModel(const PixelPair& p, bool fisheye) {
  if (fisheye) return p.row >= 0 && p.row < kFisheyeSide && p.col >= 0 && p.col < kFisheyeSide;
  return p.row != kPanoramaRows && p.col != kPanoramaCols;
}

}  // namespace

std::vector<Eigen::Vector2d> sphericalAngles(const MatchCloud& cloud) {
  std::vector<Eigen::Vector2d> angles(cloud.size());
  const auto count = static_cast<std::int64_t>(cloud.size());
#pragma omp parallel for schedule(static)
  for (std::int64_t i = 0; i < count; ++i) {
    const pcl::PointXYZRGBL& p = cloud[static_cast<std::size_t>(i)];
    const float t = std::atan(p.x / p.y);
    float azimuth = t;  // also the not-a-number case
    if (p.y > 0.0f)
      azimuth = p.x >= 0.0f ? t : t + kTwoPi;
    else if (p.y < 0.0f)
      azimuth = t + kPi;
    else if (p.y == 0.0f)
      azimuth = p.x >= 0.0f ? kHalfPi : kThreeHalfPi;
    const float elevation = std::atan(p.z / std::sqrt(p.x * p.x + p.y * p.y));
    angles[static_cast<std::size_t>(i)] = Eigen::Vector2d(azimuth, elevation);
  }
  return angles;
}

PixelList panoramaPixel(const std::vector<Eigen::Vector2d>& angles) {
  PixelList pixels(angles.size());
  const auto count = static_cast<std::int64_t>(angles.size());
#pragma omp parallel for schedule(static)
  for (std::int64_t i = 0; i < count; ++i) {
    const Eigen::Vector2d& a = angles[static_cast<std::size_t>(i)];
    pixels[static_cast<std::size_t>(i)] =
        PixelPair{roundToPixel((kHalfPiRow - a.y()) / kPanoramaStep),
                  roundToPixel(a.x() / kPanoramaStep)};
  }
  return pixels;
}

PixelPair fisheyePixel(const cameraIntrinsics& camera, double pixelOffsetX, double pixelOffsetY,
                       const pcl::PointXYZRGBL& point) {
  const Eigen::Vector2d halfImage = fisheyeHalfImagePoint(camera.lens1, Eigen::Vector3d(point.x, point.y, point.z));
  return PixelPair{truncateToPixel(halfImage.y() - pixelOffsetY), truncateToPixel(halfImage.x() - pixelOffsetX)};
}

void projectCloudToImage(const cameraIntrinsics& camera, double pixelOffsetX, double pixelOffsetY, bool fisheye,
                         const MatchCloud& cloud, cv::Mat& image, const cv::Scalar& background,
                         PixelPointMap& pixelToPoint) {
  requireBgrImage(image, "the cloud's intensity image");
  const PixelList pixels = modelPixels(camera, pixelOffsetX, pixelOffsetY, fisheye, cloud);
  image = filledBgrImage(image.rows, image.cols, background);
  pixelToPoint.clear();
  // The first point on each pixel, gathered with a mask of taken pixels and
  // put into the map in key order: appending at the end is cheap, while
  // inserting millions of pixels in point order walks the tree every time.
  cv::Mat taken = cv::Mat::zeros(image.rows, image.cols, CV_8U);
  std::vector<std::pair<LinePixel, std::size_t>> firstPoints;
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    const PixelPair& p = pixels[i];
    // Bounds of the image as well as of the model: a smaller image than the
    // model needs loses the points beyond it instead of being overrun.
    if (!acceptedByModel(p, fisheye) || p.row < 0 || p.row >= image.rows || p.col < 0 || p.col >= image.cols)
      continue;
    const pcl::PointXYZRGBL& point = cloud[i];
    image.at<cv::Vec3b>(p.row, p.col) = cv::Vec3b(point.b, point.g, point.r);
    uchar& seen = taken.at<uchar>(p.row, p.col);
    if (seen) continue;
    seen = 1;
    firstPoints.emplace_back(LinePixel{p.col, p.row}, i);
  }
  std::sort(firstPoints.begin(), firstPoints.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [pixel, index] : firstPoints) pixelToPoint.emplace_hint(pixelToPoint.end(), pixel, cloud[index]);
}

void fillBackgroundHoles(const cv::Mat& source, cv::Mat& target, const cv::Vec3b& background, int passes) {
  if (source.empty()) return;
  requireBgrImage(source, "hole filling");
  target = source.clone();
  const int rows = target.rows, cols = target.cols;
  if (passes <= 0 || rows < 3 || cols < 3) return;
  // A pass changes only background pixels next to a coloured one, and the
  // images are mostly background far from any point: instead of copying and
  // scanning the whole image in every pass, each pass works through a list
  // of the pixels it may change. The first list comes from one 3 x 3
  // dilation; a pass's changes are written after all of its pixels are
  // computed (so each sees its neighbours as they were before the pass), and
  // the next list holds the background neighbours of the pixels it coloured.
  const cv::Scalar backgroundValue(background[0], background[1], background[2]);
  cv::Mat hole, nearColour;
  cv::inRange(target, backgroundValue, backgroundValue, hole);
  cv::dilate(~hole, nearColour, cv::Mat());
  std::vector<cv::Point> candidates;
  for (int r = 1; r < rows - 1; ++r) {
    const uchar* holeRow = hole.ptr<uchar>(r);
    const uchar* nearRow = nearColour.ptr<uchar>(r);
    for (int c = 1; c < cols - 1; ++c)
      if (holeRow[c] && nearRow[c]) candidates.emplace_back(c, r);
  }
  cv::Mat listed = cv::Mat::zeros(rows, cols, CV_8U);  // pixels on the next pass's list
  std::vector<cv::Vec3b> values;
  std::vector<cv::Point> next;
  for (int pass = 0; pass < passes && !candidates.empty(); ++pass) {
    values.resize(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const cv::Point& p = candidates[i];
      int sum[3] = {0, 0, 0};
      int count = 0;
      for (int r = p.y - 1; r <= p.y + 1; ++r) {
        const cv::Vec3b* row = target.ptr<cv::Vec3b>(r);
        for (int k = p.x - 1; k <= p.x + 1; ++k) {
          if (row[k] == background) continue;
          for (int ch = 0; ch < 3; ++ch) sum[ch] += row[k][ch];
          ++count;
        }
      }
      for (int ch = 0; ch < 3; ++ch)
        values[i][ch] = static_cast<uchar>(static_cast<float>(sum[ch]) / static_cast<float>(count));
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const cv::Point& p = candidates[i];
      target.at<cv::Vec3b>(p) = values[i];
      if (values[i] != background) hole.at<uchar>(p) = 0;
    }
    if (pass + 1 == passes) break;
    next.clear();
    const auto list = [&](int r, int c) {
      uchar& on = listed.at<uchar>(r, c);
      if (on) return;
      on = 1;
      next.emplace_back(c, r);
    };
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const cv::Point& p = candidates[i];
      // A pixel filled with the background colour is left off: its mean
      // changes only when a neighbour is coloured, and that lists it.
      if (values[i] == background) continue;
      for (int r = std::max(1, p.y - 1); r <= std::min(rows - 2, p.y + 1); ++r)
        for (int c = std::max(1, p.x - 1); c <= std::min(cols - 2, p.x + 1); ++c)
          if (hole.at<uchar>(r, c)) list(r, c);
    }
    for (const cv::Point& p : next) listed.at<uchar>(p) = 0;
    candidates.swap(next);
  }
}

void PtsIntensityandImageMatchParam::renderIntensityImage() {
  // Only the size counts here: the projection replaces the image with one
  // filled with the background, so this one is left unfilled.
  renderImage = cv::Mat(cameraImage.rows, cameraImage.cols, CV_8UC3);
  cloudCorrected = cloudInCamera;
  const Eigen::Matrix3d rotation = correction.topLeftCorner<3, 3>();
  const Eigen::Vector3d translation = correction.topRightCorner<3, 1>();
  for (pcl::PointXYZRGBL& p : cloudCorrected.points) {
    const Eigen::Vector3d moved = rotation * Eigen::Vector3d(p.x, p.y, p.z) + translation;
    p.x = static_cast<float>(moved.x());
    p.y = static_cast<float>(moved.y());
    p.z = static_cast<float>(moved.z());
  }
  projectCloudToImage(camera, pixelOffsetX, pixelOffsetY, useFishEye, cloudCorrected, renderImage,
                      backgroundColour, pixelToPoint);
  fillBackgroundHoles(renderImage, intensityImage, backgroundBgr, 4);
}

}  // namespace cloudtint
