// Fuzz entries of the colouring job's inputs (the task file, the colouring
// parameters, the calibration YAML, the device outline JSON and the class-name
// list) and of the camera metadata sidecar.
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "CameraCalibration.h"
#include "ColoringConfig.h"
#include "ColoringRunSteps.h"
#include "ColoringTaskFile.h"
#include "FrameMask.h"
#include "FuzzScratch.h"
#include "TargetDetector.h"
#include "ins_metadata/MetaDataParser.h"
#include "ins_metadata/MetaSidecar.h"
#include "ql_cloudtint/Insv2Mp4.h"
#include "ql_fuzz/FuzzTargets.h"

namespace ql_fuzz {
namespace {

namespace fs = std::filesystem;

// The parameter file is looked up below the working folder: the entry works
// in its scratch folder and goes back afterwards.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) {
    std::error_code ec;
    saved_ = fs::current_path(ec);
    if (!ec) fs::current_path(folder, ec);
    ok_ = !ec;
  }
  ~WorkingFolder() {
    std::error_code ec;
    if (!saved_.empty()) fs::current_path(saved_, ec);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  fs::path saved_;
  bool ok_ = false;
};

// The run turns each path of the task wide where it uses it; malformed UTF-8
// ends the run with its failure.
void widePaths(const cloudtint::ColoringTask& task) {
  for (const std::string* path : {&task.lasPath, &task.qlInfoPath, &task.videoPath, &task.caliYamlPath,
                                  &task.savePath, &task.insvPath1, &task.insvPath2, &task.tempPath}) {
    try {
      cloudtint::widePath(*path, "path");
    } catch (const cloudtint::ColoringRunFailure&) {
    }
  }
}

// The keys the run, the wide-angle conversion and the dynamic match read;
// each reader raises the YAML library's error, which the run turns into its
// "parameters unusable" failure.
void readParameters(const YAML::Node& config) {
  using namespace cloudtint;
  const auto guarded = [](auto read) {
    try {
      read();
    } catch (const YAML::Exception&) {
    } catch (const ColoringRunFailure&) {
      // A path of the parameters that is no UTF-8.
    }
  };
  guarded([&] { readConfigInt32(config, "Image", "use_fish_eye"); });
  guarded([&] { readConfigBool(config, "Image", "use_wideangle"); });
  guarded([&] { readConfigInt32(config, "Coloring", "coloring_interval"); });
  for (const char* key : {"fish_eye_pose_save_path", "ori_wideangle_las_savepath", "wideangle_caliyaml_path",
                          "convert_wideangle_las_savepath"})
    guarded([&] { widePath(readConfigText(config, "Image", key), key); });
  for (const char* key : {"crop_range_indoor_x", "crop_range_indoor_y", "crop_range_indoor_z",
                          "crop_range_outdoor_x", "crop_range_outdoor_y", "crop_range_outdoor_z"})
    guarded([&] { readConfigDouble(config, "K7", key); });
  for (const char* key : {"use_dynamic_match", "zoom_out_factor", "img_delta_rgb_threshold",
                          "img_line_length_threshold", "pts_delta_rgb_threshold", "pts_line_length_threshold",
                          "angle_delta_threshold_f", "angle_delta_threshold_s", "angle_delta_threshold_t",
                          "radius_search_f", "radius_search_s", "radius_search_t"})
    guarded([&] { readConfigInt32(config, "DynamicMatch", key); });
}

// The outline filled into a panorama-sized mask as the device mask does;
// the mask is made once and cleared per input.
void fillOutline(const cv::Mat& points) {
  static cv::Mat mask(cloudtint::kPanoramaSize, CV_8UC3);
  std::vector<cv::Point> outline;
  for (int i = 0; i < points.rows; ++i) outline.emplace_back(points.at<int>(i, 0), points.at<int>(i, 1));
  if (outline.empty()) return;
  mask.setTo(cv::Scalar::all(0));
  try {
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar::all(255), cv::LINE_8, 0,
                 cv::Point());
  } catch (const cv::Exception&) {
    // The device mask reports the image library's errors as an empty mask.
  }
}

}  // namespace

int colouring_inputs(const std::uint8_t* data, std::size_t size) {
  // The bytes as each of the five files.
  Scratch s;
  if (!s.ok() || !s.write("task.yaml", data, size) || !s.write("calib.yaml", data, size) ||
      !s.write("outline.json", data, size) || !s.write("classes.txt", data, size))
    return 0;
  std::error_code ec;
  if (!fs::create_directories(s.file("share/algorithmConfiguration"), ec) || !s.write(cloudtint::kColoringConfigRelativePath, data, size)) return 0;

  cloudtint::ColoringTask task;
  if (cloudtint::readColoringTask(s.wide("task.yaml"), task)) widePaths(task);

  {
    WorkingFolder here(s.path());
    if (!here.ok()) return 0;
    YAML::Node config;
    try {
      cloudtint::loadColoringConfig(config);
      readParameters(config);
    } catch (const YAML::ParserException&) {
      // Documented for a parameter file that is no YAML.
    }
  }

  cloudtint::readCalibrationYaml(s.wide("calib.yaml"));

  cv::Mat outline;
  try {
    outline = cloudtint::readMaskOutline(s.utf8("outline.json"));
  } catch (const std::runtime_error&) {
    // Documented for a point that is no pair of numbers.
  }
  fillOutline(outline);

  cloudtint::TargetDetector detector{cv::dnn::Net()};
  detector.readClassNames(s.utf8("classes.txt"));
  return 0;
}

int camera_meta(const std::uint8_t* data, std::size_t size) {
  Scratch s;
  if (!s.ok() || !s.write("cam.insv", std::string("insv")) || !s.write("cam.insv.meta.yaml", data, size)) return 0;
  const std::string camera = s.utf8("cam.insv");

  ins_metadata::MetaSidecar sidecar;
  if (ins_metadata::ReadMetaSidecar(camera, sidecar)) {
    // What the writer makes of it reads back the same.
    const std::string copy = s.utf8("copy.insv");
    ins_metadata::MetaSidecar back;
    if (!ins_metadata::WriteMetaSidecar(copy, sidecar) || !ins_metadata::ReadMetaSidecar(copy, back) ||
        back.v3Offset != sidecar.v3Offset || back.firstTimestamp != sidecar.firstTimestamp ||
        back.timelapsePtsUs != sidecar.timelapsePtsUs)
      std::abort();
  }

  ins_metadata::MetaDataParser parser;
  if (parser.Parse(camera)) {
    std::vector<ins_metadata::TimelapsePtsData> stamps;
    parser.GetTimelapsePtsData(stamps);
    parser.GetV3Offset();
    parser.GetFirstTimeStamp();
  }

  // The colouring's lens calibration and frame intervals of a camera file.
  const std::wstring path = s.wide("cam.insv");
  try {
    cloudtint::Insv2Mp4::getCameraDistort(cloudtint::Insv2Mp4::parsingInsvFile(path));
  } catch (const std::invalid_argument&) {
    // Documented for fewer than 40 pieces or a piece that is no number.
  } catch (const std::out_of_range&) {
    // Documented for a number outside its field's type.
  }
  cloudtint::Insv2Mp4::getCameraTimestamp(path);
  return 0;
}

}  // namespace ql_fuzz
