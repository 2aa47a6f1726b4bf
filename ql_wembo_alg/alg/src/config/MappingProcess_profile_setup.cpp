// The job's set-up from the task file the host wrote: parameter profile
// (loaded, then deleted), project names and folders, run log folder and the
// two result streams.
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>

#include "common/Utf8Path.h"
#include "wembo_refine/DynObjFilter.h"
#include "run/MappingProcess.h"
#include "run/slam_log_folder.h"
#include "util/file_utils.h"
#include "wembo_refine/Control_Point.h"

namespace fs = std::filesystem;

namespace {

// A top-level text key of the task: its scalar text, "null" for an empty
// value; nothing when the key is missing or holds a list or a mapping.
std::optional<std::string> task_text(const YAML::Node& task, const char* key) {
  const YAML::Node node = task[key];
  if (!node.IsDefined()) return std::nullopt;
  if (node.IsNull()) return std::string("null");
  if (!node.IsScalar()) return std::nullopt;
  return node.Scalar();
}

// product_type: 1 (M2) when missing, empty or not an integer.
std::int32_t task_product_type(const YAML::Node& task) {
  const YAML::Node node = task["product_type"];
  if (!node.IsDefined() || !node.IsScalar()) return 1;
  try {
    return node.as<std::int32_t>();
  } catch (const YAML::Exception&) {
    return 1;
  }
}

}  // namespace

bool MappingProcess::profile_setup(std::string task_path) {
  try {
    std::wstring task_wide;
    try {
      task_wide = utf8_to_wstring(task_path);
    } catch (const std::range_error&) {
      spdlog::info("task file {}: the path is not UTF-8", task_path);
      return false;
    }
    std::ifstream task_file(ql::common::pathFromWide(task_wide), std::ios::in | std::ios::binary);
    if (!task_file.is_open()) {
      spdlog::info("task file {} does not open", task_path);
      return false;
    }
    if (!yaml_file_parses(task_wide)) {
      spdlog::info("task file {} is not YAML", task_path);
      return false;
    }
    const YAML::Node task = YAML::Load(task_file);
    std::cout << task << std::endl;
    task_file.close();

    const auto missing = [&task_path](const char* key) {
      spdlog::info("task file {}: {} is missing or not a text", task_path, key);
      return false;
    };

    const std::optional<std::string> profile_path = task_text(task, "QLXOrvikK7ProfilePath");
    if (!profile_path) return missing("QLXOrvikK7ProfilePath");
    std::cout << "[WEMBO][INFO] " << *profile_path << std::endl;

    if (!params.load_yaml_params(*profile_path)) {
      spdlog::info("parameter profile {} not loaded", *profile_path);
      return false;
    }
    if (params.dyn_enble && dyn_obj_filter) dyn_obj_filter->load_params(*profile_path);

    // The host writes a profile for every job; this job's copy is used up.
    const fs::path profile_file = ql::common::pathFromUtf8(*profile_path);
    std::error_code ec;
    const bool profile_exists = fs::exists(profile_file, ec);
    if (!ec && profile_exists) fs::remove(profile_file, ec);
    if (ec) {
      spdlog::info("parameter profile {} not deleted: {}", *profile_path, ec.message());
      return false;
    }

    preprocess = params.preprocess;
    use_imu_as_input = params.use_imu_as_input;
    prop_at_freq_of_imu = params.prop_at_freq_of_imu;
    imu_en = params.imu_en;

    product_type = task_product_type(task);
    const std::optional<std::string> name = task_text(task, "project_name");
    if (!name) return missing("project_name");
    // The name becomes a folder below the log root and the base of every
    // output file: it must not lead out of either.
    if (!is_log_folder_name(*name)) {
      spdlog::info("task file {}: project_name \"{}\" cannot name a folder", task_path, *name);
      return false;
    }
    const std::optional<std::string> save_path = task_text(task, "project_savePath");
    if (!save_path) return missing("project_savePath");
    const std::optional<std::string> temp_path = task_text(task, "project_tempPath");
    if (!temp_path) return missing("project_tempPath");
    const std::optional<std::string> recording = task_text(task, "QLXOrvikK7QlSlamPath");
    if (!recording) return missing("QLXOrvikK7QlSlamPath");
    project_name = *name;
    project_save_path = *save_path;
    project_temp_path = *temp_path;
    recording_path = *recording;

    calib_params_path = project_temp_path + "calib_params.yaml";

    log_dir = prune_slam_logs() + project_name + "/";
    fs::create_directories(ql::common::pathFromUtf8(log_dir));

    const auto open_result = [this](std::ofstream& stream, const char* file) {
      if (stream.is_open()) return;
      stream.open(ql::common::pathFromUtf8(log_dir + file), std::ios::out | std::ios::trunc);
      if (!stream.is_open()) spdlog::info("{}{} does not open for writing", log_dir, file);
    };
    open_result(lidar_frame_info_stream, "lidar_frame_info.txt");
    open_result(match_result_stream, "match_result.txt");

    if (control_point)
      control_point->loadControlPoints(params.ControlFilePath, params.ControlEnableFlag,
                                       params.flag_Automatic_sorting);

    las_path = project_save_path + project_name + ".las";
    trajectory_las_path = project_temp_path + project_name + ".trajectory.las";
    trajectory_txt_path = project_temp_path + project_name + ".trajectory.txt";
    return true;
  } catch (const std::exception& e) {
    spdlog::info("task file {} not taken: {}", task_path, e.what());
    return false;
  } catch (...) {
    spdlog::info("task file {} not taken", task_path);
    return false;
  }
}
