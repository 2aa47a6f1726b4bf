#pragma once
// The masked panorama frame the colouring takes its colours from: persons
// and ties, outdoors the sky, and the device's own region painted white.
#include <array>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

namespace cloudtint {

// Size of the stitched panorama frames the device outlines are drawn for.
inline const cv::Size kPanoramaSize(5760, 2880);

// The built-in device outlines (panorama pixels, closed), device types 0 to 3.
extern const std::array<std::vector<cv::Point>, 4> deviceOutlines;

// The points of the first shape of a JSON outline file ({"shapes": [{"points":
// [[x, y], ...]}, ...]}) as an n x 2 matrix of 32-bit integers, fractions
// truncated towards zero. A file that cannot be opened or parsed, or lacks
// the shape or its points, gives 0 points. A point that is not a pair of
// numbers raises std::runtime_error naming the file.
cv::Mat readMaskOutline(const std::string& path);

// Pixels whose three channels add up to less than 500 set to 0: of a grey sky
// map the values 167 to 255 stay.
void clearDimSky(cv::Mat& sky);

// The person pass (persons and ties white) plus the device region.
cv::Mat maskPersons(const cv::Mat& frame, int deviceType, std::vector<std::string>& paths,
                    std::vector<cv::dnn::Net>& nets);
// The person pass plus the bright part of the sky map plus the device region.
cv::Mat maskPersonsAndSky(const cv::Mat& frame, int deviceType, std::vector<std::string>& paths,
                          std::vector<cv::dnn::Net>& nets);

// maskPersons for indoor frames (personsOnly), else maskPersonsAndSky; each
// sum saturates per channel. The two integers are not used (the colouring
// passes the frame's index and 0). A frame other than 5760 x 2880 or a
// device type outside 0 to 3 raises std::invalid_argument; a failed detection
// pass raises std::runtime_error naming the pass. The frame is not changed.
cv::Mat makeFrameMask(cv::Mat frame, int frameIndex, int unused, int deviceType, std::vector<std::string>& paths,
                      std::vector<cv::dnn::Net>& nets, bool personsOnly);

}  // namespace cloudtint
