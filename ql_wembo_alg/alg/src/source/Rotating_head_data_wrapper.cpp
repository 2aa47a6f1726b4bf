#include "wembo_refine/Rotating_head_data_wrapper.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <locale>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>

#include "common/Utf8Path.h"
#include "source/recording_paths.h"
#include "wembo_refine/Preprocess.h"
#include "wembo_refine/getIMUDelayTime.h"
#include "wembo_refine/mapping_run_state.h"
#include "wembo_refine/slam_status_log.h"

namespace {

bool file_opens(const std::string& path) {
  std::ifstream in(ql::common::pathFromUtf8(path), std::ios::binary);
  return static_cast<bool>(in);
}

// The string value of a task-file key, or empty (with a log line) when the
// key is missing or not a scalar.
std::string task_string(const YAML::Node& task, const char* key, bool required) {
  try {
    const YAML::Node value = task[key];
    if (value.IsDefined() && value.IsScalar()) return value.as<std::string>();
  } catch (const YAML::Exception&) {
  }
  if (required) spdlog::info("task file lacks {}", key);
  return std::string();
}

// Folder of a file path, with a trailing "/" (empty for a bare name).
std::string folder_of(const std::string& path) {
  const std::string normal = ql::common::normalizeSeparators(path);
  const auto sep = normal.find_last_of('/');
  return sep == std::string::npos ? std::string() : normal.substr(0, sep + 1);
}

}  // namespace

Rotating_head_data_wrapper::Rotating_head_data_wrapper(const char* model, bool log_short_motor_count)
    : imu_delay_estimator(std::make_shared<GetIMUDelayTime>()),
      model_(model),
      log_short_motor_count_(log_short_motor_count) {}

Rotating_head_data_wrapper::~Rotating_head_data_wrapper() { flag_ext.store(true); }

void Rotating_head_data_wrapper::reset_source_state() {
  flag_ext.store(false);
  qlslam_data_tool = ql::fileworker_wembo::Qlslam_data_tool();
  imu_sample_count.store(0);
  task_file_path.clear();
  project_temp_path.clear();
  pcap_converted.store(false);
  status_ready.store(false);
  flag_all_valid_pcd_has_load_finish.store(false);
  scan_lines.store(16);
  imu_failed.store(false);
  motor_version = 1;
  lidar_buffer = nullptr;
  scan_time_buffer = nullptr;
  imu_buffer = nullptr;
  motor_buffer = nullptr;
  buffer_mutex = nullptr;
  last_lidar_time = nullptr;
  last_imu_time = nullptr;
  imu_delay_time = 0.0;
  imu_delay_estimator = std::make_shared<GetIMUDelayTime>();
  imu_break_indices.clear();
  imu_file_path.clear();
  motor_file_path.clear();
}

void Rotating_head_data_wrapper::set_shared_buffers(ScanQueue* lidar_buffer_in,
                                                    std::deque<double>* scan_time_buffer_in, ImuQueue* imu_buffer_in,
                                                    MarkQueue* motor_buffer_in, std::mutex* buffer_mutex_in,
                                                    double* last_lidar_time_in, double* last_imu_time_in,
                                                    const double* seconds_gap_from_src_begin_in) {
  lidar_buffer = lidar_buffer_in;
  scan_time_buffer = scan_time_buffer_in;
  imu_buffer = imu_buffer_in;
  motor_buffer = motor_buffer_in;
  buffer_mutex = buffer_mutex_in;
  last_lidar_time = last_lidar_time_in;
  last_imu_time = last_imu_time_in;
  seconds_gap_from_src_begin = seconds_gap_from_src_begin_in;
}

Rotating_head_data_wrapper::SourcePaths Rotating_head_data_wrapper::resolve_source_paths(
    const std::string& task_file_path_in) {
  const YAML::Node task = load_yaml_file(task_file_path_in);
  SourcePaths paths;
  paths.project_temp_path = task_string(task, "project_tempPath", true);
  paths.correction_path = task_string(task, "correctionfilepath", false);
  const std::string recording_path = task_string(task, "QLXOrvikK7QlSlamPath", true);
  const auto name_folder = split_recording_path(recording_path);
  paths.recording_name = name_folder.first;
  paths.recording_folder = name_folder.second;

  imu_file_path = paths.project_temp_path + "post_data.imudata.txt";
  motor_file_path = paths.project_temp_path + "loop_markinfo.txt";
  project_temp_path = paths.project_temp_path;

  spdlog::info("dataSourceName: {}", recording_path);
  spdlog::info("projectTempPath: {}", paths.project_temp_path);
  spdlog::info("qlslam_file_name: {}", paths.recording_name);
  spdlog::info("qlslam_file_path_name: {}", recording_path);
  return paths;
}

