#pragma once
// Whitening of the over- or under-exposed pixels of a panorama frame's central
// region (see Insv2Mp4::haveExposureIssues).
#include <opencv2/core.hpp>

namespace cloudtint {

// Counts, over the central region of `reference`, the pixels whose channel sum
// is above 700 (over-exposed) or below 20 (under-exposed). When more than a
// tenth of the region's pixels is of one kind, the pixels of the more frequent
// kind (under-exposed on a tie) become white in the central region of
// `target`. Returns `target`; its pixels outside the region are never touched.
// Rows run in parallel; the counts are exact.
cv::Mat markExposedPixels(const cv::Mat& reference, cv::Mat& target);

}  // namespace cloudtint
