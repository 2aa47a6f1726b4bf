/*
 * Supplies the checks and the wide-angle conversion of a colouring run, turning bad settings,
 * frames of the wrong size and failed writes into ColoringRunFailure with a result code. The
 * conversion takes its paths from the configuration, moves the loaded cloud by the calibration,
 * swaps the axes and hands the result to the current writer. That writer sits in one shared slot
 * behind a mutex, where an empty slot means the standard one.
 */
#include "ColoringRunSteps.h"

#include <Eigen/Core>

#include <mutex>
#include <utility>

#include "CameraCalibration.h"
#include "ColorLasOutput.h"
#include "ColoringConfig.h"
#include "ColoringInputLists.h"
#include "ExtrinsicRefinement.h"
#include "FramePoseAlignment.h"

namespace cloudtint {
namespace {

constexpr std::int32_t kVideoProblem = 1;
constexpr std::int32_t kNoCalibration = 2;
constexpr std::int32_t kWriteFailed = 4;
constexpr std::int32_t kBadTask = 6;

class SizeCheckedReader : public FrameReader {
 public:
  SizeCheckedReader(std::unique_ptr<FrameReader> inner, bool fisheye) : inner_(std::move(inner)), fisheye_(fisheye) {}
  bool open(const std::string& path) override { return inner_->open(path); }
  bool isOpened() const override { return inner_->isOpened(); }
  void setPosition(double position) override { inner_->setPosition(position); }
  bool grab() override { return inner_->grab(); }
  bool read(cv::Mat& frame) override {
    const bool ok = inner_->read(frame);
    // A failed read or an empty frame passes unchecked, so the caller still sees the wrapped
    // reader's own result, for instance at the end of a video.
    if (ok && !frame.empty() && !fits(frame))
      throw ColoringRunFailure(kVideoProblem, "a video frame of " + std::to_string(frame.cols) + " x " +
                                                  std::to_string(frame.rows) + " pixels does not fit the camera");
    return ok;
  }
  void release() override { inner_->release(); }

 private:
  bool fits(const cv::Mat& frame) const {
    // Fisheye sets a minimum, panorama an exact size: 5760 x 2880 passes both tests, 5760 x 2881
    // only the fisheye one.
    if (fisheye_) return frame.cols >= 2780 && frame.rows >= 2780;
    return frame.cols == 5760 && frame.rows == 2880;
  }
  std::unique_ptr<FrameReader> inner_;
  bool fisheye_;
};

std::mutex writerMutex;
ColoredLasWriter& writerSlot() {
  static ColoredLasWriter writer;
  return writer;
}

std::string configText(const YAML::Node& config, const char* key) {
  try {
    return readConfigText(config, "Image", key);
  } catch (const std::exception& e) {
    throw ColoringRunFailure(kBadTask, std::string("colouring parameter Image/") + key + ": " + e.what());
  }
}

}  // namespace

std::wstring widePath(const std::string& utf8, const std::string& what) {
  try {
    return stringToWstring(utf8);
  } catch (const std::range_error&) {
    throw ColoringRunFailure(kBadTask, what + " is no valid UTF-8 text");
  }
}

std::unique_ptr<FrameReader> makeSizeCheckedReader(std::unique_ptr<FrameReader> inner, bool fisheye) {
  return std::make_unique<SizeCheckedReader>(std::move(inner), fisheye);
}

void convertWideAngleCloud(const YAML::Node& config) {
  // All three settings are read before the cloud is loaded, so a missing output path ends the run
  // before any work is done.
  const std::string input = configText(config, "ori_wideangle_las_savepath");
  const std::string calibration = configText(config, "wideangle_caliyaml_path");
  const std::string output = configText(config, "convert_wideangle_las_savepath");

  std::vector<ColoringPoint> cloud;
  std::string error;
  if (!loadColoringPoints(widePath(input, "Image/ori_wideangle_las_savepath"), cloud, &error))
    throw ColoringRunFailure(kBadTask, "wide-angle cloud: " + error);
  const CalibrationList u = readCalibrationYaml(widePath(calibration, "Image/wideangle_caliyaml_path"));
  if (u.size() < 6) throw ColoringRunFailure(kNoCalibration, "wide-angle calibration without its six values");
  // The file holds the translation first and the angles last, but the function takes the angles
  // first. Values after the sixth are ignored.
  const Eigen::Matrix4d t = isometryFromXyzYpr(Eigen::Vector3d(u[3], u[4], u[5]), Eigen::Vector3d(u[0], u[1], u[2]));

  // Only the position is carried over; every other field starts at zero.
  std::vector<ColoringPoint> converted(cloud.size());
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    const Eigen::Vector4d p = t * Eigen::Vector4d(cloud[i].x, cloud[i].y, cloud[i].z, 1.0);
    // A moved point (1, 2, 3) becomes (3, -1, -2). This is a pure rotation of the axes, so the
    // cloud is not mirrored.
    converted[i].x = p.z();
    converted[i].y = -p.x();
    converted[i].z = -p.y();
  }
  if (!coloredLasWriter()(converted, widePath(output, "Image/convert_wideangle_las_savepath"), &error))
    throw ColoringRunFailure(kWriteFailed, "wide-angle cloud not written: " + error);
}

void setColoredLasWriterForTesting(ColoredLasWriter writer) {
  std::lock_guard<std::mutex> lock(writerMutex);
  writerSlot() = std::move(writer);
}

const ColoredLasWriter& coloredLasWriter() {
  static const ColoredLasWriter standard = [](const std::vector<ColoringPoint>& points, std::wstring path,
                                              std::string* error) { return saveColorLas(points, path, error); };
  std::lock_guard<std::mutex> lock(writerMutex);
  // Both choices are static objects, so the returned reference never points to a temporary.
  return writerSlot() ? writerSlot() : standard;
}

}  // namespace cloudtint
