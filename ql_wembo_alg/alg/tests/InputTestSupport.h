/*
 * Gives tests a way to read log output, a private folder for files and an editable parameter
 * profile. A typical test takes the profile from complete_profile, changes a few keys, renders it
 * to text, writes that into a ScratchDir and hands the returned path to the code under test.
 * LogCapture swaps the process-wide default logger and ScratchDir owns files on disk, and both
 * undo their work in the destructor, so their scope sets how long the effect lasts. ProfileText is
 * plain data and touches nothing outside itself.
 */
#pragma once
// Helpers of the source-data input tests: a captured default logger, scratch
// folders and a complete parameter profile whose keys tests can change.
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace input_test {

// Installs a default logger writing "[level] message" lines into a string
// stream, and puts the previous default logger back on destruction.
class LogCapture {
 public:
  LogCapture() {
    // The previous logger must be fetched before the new one is installed, and the shared pointer
    // keeps it alive in the meantime.
    previous_ = spdlog::default_logger();
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    // "%v" emits the message text alone, so the captured lines carry no time, level or logger name
    // from the sink.
    sink->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>("QLSLAM", sink);
    // Trace is the lowest level, so the logger itself filters out no message.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  // The sink refers to stream_, which dies with this object. Putting the old logger back first
  // keeps later messages away from it, but code that has kept its own pointer to the capturing
  // logger must not log after this.
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  std::string text() const { return stream_.str(); }
  // Splits on newlines, so a message that contains a newline counts as several lines. The newline
  // that ends the last message adds no empty entry.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(stream_.str());
    std::string line;
    while (std::getline(in, line))
      out.push_back(line);
    return out;
  }
  // Counts matching lines, not occurrences: a line that holds the needle twice adds one.
  int count(const std::string& needle) const {
    int n = 0;
    for (const auto& line : lines())
      if (line.find(needle) != std::string::npos)
        ++n;
    return n;
  }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::logger> previous_;
};

// A fresh folder for one test, removed afterwards.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& leaf = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("wembo_input_") + std::to_string(::getpid()) + "_" +
                       (info ? std::string(info->test_suite_name()) + "_" + info->name() : "x");
    // Names of parameterized tests contain slashes, which would otherwise split the name into
    // nested folders: "Suite/Case/0" becomes "Suite_Case_0".
    for (char& c : name)
      if (c == '/')
        c = '_';
    path_ = std::filesystem::temp_directory_path() / name;
    if (!leaf.empty())
      path_ /= std::filesystem::u8path(leaf);
    // Clears what an earlier run with the same name may have left, then creates the folder
    // together with its missing parents.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    // Kept apart from path_ because a leaf puts path_ deeper in the tree. Deleting only path_
    // would leave the enclosing folder behind.
    root_ = std::filesystem::temp_directory_path() / name;
  }
  ~ScratchDir() {
    // The error_code overload reports a failed removal through ec instead of throwing, which
    // matters in a destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  // UTF-8 text of a file path inside the folder.
  std::string file(const std::string& name) const { return (path_ / std::filesystem::u8path(name)).u8string(); }
  // Binary mode stores the text byte for byte. The stream closes as the function returns, so the
  // caller gets the path of a finished file. Subfolders in the name must exist already.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string p = file(name);
    std::ofstream out(std::filesystem::u8path(p), std::ios::binary);
    out << text;
    return p;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path root_;
};

// Parameter profile as ordered sections of "key: value" lines.
class ProfileText {
 public:
  using Keys = std::vector<std::pair<std::string, std::string>>;

  // Replaces the value in place, so a changed key keeps its position, and appends a key that is
  // new. A missing section is created by the lookup, which also keeps key names unique within a
  // section.
  void set(const std::string& section, const std::string& key, const std::string& value) {
    Keys& keys = section_keys(section);
    for (auto& kv : keys)
      if (kv.first == key) {
        kv.second = value;
        return;
      }
    keys.emplace_back(key, value);
  }
  // The lookup creates a section that is missing, so removing a key from an unknown section leaves
  // an empty one, rendered as a bare "name:" line.
  void remove(const std::string& section, const std::string& key) {
    Keys& keys = section_keys(section);
    for (auto it = keys.begin(); it != keys.end(); ++it)
      if (it->first == key) {
        // Erasing invalidates the iterator, so the loop must end here.
        keys.erase(it);
        return;
      }
  }
  void remove_section(const std::string& section) {
    for (auto it = sections_.begin(); it != sections_.end(); ++it)
      if (it->name == section) {
        sections_.erase(it);
        return;
      }
  }
  // Writes the section as "section: value" instead of a mapping.
  void make_scalar(const std::string& section, const std::string& value) {
    // A nonempty scalar hides the section's keys in render without deleting them. Setting it back
    // to an empty string brings the mapping back.
    section_entry(section).scalar = value;
  }
  // Values are copied without quoting or escaping, so they must already be valid YAML. The key
  // acc_norm with value 9.81 in mapping gives "mapping:" followed by "  acc_norm: 9.81".
  std::string render() const {
    std::string out;
    for (const auto& s : sections_) {
      if (!s.scalar.empty()) {
        out += s.name + ": " + s.scalar + "\n";
        continue;
      }
      out += s.name + ":\n";
      for (const auto& kv : s.keys)
        out += "  " + kv.first + ": " + kv.second + "\n";
    }
    return out;
  }