void Rotating_head_data_wrapper::dataParserThread() {
  try {
    qlslam_data_tool.indexReset();
    const SourcePaths paths = resolve_source_paths(task_file_path);
    qlslam_data_tool.indexReset();

    if (!split_recording(paths)) {
      // Nothing to decode: the source thread must not wait for scans that
      // never come, and the run driver ends the run on imu_failed.
      imu_failed.store(true);
      pcap_converted.store(true);
      status_ready.store(true);
      return;
    }
    decode_split_capture(paths);
  } catch (const std::exception& e) {
    parser_thread_failed(e.what());
  } catch (...) {
    parser_thread_failed(nullptr);
  }
}

// After the recording was split into project_temp_path: reads the status file
// (LiDAR model, motor version and state), then decodes the packet capture into
// frames with the correction table (the split one when present) and removes
// the capture.
void Rotating_head_data_wrapper::decode_split_capture(const SourcePaths& paths) {
  const std::string capture_path = paths.project_temp_path + "post_data" + ".lidar.pcap";
  qlslam_data_tool.setPcdPath(paths.project_temp_path);

  Slam_status_loader status(paths.project_temp_path);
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
  scan_lines.store(lines);
  motor_version = static_cast<std::uint32_t>(status.get_motor_version());
  motor_running.store(status.is_motor_running());
  status_ready.store(true);
  run_signal.notify();

  std::string correction_path = paths.correction_path;
  const std::string temp_correction = paths.project_temp_path + "correction.csv";
  std::error_code ec;
  if (std::filesystem::exists(ql::common::pathFromUtf8(temp_correction), ec)) correction_path = temp_correction;
  spdlog::info("default_correction_filename: {}", correction_path);

  // The frame feed waits for the decoder's frames; each one wakes it.
  ql::fileworker_wembo::Qlslam_data_tool::set_frame_listener([] { run_signal.notify(); });
  spdlog::info("--- pcap2pcd begin ---");
  // The decoder takes the task file's folder: its default correction table
  // is that folder followed by "correction.csv".
  if (qlslam_data_tool.pcap2pcd(capture_path, folder_of(task_file_path), correction_path, model_suffix) != 1) {
    spdlog::info("pcap2pcd failed: {}", capture_path);
  }
  pcap_converted.store(true);
  run_signal.notify();
  spdlog::info("--- pcap2pcd done ---");

  std::filesystem::remove(ql::common::pathFromUtf8(capture_path), ec);
  if (ec) spdlog::info("Failed to remove the pcap");
}

// Failure of the parser thread: whoever waits on its flags stops waiting.
void Rotating_head_data_wrapper::parser_thread_failed(const char* what) {
  spdlog::info("dataParserThread failed{}{}", what ? ": " : "", what ? what : "");
  imu_failed.store(true);
  pcap_converted.store(true);
  status_ready.store(true);
}

void Rotating_head_data_wrapper::request_feed_exit(bool flag, std::chrono::milliseconds max) {
  flag_ext.store(flag);
  run_signal.notify();
  if (flag)
    run_signal.wait_for(max, [this] { return flag_all_valid_pcd_has_load_finish.load() || !source_thread_running.load(); });
  else
    std::this_thread::sleep_for(max);
}

void Rotating_head_data_wrapper::end_without_scans() {
  flag_all_valid_pcd_has_load_finish.store(true);
  run_signal.notify();
}

