#pragma once
// Brightness of panorama frames (8-bit, three channels, blue-green-red) and
// their brightening by a power law chosen from the frame's central region.
#include <opencv2/core.hpp>

namespace cloudtint {

// The fixed central rectangle of a panorama frame, whatever the frame's size:
// columns 1440..4319, rows 0..2339.
inline const cv::Rect kCentralRegion(1440, 0, 2880, 2340);
inline constexpr double kCentralRegionPixels = 2880.0 * 2340.0;  // 6 739 200

// Mean over all pixels of the Y channel of OpenCV's BGR-to-YUV conversion
// (BT.601 weights, 8-bit values), 0..255. Accepts a view.
double meanLuma(const cv::Mat& image);

// Raises every channel value v to v^g (32-bit floats), min-max normalises the
// values of all channels together to 0..255 (all equal: 0) and stores them
// back as 8 bits, rounded.
void applyPowerLaw(cv::Mat& frame, double g);

// Brightens the frame in place from the mean luma of its central region: a
// dark region hands the frame to darkGammaCorrect; otherwise the 3 x 3 blocks
// of the region vote for a brightness bin whose exponent is applied to the
// whole frame. Throws OpenCV's error for a frame smaller than 4320 x 2340.
void adaptiveGammaCorrect(cv::Mat& frame);

// Brightens a dark frame in place with the exponent m / (m + k) from its whole
// mean luma m; frames with m <= 4 or m > 90 stay as they are.
void darkGammaCorrect(cv::Mat& frame);

}  // namespace cloudtint
