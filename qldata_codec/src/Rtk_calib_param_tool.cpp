#include "qldata_codec/Rtk_calib_param_tool.h"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "Check_file_helpers.h"
#include "common/Utf8Path.h"

namespace fs = std::filesystem;
using ql::qldata_codec::pathExistsOrThrow;
using ql::qldata_codec::readFirstNumber;

namespace {

constexpr std::uint32_t kCopyBufferBytes = 1048576;
// The RTK data may begin at most this long (seconds) after the base time, or
// before it.
constexpr double kMaxRtkBasetimeGap = 100.0;

// The value of `key` in a top-level map; an undefined node for any other
// document (an empty or scalar status file has no keys).
YAML::Node topLevel(const YAML::Node& doc, const char* key) {
  if (!doc.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
  const YAML::Node& cdoc = doc;
  return cdoc[key];
}

// A missing key gives an invalid node, whose type may not be asked.
bool scalarIs(const YAML::Node& node, const char* text) {
  return node.IsDefined() && node.IsScalar() && node.Scalar() == text;
}

}  // namespace

Rtk_calib_param_tool::Rtk_calib_param_tool() {
  reset();
  read_write_buf_.reset(new char[read_write_buf_len_]);
  std::memset(read_write_buf_.get(), 0, read_write_buf_len_);
}

Rtk_calib_param_tool::~Rtk_calib_param_tool() = default;

void Rtk_calib_param_tool::reset() {
  read_write_buf_len_ = kCopyBufferBytes;
  set_nan();
  // Offsets (m) of the RTK antenna per device model and mount. Presets 3 to 5
  // belong to device variants that no status file names.
  preset_1_ = Eigen::Vector3d(0.0, 0.18465, 0.4949);
  preset_2_ = Eigen::Vector3d(0.07999, 0.17702, 0.25835);
  preset_3_ = Eigen::Vector3d(0.0, 0.18465, 0.507);
  preset_4_ = Eigen::Vector3d(0.07999, 0.17702, 0.27045);
  preset_5_ = Eigen::Vector3d(-0.394832, 0.0, -0.0675259);
  preset_6_ = Eigen::Vector3d(-0.404353, 0.0, -0.0641545);
}

void Rtk_calib_param_tool::set_nan() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  calib_param_ = Eigen::Vector3d(nan, nan, nan);
}

void Rtk_calib_param_tool::set_val(const double& x, const double& y, const double& z) {
  calib_param_ = Eigen::Vector3d(x, y, z);
}

bool Rtk_calib_param_tool::is_calib_param_valid() {
  return !std::isnan(calib_param_.x()) && !std::isnan(calib_param_.y()) && !std::isnan(calib_param_.z());
}

Eigen::Vector3d Rtk_calib_param_tool::return_rtk_calib_param(const std::wstring& status_yaml,
                                                             RTK_CALIB_PRODUCT_TYPE product,
                                                             RTK_CALIB_SCAN_MODE mode) {
  const fs::path path = ql::common::pathFromWide(status_yaml);
  std::error_code ec;
  if (!pathExistsOrThrow(path) || fs::is_directory(path, ec)) {
    set_nan();
    return calib_param_;
  }
  std::ifstream in(path);
  if (!in.is_open()) {
    set_nan();
    return calib_param_;
  }
  const YAML::Node doc = YAML::Load(in);

  const YAML::Node product_type = topLevel(doc, "product_type");
  if (!product_type.IsDefined()) {
    // Status files of the first devices carry no model: they are all M2
    // hand-held units.
    calib_param_ = preset_1_;
    return calib_param_;
  }
  int model = product;
  if (product == RTK_CALIB_PRODUCT_FROM_FILE) {
    if (scalarIs(product_type, "k7"))
      model = RTK_CALIB_K7;
    else if (scalarIs(product_type, "m2"))
      model = RTK_CALIB_M2;
  }

  // A device calibrated in the factory records its own offset.
  const YAML::Node xyz = topLevel(doc, "rtk_calib_xyz");
  if (xyz.IsDefined()) {
    const std::vector<double> values = xyz.as<std::vector<double>>();
    // A list of fewer than three numbers is no offset; the presets decide.
    if (values.size() >= 3) {
      set_val(values[0], values[1], values[2]);
      return calib_param_;
    }
  }

  int work_mode = mode;
  if (mode == RTK_CALIB_SCAN_MODE_FROM_FILE) {
    const YAML::Node wm = topLevel(doc, "work_mode");
    if (scalarIs(wm, "hand") || scalarIs(wm, "backpack"))
      work_mode = RTK_CALIB_HANDHELD;
    else if (scalarIs(wm, "onboard"))
      work_mode = RTK_CALIB_ONBOARD;
  }

  if (model == RTK_CALIB_M2) {
    if (work_mode == RTK_CALIB_HANDHELD)
      calib_param_ = preset_1_;
    else if (work_mode == RTK_CALIB_ONBOARD)
      calib_param_ = preset_2_;
  } else if (model == RTK_CALIB_K7) {
    calib_param_ = preset_6_;
  }
  return calib_param_;
}

bool Rtk_calib_param_tool::rtk_file_timestamp_matched(std::wstring rtk_txt, std::wstring basetime_txt) {
  const fs::path basetime = ql::common::pathFromWide(basetime_txt);
  const fs::path rtk = ql::common::pathFromWide(rtk_txt);
  if (!pathExistsOrThrow(basetime)) return false;
  if (!pathExistsOrThrow(rtk)) return false;
  // A file that does not begin with a number has no time; it never matches.
  double base_time = -1.0;
  if (!readFirstNumber(basetime, base_time)) return false;
  double rtk_time = -1.0;
  if (!readFirstNumber(rtk, rtk_time)) return false;
  return base_time >= 0.0 && rtk_time >= 0.0 && std::abs(base_time - rtk_time) <= kMaxRtkBasetimeGap;
}