void Rotating_head_data_wrapper::alg_get_src_data() {
  source_thread_running.store(true);
  struct EndsRunning {
    std::atomic<bool>& running;
    ~EndsRunning() {
      running.store(false);
      run_signal.notify();
    }
  } ends{source_thread_running};
  try {
    // The parser thread notifies the status and its own end.
    run_signal.wait_until([this] { return status_ready.load() || flag_ext.load(); });
    if (!status_ready.load()) {
      end_without_scans();
      return;
    }
    if (imu_failed.load()) {  // the parser found nothing to read
      end_without_scans();
      return;
    }

    if (!file_opens(imu_file_path)) {
      spdlog::info("miss post_imu_data: {}", imu_file_path);
      imu_failed.store(true);
      end_without_scans();
      return;
    }
    spdlog::info("post_imu_data: {}", imu_file_path);

    if (file_opens(motor_file_path)) {
      spdlog::info("post_motor_data: {}", motor_file_path);
    } else {
      spdlog::info("miss post_motor_data: {}", motor_file_path);
      minusImuDelayTime = false;
    }

    if (minusImuDelayTime && imu_delay_estimator && imu_delay_estimator->estimate(motor_file_path, imu_file_path)) {
      imu_delay_time = imu_delay_estimator->get();
      spdlog::info("IMU delay time:{}", imu_delay_time);
    }

    if (!buffer_mutex || !imu_buffer || !motor_buffer || !lidar_buffer || !scan_time_buffer || !last_lidar_time) {
      spdlog::info("{} source queues are not set", model_);
      imu_failed.store(true);
      end_without_scans();
      return;
    }

    {
      std::lock_guard<std::mutex> lock(*buffer_mutex);
      read_post_imu_data(imu_file_path, *imu_buffer);
      spdlog::info("imu data num: {}", imu_buffer->size());
      if (imu_failed.load()) {
        end_without_scans();
        return;
      }
    }

    if (file_opens(motor_file_path)) {
      std::lock_guard<std::mutex> lock(*buffer_mutex);
      read_motor_data(motor_file_path, *motor_buffer);
      spdlog::info("motor data num: {}", motor_buffer->size());
    } else {
      motor_running.store(false);
      if (!feeds_without_motor_file()) {
        end_without_scans();
        return;
      }
    }

    spdlog::info("read_lidar_data begin");
    feed_frames();
    spdlog::info("read_lidar_data done");
  } catch (const std::exception& e) {
    spdlog::info("alg_get_src_data failed: {}", e.what());
    flag_all_valid_pcd_has_load_finish.store(true);
  } catch (...) {
    spdlog::info("alg_get_src_data failed");
    flag_all_valid_pcd_has_load_finish.store(true);
  }
}

