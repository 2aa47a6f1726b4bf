#pragma once
// Pieces of the colouring run that its tests reach: the failure that ends a
// run with a result code, the reader that refuses frames of the wrong size,
// the wide-angle conversion and the writer of the coloured cloud (replaceable
// by a test to make the last write fail).
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FrameReader.h"
#include "ql_cloudtint/ColoringPoint.h"

namespace cloudtint {

// Ends a run with `code` (one of the result codes of startPointCloudColoring).
class ColoringRunFailure : public std::runtime_error {
 public:
  ColoringRunFailure(std::int32_t code, const std::string& why) : std::runtime_error(why), code_(code) {}
  std::int32_t code() const { return code_; }

 private:
  std::int32_t code_;
};

// The wide form of a UTF-8 path of the task or the parameters; raises
// ColoringRunFailure(6) naming `what` for malformed UTF-8.
std::wstring widePath(const std::string& utf8, const std::string& what);

// A frame reader whose reads raise ColoringRunFailure(1) for a decoded frame
// that is not 5760 x 2880 (panorama) or smaller than 2780 x 2780 on either
// side (fisheye), so a video of the wrong size ends the run instead of being
// painted from.
std::unique_ptr<FrameReader> makeSizeCheckedReader(std::unique_ptr<FrameReader> inner, bool fisheye);

// The wide-angle conversion: the cloud at config Image/ori_wideangle_las_savepath
// moved by T = translation(u0, u1, u2) Rz(u3) Ry(u4) Rx(u5) of the
// calibration file Image/wideangle_caliyaml_path, then (x, y, z) ->
// (z, -x, -y), written to Image/convert_wideangle_las_savepath. Raises
// ColoringRunFailure: 6 for a missing key or an unreadable cloud, 2 for a
// calibration without its six values, 4 when the write fails.
void convertWideAngleCloud(const YAML::Node& config);

// Writer of the coloured cloud (saveColorLas unless a test replaced it).
using ColoredLasWriter = std::function<bool(const std::vector<ColoringPoint>&, std::wstring, std::string*)>;
// Replaces the writer for the runs that follow; an empty function restores
// saveColorLas.
void setColoredLasWriterForTesting(ColoredLasWriter writer);
const ColoredLasWriter& coloredLasWriter();

}  // namespace cloudtint
