#include "wembo_refine/M2_data_wrapper.h"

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

#include "wembo_refine/Preprocess.h"
#include "common/Utf8Path.h"
#include "source/getIMUDelayTime.h"
#include "source/lidar_frame_feed.h"
#include "wembo_refine/mapping_run_state.h"
#include "source/recording_paths.h"
#include "wembo_refine/slam_status_log.h"
#include "source/source_data_readers.h"

namespace {

using source_data::file_opens;
using source_data::folder_of;
using source_data::sleep_ms;
using source_data::task_string;

}  // namespace

M2_data_wrapper::M2_data_wrapper() : imu_delay_estimator(std::make_shared<GetIMUDelayTime>()) {}

// The reader threads are joined before the run deletes its readers, so no
// thread is left to notice flag_ext; it is set for any late reader anyway.
M2_data_wrapper::~M2_data_wrapper() { flag_ext.store(true); }

void M2_data_wrapper::reset() {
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

void M2_data_wrapper::set_shared_buffers(ScanQueue* lidar_buffer_in, std::deque<double>* scan_time_buffer_in,
                                         ImuQueue* imu_buffer_in, MarkQueue* motor_buffer_in,
                                         std::mutex* buffer_mutex_in, double* last_lidar_time_in,
                                         double* last_imu_time_in, const double* seconds_gap_from_src_begin_in) {
  lidar_buffer = lidar_buffer_in;
  scan_time_buffer = scan_time_buffer_in;
  imu_buffer = imu_buffer_in;
  motor_buffer = motor_buffer_in;
  buffer_mutex = buffer_mutex_in;
  last_lidar_time = last_lidar_time_in;
  last_imu_time = last_imu_time_in;
  seconds_gap_from_src_begin = seconds_gap_from_src_begin_in;
}

M2_data_wrapper::SourcePaths M2_data_wrapper::resolve_source_paths(const std::string& task_file_path_in) {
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

int M2_data_wrapper::check_source_data() {
  qlslam_data_tool.indexReset();
  const SourcePaths paths = resolve_source_paths(task_file_path);
  qlslam_data_tool.indexReset();
  return qlslam_data_tool.data_correction(paths.recording_name, paths.recording_folder, paths.project_temp_path);
}

void M2_data_wrapper::dataParserThread() {
  try {
    qlslam_data_tool.indexReset();
    const SourcePaths paths = resolve_source_paths(task_file_path);
    qlslam_data_tool.indexReset();

    if (!qlslam_data_tool.decode(paths.recording_name, paths.recording_folder, paths.project_temp_path)) {
      // No section files: the source thread must not wait for scans that
      // never come, and the run driver ends the run on imu_failed.
      spdlog::info("failed to decode the recording: {}{}.qlslam", paths.recording_folder, paths.recording_name);
      imu_failed.store(true);
      pcap_converted.store(true);
      status_ready.store(true);
      return;
    }

    source_data::decode_split_capture(*this, paths.project_temp_path, paths.correction_path, task_file_path);
  } catch (const std::exception& e) {
    source_data::parser_thread_failed(*this, e.what());
  } catch (...) {
    source_data::parser_thread_failed(*this, nullptr);
  }
}

void M2_data_wrapper::finish_feed() { flag_all_valid_pcd_has_load_finish.store(true); }

void M2_data_wrapper::alg_get_src_data() {
  try {
    while (!status_ready.load()) {
      if (flag_ext.load()) {
        finish_feed();
        return;
      }
      sleep_ms(2);
    }
    if (imu_failed.load()) {  // the parser found nothing to read
      finish_feed();
      return;
    }

    if (!file_opens(imu_file_path)) {
      spdlog::info("miss post_imu_data: {}", imu_file_path);
      imu_failed.store(true);
      finish_feed();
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
      spdlog::info("M2 source queues are not set");
      imu_failed.store(true);
      finish_feed();
      return;
    }

    {
      std::lock_guard<std::mutex> lock(*buffer_mutex);
      read_post_imu_data(imu_file_path, *imu_buffer);
      spdlog::info("imu data num: {}", imu_buffer->size());
      if (imu_failed.load()) {
        finish_feed();
        return;
      }
    }

    if (file_opens(motor_file_path)) {
      std::lock_guard<std::mutex> lock(*buffer_mutex);
      read_motor_data(motor_file_path, *motor_buffer);
      spdlog::info("motor data num: {}", motor_buffer->size());
    } else {
      motor_running.store(false);
    }

    spdlog::info("read_lidar_data begin");
    read_lidar_data(*buffer_mutex, *lidar_buffer, *scan_time_buffer, *last_lidar_time);
    spdlog::info("read_lidar_data done");
  } catch (const std::exception& e) {
    spdlog::info("alg_get_src_data failed: {}", e.what());
    finish_feed();
  } catch (...) {
    spdlog::info("alg_get_src_data failed");
    finish_feed();
  }
}

void M2_data_wrapper::exit_flag_to_sdk(bool flag) {
  flag_ext.store(flag);
  sleep_ms(500);
  spdlog::info("M2_data_wrapper.flag_ext set to true");
  qlslam_data_tool.stopAdvace();
  spdlog::info("M2_data_wrapper qlslam_data_tool.stopAdvace");
}

void M2_data_wrapper::read_post_imu_data(const std::string& path, ImuQueue& imu_queue) {
  source_data::read_post_imu_file(*this, path, imu_queue);
}

void M2_data_wrapper::read_motor_data(const std::string& path, MarkQueue& mark_queue) {
  source_data::read_motor_file(*this, path, mark_queue, true);
}

bool M2_data_wrapper::has_decoder_frame() { return qlslam_data_tool.has_cloud_from_pcap(); }

M2_data_wrapper::DecoderFrame M2_data_wrapper::take_decoder_frame() {
  return qlslam_data_tool.return_cloud_frame_from_pcap();
}

void M2_data_wrapper::read_lidar_data(std::mutex& mutex, ScanQueue& scan_queue, std::deque<double>& time_queue,
                                      double& last_time) {
  spdlog::info("read_lidar_data main loop begin");
  if (!preprocess) preprocess = std::make_shared<Preprocess>();

  bool first_frame_dropped = false;
  bool scan_delivered = false;
  double reference_time = -1.0;
  int empty_frames = 0;
  auto converted = std::make_shared<pcl::PointCloud<PointXYZIRT>>();

  while (true) {
    if (flag_ext.load()) break;
    if (pcap_converted.load() && !has_decoder_frame()) break;
    sleep_ms(1);
    if (!has_decoder_frame()) {
      sleep_ms(2);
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
    bool stopped = false;
    while (true) {
      std::size_t queued = 0;
      {
        std::lock_guard<std::mutex> lock(mutex);
        queued = scan_queue.size();
      }
      if (queued < kMaxQueuedScans) break;
      if (flag_ext.load()) {
        stopped = true;
        break;
      }
      sleep_ms(1);
    }
    if (stopped) break;

    DecoderFrame frame = take_decoder_frame();
    // A fresh conversion target: an empty frame must not re-deliver the
    // previous frame's points.
    converted->clear();
    convert_hesai_frame(*converted, frame);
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

    std::lock_guard<std::mutex> lock(mutex);
    scan_queue.push_back(scan);
    time_queue.push_back(start_time);
    last_time = start_time;
  }

  spdlog::info("read_lidar_data main loop done");
  flag_all_valid_pcd_has_load_finish.store(true);
  spdlog::info("flag_all_valid_pcd_has_load_finish true");
}
