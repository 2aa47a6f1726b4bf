// The run's result container: each source becomes a part file temp_N.qldata
// in the temp folder (N the part type), then the parts written in this call
// are concatenated in ascending type order into the container, which takes
// its name only once it is whole.
#include <cmath>
#include <filesystem>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>

#include "backend/control_point_outputs.h"
#include "common/FileReplace.h"
#include "common/Utf8Path.h"
#include "run/Data_combine_tool.h"
#include "run/MappingProcess.h"
#include "source/recording_paths.h"
#include "util/file_utils.h"
#include "wembo_refine/mapping_run_state.h"

namespace fs = std::filesystem;

namespace {

void trace(int step) { spdlog::info("In {0}, Line: {1}", "MappingProcess::saveQldata", step); }

std::string part_file(const std::string& temp_folder, std::uint64_t type) {
  return temp_folder + "temp_" + std::to_string(type) + ".qldata";
}

// The base time in whole seconds; a negative or non-finite time gives 0
// instead of an undefined conversion.
std::uint64_t whole_seconds(double t) {
  if (!(t >= 0.0)) return 0;
  if (t >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(t);
}

// Existence test of the parts that need no read test: a missing file, or a
// name that is no UTF-8, is absent; any other failure of the test is raised
// as a file-system error named "exists" (map saving reports it).
bool part_source_exists(const std::string& path) {
  fs::path p;
  try {
    p = ql::common::pathFromWide(utf8_to_wstring(path));
  } catch (const std::range_error&) {
    return false;
  }
  std::error_code ec;
  const bool exists = fs::exists(p, ec);
  if (ec) throw fs::filesystem_error("exists", p, ec);
  return exists;
}

// 17 significant digits, ".nan", ".inf" or "-.inf"; independent of the
// process locale.
std::string yaml_double17(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v < 0 ? "-.inf" : ".inf";
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s.precision(17);
  s << v;
  return s.str();
}

// Sets the run's post_proc keys, in their fixed order, into the loaded status
// document. A document or post_proc entry that is no map cannot take keys; it
// is replaced by a map (logged).
void write_post_proc(YAML::Node& doc, const MappingProcess& run, const std::string& path) {
  if (!doc.IsMap() && !doc.IsNull()) {
    spdlog::info("saveQldata: {} holds no map; it is rewritten with the post_proc keys only", path);
    doc = YAML::Node(YAML::NodeType::Map);
  }
  if (doc["post_proc"] && !doc["post_proc"].IsMap() && !doc["post_proc"].IsNull()) {
    spdlog::info("saveQldata: post_proc of {} is no map; it is replaced", path);
    doc["post_proc"] = YAML::Node(YAML::NodeType::Map);
  }
  YAML::Node post_proc = doc["post_proc"];
  post_proc["UsageFlag_loop"] = run.loop_usage_flag;
  post_proc["Num_loop"] = run.loop_count;
  post_proc["UsageFlag_gnss"] = run.gnss_usage_flag;
  if (run.gnss_usage_flag) {
    post_proc["InitFusionTime_gnss"] = yaml_double17(run.gnss_init_fusion_time);
    post_proc["FusionNum_gnss"] = run.gnss_fusion_num;
  }
  set_mark_post_proc(post_proc, run.mark_usage_flag, run.mark_transform, run.mark_indices);
}

// Rewrites the status file with the post_proc keys of this run; other keys
// stay as loaded. The file is replaced whole, so a failed write keeps the old
// contents. False (logged) when it could not be written.
bool rewrite_status_file(const std::string& path, const MappingProcess& run) {
  YAML::Node doc = load_yaml_file(path);
  write_post_proc(doc, run, path);
  YAML::Emitter emitter;
  emitter << doc;
  std::string error;
  bool ok = false;
  try {
    ok = emitter.good() && ql::common::replaceFileContents(ql::common::pathFromWide(utf8_to_wstring(path)),
                                                           std::string(emitter.c_str()) + "\n", ".tmp", &error);
    if (!emitter.good()) error = emitter.GetLastError();
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!ok) spdlog::info("saveQldata: cannot rewrite {}: {}", path, error);
  return ok;
}

}  // namespace

std::string MappingProcess::mark_txt_path() const { return project_save_path + project_name + ".MARK.txt"; }

void MappingProcess::saveQldata() {
  spdlog::info("start saveQldata");
  Data_combine_tool tool;
  const std::string& temp = project_temp_path;
  const std::string destination = project_save_path + project_name + ".qldata";
  const std::uint64_t base_time = whole_seconds(lidar_base_time.load());
  const PoseList key_poses = lidar_poses;
  const std::vector<double> times = key_pose_times;
  const Eigen::Matrix4d transform = mark_transform;
  trace(1);

  const bool basetime_written = write_trajectory_part(part_file(temp, 1), base_time, key_poses, times, transform);
  if (!basetime_written) spdlog::info("saveQldata: cannot write {}", part_file(temp, 1));
  trace(2);

  // Types of the parts written in this call, ascending: part files left in the
  // temp folder by an earlier run never reach the container.
  std::vector<std::uint64_t> written;
  auto add = [&](std::uint64_t type, const std::string& source) {
    if (tool.add_part(part_file(temp, type), source, type))
      written.push_back(type);
    else
      spdlog::info("saveQldata: {} cannot be read; part {} is left out", source, type);
  };
  auto add_readable = [&](std::uint64_t type, const std::string& source) {
    if (utf8_file_readable(source)) add(type, source);
  };

  add_readable(2, temp + "post_data.imudata.txt");   // QLDATA_IMU_RAW
  add_readable(3, temp + "post_data" + ".rtk.txt");  // QLDATA_RTK
  add_readable(4, temp + "loop_markinfo.txt");       // QLDATA_LOOP_MARKINFO
  add_readable(5, temp + "markinfo.txt");            // QLDATA_MARK_POINT
  trace(3);

  const std::string status_path = temp + "slam_status_log.yaml";  // QLDATA_SLAM_STATUS_YAML
  if (!rewrite_status_file(status_path, *this))
    spdlog::info("saveQldata: {} keeps its earlier contents, without this run's post_proc keys", status_path);
  add_readable(6, status_path);
  trace(4);

  add_readable(7, temp + "video_timestamp_info.txt");   // QLDATA_VIDEO_INFO
  add_readable(8, temp + "post_data" + ".rtkimu.txt");  // QLDATA_RTK_IMU_RAW
  trace(5);

  // QLDATA_TRAJECTORY_INFO: a table left by an earlier run must not stand in
  // for one that could not be written now.
  const std::string info_path = temp + "trajectory_info.txt";
  std::vector<std::pair<int, int>> counter_pairs;
  counter_pairs.reserve(frame_stats_list.size());
  for (const auto& stats : frame_stats_list) counter_pairs.emplace_back(stats[0], stats[1]);
  if (write_trajectory_info(info_path, base_time, times, key_poses, transform, counter_pairs,
                            key_frame_point_counts))
    add_readable(10, info_path);
  else
    spdlog::info("saveQldata: {} not written; part 10 is left out", info_path);
  trace(6);

  add_readable(11, temp + "rtk_raw_data.txt");  // QLDATA_RTK_RAW
  trace(7);

  if (part_source_exists(trajectory_las_path)) add(12, trajectory_las_path);  // QLDATA_TRAJECTORY_LAS
  const std::string marks_path = mark_txt_path();
  if (part_source_exists(marks_path)) add(14, marks_path);  // QLDATA_ALG_OUT_MARK_POINTS
  const std::string calib_path = temp + "calib_params.yaml";
  if (part_source_exists(calib_path)) add(15, calib_path);  // QLDATA_CALIB_PARAMS
  trace(8);

  if (!basetime_written) {
    spdlog::info("saveQldata: no basetime part; {} is not written", destination);
    return;
  }
  // The container is put together under a temporary name and renamed, so a
  // failed write leaves no partial container and an older one stays whole.
  fs::path destination_path;
  try {
    destination_path = ql::common::pathFromWide(utf8_to_wstring(destination));
  } catch (const std::range_error&) {
    spdlog::info("saveQldata: {} is no UTF-8 path; no container is written", destination);
    return;
  }
  const std::string staging = destination + ".part";
  fs::path staging_path = destination_path;
  staging_path += ".part";
  std::error_code ec;
  fs::remove(staging_path, ec);
  bool ok = tool.append_file(staging, part_file(temp, 1), true);
  trace(9);
  for (const std::uint64_t type : written) ok = ok && tool.append_file(staging, part_file(temp, type), false);
  trace(9);
  if (ok) {
    fs::rename(staging_path, destination_path, ec);
    ok = !ec;
  }
  if (!ok) {
    fs::remove(staging_path, ec);
    spdlog::info("saveQldata: cannot write {}; no container is written", destination);
    return;
  }
  spdlog::info("qldata encode done");
  trace(10);
}