 private:
  struct Section {
    std::string name;
    Keys keys;
    std::string scalar;
  };
  // Finds a section or appends it, so names stay unique. The reference points into the vector and
  // is valid only until a section is added or removed.
  Section& section_entry(const std::string& name) {
    for (auto& s : sections_)
      if (s.name == name)
        return s;
    sections_.push_back(Section{name, {}, {}});
    return sections_.back();
  }
  Keys& section_keys(const std::string& name) { return section_entry(name).keys; }
  std::vector<Section> sections_;
};

// Returns a new object on each call, so one test's edits can't reach another.
inline ProfileText complete_profile() {
  ProfileText p;
  // All values are text, lists included: "[0.0, 0.0, -9.810]" goes into the file as it stands and
  // becomes a sequence only when parsed. The order here is the order of the rendered file.
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> table = {
      {"common",
       {{"vehicleMode", "false"}, {"con_frame", "false"}, {"con_frame_num", "20"}, {"cut_frame", "false"}, {"cut_frame_time_interval", "0.1"}, {"time_lag_imu_to_lidar", "0.0"}, {"lidar32_optimize", "false"}, {"Init_Map_Motor", "true"}, {"M2_indoor_type", "false"}, {"Tunnel_mode", "false"}}},
      {"preprocess",
       {{"lidar_type", "2"}, {"scan_line", "32"}, {"scan_rate", "10"}, {"timestamp_unit", "0"}, {"blind", "0.5"}, {"filter_size_surf", "0.3"}, {"filter_size_map", "0.3"}, {"use_imu_as_input", "false"}, {"prop_at_freq_of_imu", "true"}, {"check_satu", "true"}, {"init_map_size", "10"}, {"point_filter_num", "2"}, {"space_down_sample", "true"}, {"cube_side_length", "1000"}, {"runtime_pos_log_enable", "false"}}},
      {"mapping",
       {{"imu_en", "true"}, {"start_in_aggressive_motion", "false"}, {"extrinsic_est_en", "false"}, {"imu_time_inte", "0.005"}, {"satu_acc", "3.0"}, {"satu_gyro", "35"}, {"acc_norm", "1.0"}, {"lidar_meas_cov", "0.01"}, {"acc_cov_output", "500"}, {"gyr_cov_output", "1000"}, {"b_acc_cov", "0.0001"}, {"b_gyr_cov", "0.0001"}, {"imu_meas_acc_cov", "0.1"}, {"imu_meas_omg_cov", "0.1"}, {"gyr_cov_input", "0.01"}, {"acc_cov_input", "0.1"}, {"plane_thr", "0.1"}, {"match_s", "81"}, {"fov_degree", "360"}, {"det_range", "100.0"}, {"gravity_align", "true"}, {"gravity", "[0.0, 0.0, -9.810]"}, {"gravity_init", "[0.0, 0.0, -9.810]"}, {"extrinsic_T", "[0.01, 0.02, 0.03]"}, {"extrinsic_R", "[1, 0, 0, 0, 1, 0, 0, 0, 1]"}, {"extrinsic_T_PEDESTAL", "[0.0, 0.0, 0.1]"}}},
      {"cloud_filter", {{"setFilterFlag", "true"}, {"slam_max_dis", "80"}}},
      {"loop_closure",
       {{"dense_key_cloud", "true"}, {"key_frame_dist_threshold", "1.0"}, {"key_frame_angle_threshold", "0.2"}, {"loop_closure_frequency", "1.0"}, {"loop_closure_fitness_score", "0.3"}, {"near_key_frame_num", "25"}, {"local_cloud_size", "50"}, {"near_distance", "15.0"}, {"loop_closure_duration", "30.0"}, {"gps_reconstruct_ikdtree_duration", "60.0"}, {"reconstruct_ikdtree_duration", "100.0"}, {"filter_size_ikdtree", "0.2"}, {"ds_size", "0.25"}, {"maximum_corner_num", "100"}, {"plane_merge_normal_thre", "0.2"}, {"plane_merge_dis_thre", "0.02"}, {"plane_detection_thre", "0.02"}, {"voxel_size", "2"}, {"voxel_init_num", "12"}, {"proj_image_resolution", "0.4"}, {"proj_dis_min", "0.3"}, {"proj_dis_max", "6.0"}, {"corner_thre", "12.0"}, {"descriptor_near_num", "15"}, {"descriptor_min_len", "2.0"}, {"descriptor_max_len", "30.0"}, {"non_max_suppression_radius", "2.5"}, {"std_side_resolution", "0.3"}, {"skip_near_num", "40"}, {"candidate_num", "60"}, {"sub_frame_num", "12"}, {"rough_dis_threshold", "0.04"}, {"vertex_diff_threshold", "0.8"}, {"icp_threshold", "0.35"}, {"normal_threshold", "0.2"}, {"dis_threshold", "0.4"}}},
      {"gnss",
       {{"gpsEnableFlag", "true"}, {"useGpsRelativePosition", "false"}, {"gpsNoise", "[0.1, 0.2, 0.3]"}, {"useGpsElevation", "true"}, {"gpsCovThreshold", "2.0"}, {"AdjacentLaserPoseDis", "1.0"}, {"AdjacentGpsPoseDis", "1.5"}, {"maxGpsInitDuration", "60"}, {"maxGpsInitDistance", "30"}, {"straightLineThreshold", "0.5"}, {"gpsAntennaPos", "[0.05, -0.1, 0.2]"}, {"icpRegistrationThreshold", "0.3"}, {"gpsOptInterpolationFlag", "true"}, {"gpsTimeOffsetFlag", "true"}, {"gpsTimeOffsetInterpolationFlag", "false"}, {"gps_data_error_process_flag", "true"}, {"gps_front_removal_flag", "true"}, {"gps_loop_process_flag", "false"}, {"gps_loop_relative_position_flag", "false"}, {"gps_loop_relative_position_distance", "20.0"}, {"change_loop_thresholds_around_gps", "false"}}},
      {"Control_points", {{"ControlEnableFlag", "false"}, {"ControlFilePath", "/data/control.txt"}}},
      {"dynamic_params",
       {{"dur0", "10"}, {"dur0_dynamic_num_match_points", "5"}, {"dur0_dynamic_serch_dis", "1.0"}, {"dur0_dynamic_max_match_point_dis", "0.5"}, {"dur0_dynamic_plane_thr", "0.1"}, {"dur1", "20"}, {"dur1_dynamic_num_match_points", "5"}, {"dur1_dynamic_serch_dis", "1.5"}, {"dur1_dynamic_max_match_point_dis", "0.6"}, {"dur1_dynamic_plane_thr", "0.1"}, {"dur2", "40"}, {"dur2_dynamic_num_match_points", "5"}, {"dur2_dynamic_serch_dis", "2.0"}, {"dur2_dynamic_max_match_point_dis", "0.7"}, {"dur2_dynamic_plane_thr", "0.2"}, {"dur3", "60"}, {"dur3_dynamic_num_match_points", "4"}, {"dur3_dynamic_serch_dis", "2.5"}, {"dur3_dynamic_max_match_point_dis", "0.8"}, {"dur3_dynamic_plane_thr", "0.2"}, {"dur4", "100"}, {"dur4_dynamic_num_match_points", "3"}, {"dur4_dynamic_serch_dis", "3.0"}, {"dur4_dynamic_max_match_point_dis", "0.9"}, {"dur4_dynamic_plane_thr", "0.3"}}},
      {"match_limit_param",
       {{"th_matched_points_far_and_near_dis", "3.0"}, {"th_matched_point_and_near_dis", "0.5"}}},
      {"ripples_up_sample",
       {{"flag_do_ripples_up_sample", "false"}, {"th_up_sample_min_range_base", "1.0"}, {"th_up_sample_min_range_rand", "2"}, {"th_up_sample_max_range_base", "30.0"}, {"th_up_sample_max_range_rand", "5"}, {"up_sample_ratio_base", "0.5"}, {"up_sample_ratio_rand", "3"}, {"th_up_sample_intensity_diff_base", "10.0"}, {"th_up_sample_intensity_diff_rand", "4"}, {"th_up_sample_intensity_min", "5.0"}, {"th_up_sample_intensity_max", "200.0"}, {"step_up_sample", "0.05"}}},
  };
  for (const auto& section : table)
    for (const auto& kv : section.second)
      p.set(section.first, kv.first, kv.second);
  return p;
}

}  // namespace input_test