void Rotating_head_data_wrapper::read_post_imu_data(const std::string& path, ImuQueue& imu_queue) {
  std::ifstream in(ql::common::pathFromUtf8(path));
  in.imbue(std::locale::classic());
  imu_queue.clear();
  imu_break_indices.clear();

  double time = 0.0;
  while (in >> time) {
    auto sample = std::make_shared<ImuSample>();
    auto& s = *sample;
    // A record cut short by the end of the file or a bad token is not kept.
    if (!(in >> s.orientation[0] >> s.orientation[1] >> s.orientation[2] >> s.orientation[3] >> s.gyro[0] >>
          s.gyro[1] >> s.gyro[2] >> s.acc[0] >> s.acc[1] >> s.acc[2]))
      break;
    s.time = minusImuDelayTime ? time - imu_delay_time : time;

    // The device holds its accelerometer value until a new one arrives: a
    // change of acceleration z starts a new held stretch.
    if (imu_break_indices.empty()) {
      imu_break_indices.push_back(0);
    } else if (!(s.acc[2] == imu_queue.back()->acc[2])) {  // a NaN counts as a change
      imu_break_indices.push_back(static_cast<std::int32_t>(imu_queue.size()));
    }
    imu_queue.push_back(sample);
    if (last_imu_time) *last_imu_time = s.time;
  }

  if (imu_queue.size() > 2) {
    // Held stretches become linear ramps towards the next held value.
    for (std::size_t k = 0; k + 1 < imu_break_indices.size(); ++k) {
      const std::int32_t a = imu_break_indices[k];
      const std::int32_t b = imu_break_indices[k + 1];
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
    imu_sample_count.store(imu_queue.size());
  } else {
    imu_failed.store(true);
  }
}

void Rotating_head_data_wrapper::read_motor_data(const std::string& path, MarkQueue& mark_queue) {
  std::ifstream in(ql::common::pathFromUtf8(path));
  in.imbue(std::locale::classic());
  mark_queue.clear();
  spdlog::info("motor_version = {}", motor_version);

  double time = 0.0;
  double angle = 0.0;
  while (in >> time) {
    if (!(in >> angle)) break;
    // Motor versions 2 and 3 count their angle the other way round.
    if (motor_version == 2 || motor_version == 3) angle = 360.0 - angle;
    mark_queue.push_back(MarkInfo{std::string(), time, angle});
  }
  const bool too_short = mark_queue.size() < 2000;
  if (too_short) motor_running.store(false);
  if (!too_short || log_short_motor_count_) spdlog::info("motor_buffer = {}", mark_queue.size());
}

bool Rotating_head_data_wrapper::has_decoder_frame() { return qlslam_data_tool.has_cloud_from_pcap(); }

Rotating_head_data_wrapper::DecoderFrame Rotating_head_data_wrapper::take_decoder_frame() {
  return qlslam_data_tool.return_cloud_frame_from_pcap();
}

void Rotating_head_data_wrapper::run_frame_feed(std::mutex& mutex, ScanQueue& scan_queue,
                                                std::deque<double>& time_queue, double& last_time,
                                                const FrameConversion& convert) {
  spdlog::info("read_lidar_data main loop begin");
  if (!preprocess) preprocess = std::make_shared<Preprocess>();

  bool first_frame_dropped = false;
  bool scan_delivered = false;
  double reference_time = -1.0;
  int empty_frames = 0;
  std::uint64_t delivered = 0;

  while (true) {
    if (flag_ext.load()) break;
    if (pcap_converted.load() && !has_decoder_frame()) break;
    if (!has_decoder_frame()) {
      // Woken by each decoded frame, the decoder's end and a stop.
      run_signal.wait_for(kRunSignalBound,
                          [this] { return has_decoder_frame() || pcap_converted.load() || flag_ext.load(); });
      continue;
    }
    if (!first_frame_dropped) {
      // The first frame of a capture is usually a partial turn.
      take_decoder_frame();
      first_frame_dropped = true;
      continue;
    }

    // Back-pressure: wait while the mapping loop is far behind. A stop
    // request also ends this wait, or a stopped consumer would hold the
    // feed here for ever.
    // The mapping thread notifies each scan it takes.
    const auto has_room = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      return scan_queue.size() < kMaxQueuedScans;
    };
    run_signal.wait_until([&] { return has_room() || flag_ext.load(); });
    if (!has_room()) break;  // stopped

    DecoderFrame frame = take_decoder_frame();
    // A fresh conversion target for every frame: an empty frame must not
    // re-deliver the previous frame's points.
    auto converted = std::make_shared<pcl::PointCloud<PointXYZIRT>>();
    convert(frame, *converted);
    if (converted->points.empty()) {
      if (++empty_frames > kMaxEmptyFrames) break;
      continue;
    }

    const double start_time = converted->points.front().timestamp;
    const double gap = seconds_gap_from_src_begin ? *seconds_gap_from_src_begin : 0.0;
    if (gap > 0.0) {
      if (reference_time == -1.0) {
        reference_time = start_time;
        continue;
      }
      if (gap > start_time - reference_time) continue;
    }

    auto scan = std::make_shared<ScanCloud>();
    preprocess->hesai_handler(converted, scan, scan_lines.load());

    if (!scan_delivered) {
      lidar_base_time.store(std::trunc(start_time));
      spdlog::info("lidar_base_time = {:.10f}", lidar_base_time.load());
      scan_delivered = true;
    }

    {
      std::lock_guard<std::mutex> lock(mutex);
      scan_queue.push_back(scan);
      time_queue.push_back(start_time);
      last_time = start_time;
    }
    run_signal.notify();
    ++delivered;
    if (const std::int32_t pause_us = reader_pause_after_scan_us.load(); pause_us > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
  }

  spdlog::info("read_lidar_data main loop done");
  spdlog::info("scans delivered: {}", delivered);
  flag_all_valid_pcd_has_load_finish.store(true);
  run_signal.notify();
  spdlog::info("flag_all_valid_pcd_has_load_finish true");
}
