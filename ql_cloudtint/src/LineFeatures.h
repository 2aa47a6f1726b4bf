#pragma once
// Straight edges of an image as line pixels with a gradient: the segments of
// OpenCV's line segment detector that are long enough, have enough pixels on
// both sides, do not border the red background of a rendered image, and show
// enough colour contrast across them.
#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <vector>

#include "MatchRecord.h"

namespace cloudtint {

// x1, y1, x2, y2 in full-image pixels.
using LineSegment = cv::Vec4f;

// Replaces `target` by the line features of source.image under the source's
// thresholds. Throws std::invalid_argument when the image is not 8-bit
// three-channel; a zoomOutFactor that gives no valid shrunk size raises
// OpenCV's cv::Exception.
void extractLineFeatures(const LineImage& source, LineFeatureSet& target);

// The acceptance tests and attributes of extractLineFeatures on given
// segments, in their order (`target` is cleared first). The image must be
// 8-bit three-channel.
void featuresFromSegments(const LineImage& source, const std::vector<LineSegment>& segments,
                          LineFeatureSet& target);

// Segments of the image shrunk by zoomOutFactor (bilinear; sizes rounded
// halves away from zero), scaled back to full-image pixels.
std::vector<LineSegment> detectLineSegments(const LineImage& source);

// The segment's pixels (steps of at most one pixel, rounded halves away from
// zero) clipped to `rect`: outside points are skipped up to the first inside
// one, which is not emitted; the run ends at the next outside point.
LinePixelList rasteriseSegment(const LineSegment& segment, const cv::Rect& rect);

// Pixels of copies of the segment moved along its normal (-dy, dx)/len by
// +d (positive side) and -d (negative side) for d = firstOffset .. lastOffset,
// clipped to the image.
void sampleLineSides(const cv::Size& imageSize, const LineSegment& segment, int firstOffset, int lastOffset,
                     LinePixelList& positive, LinePixelList& negative);

// Mean blue, green and red over the pixels (three-channel 8-bit image); the
// list must not be empty.
Eigen::Vector3f meanColour(const cv::Mat& image, const LinePixelList& pixels);

// Mean x and mean y; the list must not be empty.
Eigen::Vector2f pixelCentroid(const LinePixelList& pixels);

}  // namespace cloudtint
