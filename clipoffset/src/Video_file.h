#pragma once
// Opening the camera's video files by their UTF-8 path.
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/Utf8Path.h"

// Opens the video file at `utf8_path` with automatic back-end choice. A path
// that is no readable file fails before any back end is tried (some probe
// camera devices on the way and keep what they allocated).
inline bool open_video_file(cv::VideoCapture& capture, const std::string& utf8_path) {
  const std::filesystem::path path = ql::common::pathFromUtf8(utf8_path);
  if (!std::filesystem::is_regular_file(path) || !std::ifstream(path, std::ios::binary)) return false;
  return capture.open(path.string(), cv::CAP_ANY) && capture.isOpened();
}
