// The checks run on the data sets' slam status documents before anything is
// loaded: one work mode for all data sets, and breakpoint identifiers that
// chain them from a single start.
#include "mapmerge_opt/mapmerge_opt.h"

#include "common/Utf8Path.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"

#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>

namespace {

// Data set i's slam status sub-pack, or null after logging why. A record
// without a container counts as one without the sub-pack.
const Slam_status_yaml_qldata_pack* slam_status(const EachData& data, std::size_t i) {
  const Base_qldata_sub_pack* base = data.pack ? data.pack->get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML) : nullptr;
  if (!base) {
    spdlog::error("load slam_status_yaml_base_pack failed");
    // The folder and what the container held trace the failure to its
    // cause (an empty container: its decode was refused or found nothing).
    spdlog::error("each_data[{}]: no slam status in the container {} of data folder {} ({} parts loaded)", i,
                  ql::common::wideToUtf8(data.qldata_path_name), ql::common::wideToUtf8(data.data_path),
                  data.pack ? data.pack->sub_packs.size() : 0);
    return nullptr;
  }
  const auto* status = dynamic_cast<const Slam_status_yaml_qldata_pack*>(base);
  if (!status) spdlog::error("load slam_status_yaml_pack failed");
  return status;
}

// The data sets of `each_data` that `pick` selects, by container (or by
// position where a run has no container paths), for a log line.
template <class Pick>
std::string data_set_names(const std::vector<EachData>& each_data, Pick pick) {
  std::string names;
  for (std::size_t i = 0; i < each_data.size(); ++i) {
    if (!pick(i)) continue;
    if (!names.empty()) names += ", ";
    names += each_data[i].qldata_path_name.empty() ? fmt::format("each_data[{}]", i)
                                                   : ql::common::wideToUtf8(each_data[i].qldata_path_name);
  }
  return names;
}

// A breakpoint identifier: the text of a plain value, "null" for anything
// else.
std::string breakpoint_id(const YAML::Node& node) {
  return node && (node.IsScalar() || node.IsNull()) ? node.as<std::string>() : std::string("null");
}

// A record as the breakpoint check leaves it: the identifiers read, every
// index and mode unknown, identity poses, no motors and no clouds.
BreakpointData checked_breakpoint(std::string cur_id, std::string ref_id, double match_succeed_time, int index) {
  BreakpointData b;
  b.cur_id = std::move(cur_id);
  b.ref_id = std::move(ref_id);
  b.match_succeed_time = match_succeed_time;
  b.index = index;
  b.ref_breakpoint_pose_index = b.cur_breakpoint_pose_index = -1;
  b.depth = b.ref_index = b.updated_index = b.updated_ref_index = -1;
  b.shift_index = b.shift_ref_index = b.mode = -1;
  return b;
}

}  // namespace

int mapmerge_opt::process_check_vehicle() {
  spdlog::info("process_check_vehicle start");
  std::vector<bool> flags(each_data.size(), false);
  for (std::size_t i = 0; i < each_data.size(); ++i) {
    spdlog::info("vehicle_flags[{}]: {}", i, static_cast<bool>(flags[i]));
    const Slam_status_yaml_qldata_pack* status = slam_status(each_data[i], i);
    if (!status) return -1;
    // A work mode that is no plain value (a list, a map) or a document that
    // is no map cannot be read: the check fails instead of throwing.
    try {
      const YAML::Node& doc = status->node;
      if (const YAML::Node work_mode = doc["work_mode"]) {
        const std::string text = work_mode.as<std::string>();
        spdlog::info("work_mode: {}", text);
        flags[i] = text == "onboard";
      }
    } catch (const YAML::Exception& e) {
      spdlog::error("each_data[{}]: work_mode of the slam status not readable: {}", i, e.what());
      return -1;
    }
  }
  if (each_data.empty()) return -1;
  vehicle_flag = flags.front();
  if (std::any_of(flags.begin(), flags.end(), [this](bool f) { return f != vehicle_flag; })) {
    spdlog::error("the data sets mix work mode onboard ({}) with other work modes ({})",
                  data_set_names(each_data, [&](std::size_t i) { return flags[i]; }),
                  data_set_names(each_data, [&](std::size_t i) { return !flags[i]; }));
    return -2;
  }
  spdlog::info("vehicle_flag: {}", vehicle_flag);
  return 1;
}

int mapmerge_opt::process_check_breakpoint() {
  spdlog::info("process_check_breakpoint start");
  for (std::size_t i = 0; i < each_data.size(); ++i) {
    const Slam_status_yaml_qldata_pack* status = slam_status(each_data[i], i);
    if (!status) return -1;
    std::string cur_id = "null", ref_id = "null";
    double match_succeed_time = -1.0;
    // A breakpoint entry given as a plain value, or a document that is no
    // map, cannot be read: the check fails instead of throwing.
    try {
      const YAML::Node& doc = status->node;
      if (const YAML::Node breakpoint = doc["breakpoint"]) {
        cur_id = breakpoint_id(breakpoint["cur_id"]);
        ref_id = breakpoint_id(breakpoint["ref_id"]);
        if (const YAML::Node time = breakpoint["match_succeed_time"]) match_succeed_time = time.as<double>(-1.0);
      }
    } catch (const YAML::Exception& e) {
      spdlog::error("each_data[{}]: breakpoint of the slam status not readable: {}", i, e.what());
      return -1;
    }
    each_data[i].breakpoint = checked_breakpoint(cur_id, ref_id, match_succeed_time, static_cast<int>(i));
  }

  int roots = 0;
  for (EachData& d : each_data) {
    const bool continues_a_data_set =
        std::any_of(each_data.begin(), each_data.end(),
                    [&d](const EachData& other) { return other.breakpoint.cur_id == d.breakpoint.ref_id; });
    if (d.breakpoint.match_succeed_time < 0.0 || !continues_a_data_set) {
      d.breakpoint.depth = 0;
      ++roots;
    }
  }
  if (roots == 1) {
    input_transform_method = BREAKPOINT;
    spdlog::info("input_transform_method = INPUT_TRANSFORM_TYPES::BREAKPOINT");
    return 1;
  }
  for (std::size_t i = 0; i < each_data.size(); ++i) {
    if (each_data[i].breakpoint.depth == 0) spdlog::info("depth == 0, data: {}", i);
  }
  input_transform_method = OTHERS;
  spdlog::info("input_transform_method = INPUT_TRANSFORM_TYPES::OTHERS");
  spdlog::error(
      "breakpoint chaining needs one data set that starts the chain, but {} start one (no breakpoint "
      "continuing another data set): {}",
      roots, data_set_names(each_data, [&](std::size_t i) { return each_data[i].breakpoint.depth == 0; }));
  return -10;
}
