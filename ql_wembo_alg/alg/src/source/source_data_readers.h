#pragma once
// Reading shared by the M2 and M4 source wrappers: the small helpers of their
// task files, the post-processed IMU and motor text files, and the decoding of
// the split packet capture into frames. Both wrappers keep these members under
// the same names; the templates read and set them directly.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <locale>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>

#include "wembo_refine/MarkInfo.h"
#include "common/Utf8Path.h"
#include "wembo_refine/slam_status_log.h"

namespace source_data {

inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline bool file_opens(const std::string& path) {
  std::ifstream in(ql::common::pathFromUtf8(path), std::ios::binary);
  return static_cast<bool>(in);
}

// The string value of a task-file key, or empty (with a log line) when the
// key is missing or not a scalar.
inline std::string task_string(const YAML::Node& task, const char* key, bool required) {
  try {
    const YAML::Node value = task[key];
    if (value.IsDefined() && value.IsScalar()) return value.as<std::string>();
  } catch (const YAML::Exception&) {
  }
  if (required) spdlog::info("task file lacks {}", key);
  return std::string();
}

// Folder of a file path, with a trailing "/" (empty for a bare name).
inline std::string folder_of(const std::string& path) {
  const std::string normal = ql::common::normalizeSeparators(path);
  const auto sep = normal.find_last_of('/');
  return sep == std::string::npos ? std::string() : normal.substr(0, sep + 1);
}

// Reads the IMU text (time, orientation quaternion, gyro, acceleration per
// record) into imu_queue and turns held accelerometer stretches into ramps.
template <class Wrapper, class ImuQueue>
void read_post_imu_file(Wrapper& w, const std::string& path, ImuQueue& imu_queue) {
  std::ifstream in(ql::common::pathFromUtf8(path));
  in.imbue(std::locale::classic());
  imu_queue.clear();
  w.imu_break_indices.clear();

  double time = 0.0;
  while (in >> time) {
    auto sample = std::make_shared<typename ImuQueue::value_type::element_type>();
    auto& s = *sample;
    // A record cut short by the end of the file or a bad token is not kept.
    if (!(in >> s.orientation[0] >> s.orientation[1] >> s.orientation[2] >> s.orientation[3] >> s.gyro[0] >>
          s.gyro[1] >> s.gyro[2] >> s.acc[0] >> s.acc[1] >> s.acc[2]))
      break;
    s.time = w.minusImuDelayTime ? time - w.imu_delay_time : time;

    // The device holds its accelerometer value until a new one arrives: a
    // change of acceleration z starts a new held stretch.
    if (w.imu_break_indices.empty()) {
      w.imu_break_indices.push_back(0);
    } else if (!(s.acc[2] == imu_queue.back()->acc[2])) {  // a NaN counts as a change
      w.imu_break_indices.push_back(static_cast<std::int32_t>(imu_queue.size()));
    }
    imu_queue.push_back(sample);
    if (w.last_imu_time) *w.last_imu_time = s.time;
  }

  if (imu_queue.size() > 2) {
    // Held stretches become linear ramps towards the next held value.
    for (std::size_t k = 0; k + 1 < w.imu_break_indices.size(); ++k) {
      const std::int32_t a = w.imu_break_indices[k];
      const std::int32_t b = w.imu_break_indices[k + 1];
      const auto start = *imu_queue[static_cast<std::size_t>(a)];
      const auto end = *imu_queue[static_cast<std::size_t>(b)];
      for (std::int32_t j = a; j < b; ++j) {
        auto& acc = imu_queue[static_cast<std::size_t>(j)]->acc;
        for (int axis = 0; axis < 3; ++axis) {
          const double va = start.acc[axis];
          const double vb = end.acc[axis];
          acc[axis] = static_cast<float>(va + (vb - va) / (b - a) * (j - a));
        }
      }
    }
    w.imu_sample_count.store(imu_queue.size());
  } else {
    w.imu_failed.store(true);
  }
}

// Reads the motor text (time, angle per record) into mark_queue; a record too
// short to carry the motor's turn marks the motor as not running. The record
// count is logged always, or only for a running motor.
template <class Wrapper, class MarkQueue>
void read_motor_file(Wrapper& w, const std::string& path, MarkQueue& mark_queue, bool log_count_when_short) {
  std::ifstream in(ql::common::pathFromUtf8(path));
  in.imbue(std::locale::classic());
  mark_queue.clear();
  spdlog::info("motor_version = {}", w.motor_version);

  double time = 0.0;
  double angle = 0.0;
  while (in >> time) {
    if (!(in >> angle)) break;
    // Motor versions 2 and 3 count their angle the other way round.
    if (w.motor_version == 2 || w.motor_version == 3) angle = 360.0 - angle;
    mark_queue.push_back(MarkInfo{std::string(), time, angle});
  }
  const bool too_short = mark_queue.size() < 2000;
  if (too_short) w.motor_running.store(false);
  if (!too_short || log_count_when_short) spdlog::info("motor_buffer = {}", mark_queue.size());
}

// After the recording was split into project_temp_path: reads the status file
// (LiDAR model, motor version and state), then decodes the packet capture into
// frames with the correction table (the split one when present) and removes
// the capture.
template <class Wrapper>
void decode_split_capture(Wrapper& w, const std::string& project_temp_path, const std::string& correction_path_in,
                          const std::string& task_file_path) {
  const std::string capture_path = project_temp_path + "post_data" + ".lidar.pcap";
  w.qlslam_data_tool.setPcdPath(project_temp_path);

  Slam_status_loader status(project_temp_path);
  const std::int32_t lidar_type = status.get_lidar_type_code();
  std::string model_suffix = "-16";
  std::uint32_t lines = 16;
  if (lidar_type == 1) {  // XT32
    model_suffix = "-32";
    lines = 32;
  } else if (lidar_type == 2) {  // XT32_300
    model_suffix = "M";
    lines = 32;
  }
  w.scan_lines.store(lines);
  w.motor_version = static_cast<std::uint32_t>(status.get_motor_version());
  w.motor_running.store(status.is_motor_running());
  w.status_ready.store(true);

  std::string correction_path = correction_path_in;
  const std::string temp_correction = project_temp_path + "correction.csv";
  std::error_code ec;
  if (std::filesystem::exists(ql::common::pathFromUtf8(temp_correction), ec)) correction_path = temp_correction;
  spdlog::info("default_correction_filename: {}", correction_path);

  spdlog::info("--- pcap2pcd begin ---");
  // The decoder takes the task file's folder: its default correction table
  // is that folder followed by "correction.csv".
  if (w.qlslam_data_tool.pcap2pcd(capture_path, folder_of(task_file_path), correction_path, model_suffix) != 1) {
    spdlog::info("pcap2pcd failed: {}", capture_path);
  }
  w.pcap_converted.store(true);
  spdlog::info("--- pcap2pcd done ---");

  std::filesystem::remove(ql::common::pathFromUtf8(capture_path), ec);
  if (ec) spdlog::info("Failed to remove the pcap");
}

// Failure of the parser thread: whoever waits on its flags stops waiting.
template <class Wrapper>
void parser_thread_failed(Wrapper& w, const char* what) {
  spdlog::info("dataParserThread failed{}{}", what ? ": " : "", what ? what : "");
  w.imu_failed.store(true);
  w.pcap_converted.store(true);
  w.status_ready.store(true);
}

}  // namespace source_data
