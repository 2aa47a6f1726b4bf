/*
 * Builds the mask as a sum of pictures: the frame with detected objects painted white, optionally
 * a cleaned sky map, and last the device's own region. The sums saturate, so a white pixel in one
 * picture stays white in the result. Both detection passes start from the same input frame rather
 * than from each other's output, and they share the caller's path and network lists. Arguments are
 * checked before the first pass runs.
 */
#include "FrameMask.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "platform_win/DebugOutput.h"
#include "ql_cloudtint/DeviceMask.h"
#include "ql_cloudtint/ObjectDetection.h"

namespace cloudtint {

namespace {

using Clock = std::chrono::steady_clock;
using ql::platform::win::OutputDebugStringA;

// The duration is cut to whole milliseconds before it is turned into seconds, so 1234.9 ms is
// printed as 1.234000s.
void reportElapsed(const char* prefix, Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  char line[128];
  std::snprintf(line, sizeof line, "%s%fs\n", prefix, static_cast<double>(ms) / 1000.0);
  OutputDebugStringA(line);
}

// The frame with every person and tie white.
cv::Mat personPass(const cv::Mat& frame, std::vector<std::string>& paths, std::vector<cv::dnn::Net>& nets) {
  const Clock::time_point start = Clock::now();
  OutputDebugStringA("\n开始人像扣除");
  // Only the matrix header is copied; `input` still refers to the caller's pixels.
  cv::Mat input = frame;
  cv::Mat black, painted;
  // This pass keeps the third argument, the painted frame, and drops `black`. The sky pass keeps
  // the second one instead.
  if (callYOLOInference(input, black, painted, {"person", "tie"}, 0, paths, nets) != 0)
    throw std::runtime_error("makeFrameMask: the person pass failed");
  OutputDebugStringA("\n人像扣除完成");
  reportElapsed("\n人像扣除耗时：", start);
  return painted;
}

// The bright part of the refined sky map.
cv::Mat skyPass(const cv::Mat& frame, std::vector<std::string>& paths, std::vector<cv::dnn::Net>& nets) {
  const Clock::time_point start = Clock::now();
  OutputDebugStringA("\n开始天空扣除");
  cv::Mat input = frame;
  cv::Mat sky, sum;
  // The class list is empty here and the mode is 1 instead of 0. `sum` is only a receiver and is
  // discarded.
  if (callYOLOInference(input, sky, sum, {}, 1, paths, nets) != 0)
    throw std::runtime_error("makeFrameMask: the sky pass failed");
  // The map is later added to the frame's colours, so dim values left in it would tint pixels that
  // are not sky: a channel of 60 plus a faint 100 would come out as 160.
  clearDimSky(sky);
  OutputDebugStringA("\n人像天空完成");
  reportElapsed("\n天空扣除耗时：", start);
  return sky;
}

// cv::add without a mask or type argument needs both pictures to agree in size and channels. The
// sum goes into a new matrix, so `image` keeps its pixels.
cv::Mat withDeviceRegion(const cv::Mat& image, int deviceType) {
  cv::Mat sum;
  cv::add(image, deviceMask(deviceType, false, std::string()), sum);
  return sum;
}

}  // namespace

// Works in place. The channels are added as int, so the sum cannot wrap at 255.
void clearDimSky(cv::Mat& sky) {
  CV_Assert(sky.type() == CV_8UC3);
  for (int r = 0; r < sky.rows; ++r) {
    cv::Vec3b* p = sky.ptr<cv::Vec3b>(r);
    for (int c = 0; c < sky.cols; ++c)
      if (p[c][0] + p[c][1] + p[c][2] < 500)
        p[c] = cv::Vec3b(0, 0, 0);
  }
}

cv::Mat maskPersons(const cv::Mat& frame, int deviceType, std::vector<std::string>& paths,
                    std::vector<cv::dnn::Net>& nets) {
  return withDeviceRegion(personPass(frame, paths, nets), deviceType);
}

cv::Mat maskPersonsAndSky(const cv::Mat& frame, int deviceType, std::vector<std::string>& paths,
                          std::vector<cv::dnn::Net>& nets) {
  const cv::Mat persons = personPass(frame, paths, nets);
  const cv::Mat sky = skyPass(frame, paths, nets);
  cv::Mat sum;
  cv::add(persons, sky, sum);
  return withDeviceRegion(sum, deviceType);
}

cv::Mat makeFrameMask(cv::Mat frame, int /*frameIndex*/, int /*unused*/, int deviceType,
                      std::vector<std::string>& paths, std::vector<cv::dnn::Net>& nets, bool personsOnly) {
  // Refused before any detection runs, because the device region added at the end has to line up
  // pixel for pixel with the frame.
  if (frame.size() != kPanoramaSize || frame.type() != CV_8UC3)
    throw std::invalid_argument("makeFrameMask: the frame is not a 5760 x 2880 8-bit 3-channel panorama");
  if (deviceType < 0 || deviceType >= static_cast<int>(deviceOutlines.size()))
    throw std::invalid_argument("makeFrameMask: device type " + std::to_string(deviceType) + " has no outline");
  // With personsOnly the sky detection is skipped altogether, not just left out of the sum.
  return personsOnly ? maskPersons(frame, deviceType, paths, nets) : maskPersonsAndSky(frame, deviceType, paths, nets);
}

}  // namespace cloudtint
