#pragma once
// The steps of loading the detection networks, for callTargetDeductInit and
// its tests.
#include <QString>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

namespace cloudtint {

// Reads the ONNX network at `path` (UTF-8) and sets its back end and target:
// CUDA with useCuda (OpenCV falls back to the CPU when it lacks CUDA), else
// OpenCV's own on the CPU. A file that cannot be read or parsed raises
// cv::Exception.
cv::dnn::Net loadDetectionNet(const std::string& path, bool useCuda);

// Removes the two model copies from the project's decode folder; other files
// there (the folder is shared with other users) stay. Never throws.
void clearDecodeFolder();

// callTargetDeductInit with the model files taken from `shareFolder` + "//modelfile".
int callTargetDeductInitFrom(const QString& shareFolder, std::vector<std::string>& paths,
                             std::vector<cv::dnn::Net>& nets, bool useCuda);

}  // namespace cloudtint
