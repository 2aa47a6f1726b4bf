#pragma once
// One detection task on one panorama frame with the networks loaded by
// callTargetDeductInit.
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "ql_cloudtint_export.h"

namespace cloudtint {

// Runs task `type` on `frame` (8-bit BGR):
//   0  instance segmentation with the detector (nets[0]); only detections
//      whose class name is among `classNames` count. first: black image of the
//      frame's size with those objects white; second: a frame copy with them
//      white.
//   1  sky map with the sky segmenter (nets[1]). first: the refined sky map;
//      second: first + frame, saturated.
//   2  tree-species classification with nets[0]; the outputs stay untouched.
//   3  all 80 detection classes drawn into `frame` itself.
//   other  class names read from paths[0], then as type 2.
// Result 0 on success. -1 with "InputFrameisEmpty\n" on the debugger output
// for an empty frame; -1 with "ModelUseFailed\n" when the task fails (a
// missing network or path entry, network outputs of another layout, an error
// of the DNN or image library). Types 0 and 1 assign the outputs only after
// the whole task succeeded; a failed type 3 may leave part of its drawing.
// Never throws.
QL_CLOUDTINT_EXPORT int callYOLOInference(cv::Mat& frame, cv::Mat& first, cv::Mat& second,
                                          std::vector<std::string> classNames, int type,
                                          std::vector<std::string>& paths, std::vector<cv::dnn::Net>& nets);

}  // namespace cloudtint
