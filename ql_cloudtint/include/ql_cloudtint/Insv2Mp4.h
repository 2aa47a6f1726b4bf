#pragma once
// Camera-file services of the colouring: the lens calibration and frame
// intervals from a camera file's metadata, the narrow form of wide paths, and
// the exposure check of a panorama frame, and the stitching of the camera's
// two lens files into one equirectangular panorama.
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <opencv2/core.hpp>

#include <functional>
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

  // Progress function of the Qt forms: a UTF-8 text and a number.
  using ProgressFunction = std::function<void(const std::string& text, int value)>;

  // Stitching of a lens pair ("_00_" and "_10_" files) into a 5760 x 2880
  // panorama video "<folder of the first path>/<its stem>_model.mp4". Each
  // returns false when the panorama was written and true when the call ended
  // without one: fewer than two paths, frame counts that differ by more than
  // 3, two files of the same size, a first input that is neither a video
  // (.insv) nor an image (.insp, .jpg), or a stitch that failed (what it
  // wrote is removed). Status lines go to the debugger output, the
  // percentage and failures to standard output.
  //
  // List form: with `twoPaths` the first two entries are the lens files,
  // otherwise the first entry holds them separated by ";". `outputPath`
  // receives the panorama's path before the stitch starts.
  static bool insv2mp4(std::vector<std::wstring> paths, bool nvidia, int adapterIndex, bool twoPaths,
                       std::wstring& outputPath);
  // Qt form: the lens files are the first two entries of `paths` (with
  // `twoPaths`) or are read from `listText` separated by ";"; `listText`
  // receives the panorama's path. `progress` (may be empty) sees the
  // translated "Video file combining..." and the percentage, ending at 100.
  static bool insv2mp4(QStringList paths, QString& listText, QString unused, bool nvidia, int adapterIndex,
                       bool twoPaths, ProgressFunction progress);
  // The first panorama frame of the pair in `listText` (";"-separated) as
  // "<folder>/mark.jpg". `progress` (may be empty) gets an empty text with 1
  // once the stitch has started and with 2 once the first frame is there;
  // then the stitch is stopped. An older "mark.jpg" stays; the new frame then
  // stays as "0.jpg". True when no frame was produced.
  static bool insv2jpg(QStringList unused, QString listText, QString folder, bool nvidia, int adapterIndex,
                       ProgressFunction progress);
  // True when the two videos' frame counts differ by at most 3 (a file that
  // cannot be read counts 0 frames). The files are read through copies in
  // `folder` named after their stems with ".mp4" (or a free name when one
  // exists); the copies are removed, other files are never touched.
  static bool insvIsMatch(std::wstring first, std::wstring second, std::wstring folder);
  // True when a display adapter whose description contains "NVIDIA" exists;
  // `adapterIndex` then holds the first such adapter's position and is left
  // alone otherwise.
  static bool isNVIDIA(int& adapterIndex);
};

}  // namespace cloudtint
