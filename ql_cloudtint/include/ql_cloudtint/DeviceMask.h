#pragma once
// The region of a panorama frame that the scanner device covers.
#include <opencv2/core.hpp>
#include <string>

#include "ql_cloudtint_export.h"

namespace cloudtint {

// A black 5760 x 2880 8-bit BGR image with the device outline filled white.
// fromFile: the outline is the first shape of the JSON outline file at `path`
// (UTF-8) and `type` is not looked at; a file that cannot be read, or lists no
// points, gives the black image unfilled. Otherwise the built-in outline of
// device type 0 to 3; any other type gives an empty (0 x 0) image. A file
// whose points are not numbers gives an empty image, with the reason on the
// debugger output. Never throws.
QL_CLOUDTINT_EXPORT cv::Mat deviceMask(int type, bool fromFile, std::string path);

}  // namespace cloudtint
