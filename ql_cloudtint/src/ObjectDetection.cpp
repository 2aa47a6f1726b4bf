/*
 * Runs one vision task on a frame, picked by `type`, and reports 0 for success or -1 for an empty
 * frame or any exception thrown on the way. Types 0 and 1 hand two images back through `first` and
 * `second`; the other types leave both untouched.
 */
#include "ql_cloudtint/ObjectDetection.h"

#include <stdexcept>

#include "SkyMap.h"
#include "TargetDetector.h"
#include "platform_win/DebugOutput.h"

namespace cloudtint {

int callYOLOInference(cv::Mat& frame, cv::Mat& first, cv::Mat& second, std::vector<std::string> classNames,
                      int type, std::vector<std::string>& paths, std::vector<cv::dnn::Net>& nets) {
  using ql::platform::win::OutputDebugStringA;
  if (frame.empty()) {
    OutputDebugStringA("InputFrameisEmpty\n");
    return -1;
  }
  try {
    // Shares the caller's pixels: the drawing of type 3 lands in the frame.
    cv::Mat shared = frame;
    // Type 1 takes the second network, so its list needs at least two entries; the other types use
    // the first.
    const std::size_t entry = type == 1 ? 1 : 0;
    if (nets.size() <= entry)
      throw std::runtime_error("the network list has no entry for this task");
    TargetDetector detector(nets[entry]);
    switch (type) {
      case 0: {
        std::pair<cv::Mat, cv::Mat> painted = detector.segmentInstances(shared, classNames);
        first = painted.first;
        second = painted.second;
        break;
      }
      case 1: {
        const cv::Mat refined = refineSkyMap(shared, skyProbabilityMap(nets[entry], shared));
        cv::Mat sum;
        // The 8-bit sum saturates: a sky value of 200 on a pixel value of 100 gives 255, while a
        // sky value of 0 leaves the pixel as it was.
        cv::add(refined, shared, sum);
        first = refined;
        second = sum;
        break;
      }
      case 2:
        detector.classifyFrame(shared);
        break;
      case 3:
        detector.detectAndDraw(shared);
        break;
      default:
        if (paths.empty())
          throw std::runtime_error("the path list has no class-name file");
        detector.readClassNames(paths[0]);
        detector.classifyFrame(shared);
        break;
    }
    return 0;
  } catch (...) {
    OutputDebugStringA("ModelUseFailed\n");
    return -1;
  }
}

}  // namespace cloudtint
