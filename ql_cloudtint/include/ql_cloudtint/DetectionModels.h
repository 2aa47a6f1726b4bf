#pragma once
// The two detection networks of the colouring: entry 0 the object detector,
// entry 1 the sky segmenter.
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "ql_cloudtint_export.h"

namespace cloudtint {

// Copies the model files "InitCategory.qlxdata" and "roi.qlxdata" from the
// "modelfile" folder of the programs' share folder into the project's decode
// folder, loads them (CUDA back end and target with useCuda, else OpenCV's own
// on the CPU), removes the two copies again and appends the networks to
// `nets` (detector, then sky segmenter) and the three class-name paths to
// `paths`. 1 when both networks are loaded. 0, with "ModelloadFailed\n" on the
// debugger output, when a load fails (a network loaded before stays in the
// list) or when there is no decode folder (the paths are still appended, from
// the empty folder; nothing is copied or deleted). A copy replaces a file
// left under its name; a copy that fails removes such a file, so a stale
// model is never loaded. Never throws.
QL_CLOUDTINT_EXPORT int callTargetDeductInit(std::vector<std::string>& paths, std::vector<cv::dnn::Net>& nets,
                                             bool useCuda);

}  // namespace cloudtint
