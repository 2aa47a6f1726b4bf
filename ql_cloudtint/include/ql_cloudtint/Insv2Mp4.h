#pragma once
// Camera-file services of the colouring: the lens calibration and frame
// intervals from a camera file's metadata, the narrow form of wide paths, and
// the exposure check of a panorama frame. The stitching of lens pairs into a
// panorama video belongs to this class as well.
#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "ql_cloudtint/cameraIntrinsics.h"
#include "ql_cloudtint_export.h"

namespace cloudtint {

class QL_CLOUDTINT_EXPORT Insv2Mp4 {
 public:
  Insv2Mp4() = default;
  Insv2Mp4(const Insv2Mp4&) = default;
  ~Insv2Mp4() = default;
  // Assignment keeps the object's own state: an object's stitching state is
  // never taken over from another one.
  Insv2Mp4& operator=(const Insv2Mp4& other);
  Insv2Mp4& operator=(Insv2Mp4&& other) noexcept;

  // The offset text of the camera file at `path` cut at every underscore (a
  // trailing underscore ends the last piece; an empty text gives no piece).
  // Empty when the file's metadata cannot be read.
  static std::vector<std::string> parsingInsvFile(const std::wstring& path);

  // Reads the first 40 pieces into the record, in record order: positions 0,
  // 17-19 and 36-39 as 32-bit integers, the others as reals; each piece from
  // its start (white space skipped, the longest number taken, the rest
  // ignored). Throws std::invalid_argument for fewer than 40 pieces or a piece
  // that does not start with a number, std::out_of_range for a number outside
  // its field's type; no record is returned then.
  static cameraIntrinsics getCameraDistort(std::vector<std::string> fields);

  // The frame intervals of the camera file at `path`, seconds: the differences
  // of its consecutive time-lapse stamps. Prints "V3 Offset: <text>" on
  // standard output when the metadata is read; empty and silent otherwise.
  static std::vector<double> getCameraTimestamp(const std::wstring& path);

  // The whole wide text in the system code page (characters it lacks become
  // its default character), cut at the first zero character.
  static std::string wstringToString(const std::wstring& text);

  // True when `frame` is to be skipped for its exposure. Looks at the frame
  // only when the indoor flags change within two frames of `index`; a usable
  // frame with many over- or under-exposed pixels has those pixels whitened in
  // `corrected`. 8-bit three-channel images; a frame smaller than 4320 x 2340
  // raises OpenCV's error.
  static bool haveExposureIssues(const cv::Mat& frame, cv::Mat& corrected, std::vector<bool> flags, int index);
};

}  // namespace cloudtint
