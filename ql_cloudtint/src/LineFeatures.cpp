/*
 * Turns a colour image into line pixels that carry a gradient. extractLineFeatures checks the
 * image, detectLineSegments finds segments on a shrunken grey copy and scales them back, and
 * featuresFromSegments tests each one and stores its pixels. A segment's own pixels and the strips
 * beside it both come from rasteriseSegment, which clips them, so the colour lookups stay inside
 * the image. The caller's target holds the whole result.
 */
#include "LineFeatures.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "FramePointProjection.h"

namespace cloudtint {
namespace {

// A side whose mean colour lies this close to the red background borders
// the empty part of a rendered image.
constexpr float kBackgroundDistance = 60.0f;
// Counted over both offsets of a side together: a segment three steps long and well inside the
// image gives 6 pixels per side and passes, one of two steps gives 4 and is dropped.
constexpr std::size_t kMinSidePixels = 5;
const Eigen::Vector3f kRedBgr(0.0f, 0.0f, 255.0f);

// An empty matrix still reports a type, so it is named separately to keep the error message
// meaningful.
std::string typeName(const cv::Mat& image) {
  return image.empty() ? std::string("an empty image") : cv::typeToString(image.type());
}

}  // namespace

std::vector<LineSegment> detectLineSegments(const LineImage& source) {
  const float zoom = source.zoomOutFactor;
  const cv::Size shrunk(roundToPixel(static_cast<float>(source.image.cols) / zoom),
                        roundToPixel(static_cast<float>(source.image.rows) / zoom));
  cv::Mat small, grey;
  // A zoom factor of 0 or less, or one that shrinks a side below half a
  // pixel, gives a size of 0 or less: with zero scale factors OpenCV raises
  // its error.
  cv::resize(source.image, small, shrunk, 0.0, 0.0, cv::INTER_LINEAR);
  cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
  const cv::Ptr<cv::LineSegmentDetector> detector =
      cv::createLineSegmentDetector(cv::LSD_REFINE_ADV, 0.8, 0.6, 2.0, 22.5, 0.0, 0.7, 1024);
  std::vector<LineSegment> segments;
  detector->detect(grey, segments);
  // Scales by the zoom itself, not by the ratio of the rounded sizes, so endpoints need not fit
  // the frame exactly; rasteriseSegment clips them. At zoom 2, (10, 20, 30, 20) becomes (20, 40,
  // 60, 40).
  for (LineSegment& s : segments) s *= zoom;
  return segments;
}

// Takes n equal steps, n being the longer extent rounded up. From (0, 0) to (4, 2), n is 4 and the
// steps are 1 and 0.5; the points round to (0, 0), (1, 1), (2, 1), (3, 2), (4, 2), and with all of
// them inside, the last four are returned.
LinePixelList rasteriseSegment(const LineSegment& segment, const cv::Rect& rect) {
  LinePixelList pixels;
  const float dx = segment[2] - segment[0];
  const float dy = segment[3] - segment[1];
  const float n = std::ceil(std::max(std::abs(dx), std::abs(dy)));
  // A single point gives nothing: its only inside point would be the first.
  if (!(n > 0.0f && n < 2147483648.0f)) return pixels;
  const auto steps = static_cast<std::int64_t>(n);
  const float stepX = dx / n, stepY = dy / n;
  bool inside = false;
  for (std::int64_t k = 0; k <= steps; ++k) {
    const cv::Point p(roundToPixel(stepX * static_cast<float>(k) + segment[0]),
                      roundToPixel(stepY * static_cast<float>(k) + segment[1]));
    if (rect.contains(p)) {
      if (inside) pixels.push_back(LinePixel{p.x, p.y});
      inside = true;
    } else if (inside) {
      // The rectangle is convex, so a straight line that has left it cannot enter it again.
      break;
    }
  }
  return pixels;
}

// The segment needs a length above zero, since the normal is divided by it. For a segment running
// right along a row, the positive side lies at larger y: offset 2 moves it by (0, 2). Pixels are
// appended, so the lists are not cleared here.
void sampleLineSides(const cv::Size& imageSize, const LineSegment& segment, int firstOffset, int lastOffset,
                     LinePixelList& positive, LinePixelList& negative) {
  const float dx = segment[2] - segment[0];
  const float dy = segment[3] - segment[1];
  const float len = std::sqrt(dx * dx + dy * dy);
  const cv::Rect image(0, 0, imageSize.width, imageSize.height);
  for (int d = firstOffset; d <= lastOffset; ++d) {
    const float ox = static_cast<float>(d) * -dy / len;
    const float oy = static_cast<float>(d) * dx / len;
    const LinePixelList plus = rasteriseSegment(segment + LineSegment(ox, oy, ox, oy), image);
    const LinePixelList minus = rasteriseSegment(segment - LineSegment(ox, oy, ox, oy), image);
    positive.insert(positive.end(), plus.begin(), plus.end());
    negative.insert(negative.end(), minus.begin(), minus.end());
  }
}

Eigen::Vector3f meanColour(const cv::Mat& image, const LinePixelList& pixels) {
  Eigen::Vector3f sum = Eigen::Vector3f::Zero();
  for (const LinePixel& p : pixels) {
    // Row comes first in at(), hence y before x.
    const cv::Vec3b& c = image.at<cv::Vec3b>(p.y, p.x);
    sum += Eigen::Vector3f(c[0], c[1], c[2]);
  }
  return sum / static_cast<float>(pixels.size());
}

Eigen::Vector2f pixelCentroid(const LinePixelList& pixels) {
  Eigen::Vector2f sum = Eigen::Vector2f::Zero();
  for (const LinePixel& p : pixels) sum += Eigen::Vector2f(static_cast<float>(p.x), static_cast<float>(p.y));
  return sum / static_cast<float>(pixels.size());
}

void featuresFromSegments(const LineImage& source, const std::vector<LineSegment>& segments,
                          LineFeatureSet& target) {
  target.pixels.clear();
  target.attributesByPixel.clear();
  const cv::Mat& image = source.image;
  const cv::Rect frame(0, 0, image.cols, image.rows);
  for (const LineSegment& s : segments) {
    const int x1 = static_cast<int>(s[0]), y1 = static_cast<int>(s[1]);
    const int x2 = static_cast<int>(s[2]), y2 = static_cast<int>(s[3]);
    // Measured between endpoints truncated to whole pixels, while the rasterising uses the exact
    // ones: x from 0.9 to 10.1 counts as 10, not 9.2. A length equal to the threshold is accepted.
    const float length = std::sqrt(static_cast<float>((y1 - y2) * (y1 - y2) + (x1 - x2) * (x1 - x2)));
    if (length < source.lineLengthThreshold) continue;
    const LinePixelList own = rasteriseSegment(s, frame);
    LinePixelList plus, minus;
    sampleLineSides(image.size(), s, 2, 3, plus, minus);
    // Also keeps empty lists away from the means below, which divide by the list size.
    if (plus.size() < kMinSidePixels || minus.size() < kMinSidePixels) continue;
    const Eigen::Vector3f mPlus = meanColour(image, plus);
    const Eigen::Vector3f mMinus = meanColour(image, minus);
    // One side near red is enough to reject the segment. A mean of (30, 30, 230) lies about 49
    // from pure red and counts as background.
    if ((mPlus - kRedBgr).norm() < kBackgroundDistance || (mMinus - kRedBgr).norm() < kBackgroundDistance)
      continue;
    const float contrast = (mPlus - mMinus).norm();
    if (contrast < source.deltaRgbThreshold) continue;
    // From the darker side towards the brighter one.
    Eigen::Vector2f brighter = pixelCentroid(plus) - pixelCentroid(minus);
    // A negative sum over the three channel differences means the positive side is the darker one.
    if ((mPlus - mMinus).sum() < 0.0f) brighter = -brighter;
    const float dx = s[2] - s[0], dy = s[3] - s[1];
    const float len = std::sqrt(dx * dx + dy * dy);
    Eigen::Vector3f gradient(contrast * (-dy / len * 20.0f) / 100.0f, contrast * (dx / len * 20.0f) / 100.0f,
                             0.0f);
    // The formula fixes only the axis and the length; the sign is settled here, so that two images
    // agree only if bright and dark lie on the same sides.
    if (gradient.head<2>().dot(brighter) < 0.0f) gradient = -gradient;
    for (const LinePixel& p : own) {
      target.pixels.push_back(p);
      // Tested before operator[] below, which would insert an entry. The pixel list keeps
      // duplicates, but the first segment's attributes stay.
      if (target.attributesByPixel.count(p)) continue;
      LineWorkspace& attributes = target.attributesByPixel[p];
      attributes.pixel = p;
      attributes.contrast = contrast;
      attributes.gradient = gradient;
    }
  }
}

void extractLineFeatures(const LineImage& source, LineFeatureSet& target) {
  if (source.image.type() != CV_8UC3 || source.image.empty())
    throw std::invalid_argument("line features need an 8-bit three-channel image, not " + typeName(source.image));
  featuresFromSegments(source, detectLineSegments(source), target);
}

}  // namespace cloudtint
