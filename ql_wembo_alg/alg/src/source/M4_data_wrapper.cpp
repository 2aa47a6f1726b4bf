#include "wembo_refine/M4_data_wrapper.h"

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
#include "ht_zephrin/HtZephrin.h"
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

bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(ql::common::pathFromUtf8(path), ec);
}

}  // namespace

pcl::PointCloud<PointXYZIRT> convert_frame_with_motor_angle(const pcl::PointCloud<PointXYZIT>& frame,
                                                            std::deque<MarkInfo> motor,
                                                            const Eigen::Matrix4d& motor_mount_transform) {
  pcl::PointCloud<PointXYZIRT> out;
  const std::size_t n = frame.points.size();
  if (n == 0) return out;

  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return frame.points[a].timestamp < frame.points[b].timestamp;
  });
  const double first_t = frame.points[order.front()].timestamp;
  const double last_t = frame.points[order.back()].timestamp;
  // The motor records must span the whole frame; interpolation needs two.
  if (motor.size() < 2 || last_t > motor.back().time || motor.front().time > first_t) return out;

  out.points.resize(n);
  out.width = static_cast<std::uint32_t>(n);
  out.height = 1;
  out.is_dense = frame.is_dense;

  const Eigen::Matrix3d mount_r = motor_mount_transform.block<3, 3>(0, 0);
  const Eigen::Vector3d mount_t = motor_mount_transform.block<3, 1>(0, 3);
  for (std::size_t k = 0; k < n; ++k) {
    const PointXYZIT& src = frame.points[order[k]];
    const double t = src.timestamp;
    while (motor.size() > 2 && t > motor[1].time) motor.pop_front();
    const MarkInfo& c = motor[0];
    const MarkInfo& e = motor[1];
    const double span = e.time - c.time;
    // A zero span only happens when every point carries the records' time.
    const float f = span > 0.0 ? static_cast<float>((t - c.time) / span) : 0.0f;
    double a;
    if (e.value - c.value > 180.0) {
      a = (e.value - c.value - 360.0) * f + (c.value + 360.0);
    } else if (c.value - e.value > 180.0) {
      a = (e.value + 360.0 - c.value) * f + c.value;
    } else {
      a = f * (e.value - c.value) + c.value;
    }
    if (a >= 360.0) a -= 360.0;
    const double theta = a / 180.0 * M_PI;
    const Eigen::Vector3d p = mount_r * Eigen::Vector3d(src.x, src.y, src.z) + mount_t;
    // Rotation about y: (x, y, z) -> (x cos + z sin, y, -x sin + z cos).
    const double ct = std::cos(theta);
    const double st = std::sin(theta);
    PointXYZIRT& dst = out.points[k];
    dst.x = static_cast<float>(ct * p.x() + st * p.z());
    dst.y = static_cast<float>(p.y());
    dst.z = static_cast<float>(-st * p.x() + ct * p.z());
    dst.intensity = src.intensity;
    dst.ring = src.ring;
    dst.timestamp = src.timestamp;
  }
  return out;
}

M4_data_wrapper::M4_data_wrapper() : imu_delay_estimator(std::make_shared<GetIMUDelayTime>()) {}

M4_data_wrapper::~M4_data_wrapper() {
  flag_ext.store(true);
  sleep_ms(500);
  release_device_data();
}

void M4_data_wrapper::release_device_data() {
  if (!device_data) return;
  device_data->close();
  delete device_data;
  device_data = nullptr;
}

void M4_data_wrapper::reset() {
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
  no_scan_will_come.store(false);
  release_device_data();
}

void M4_data_wrapper::set_shared_buffers(ScanQueue* lidar_buffer_in, std::deque<double>* scan_time_buffer_in,
                                         ImuQueue* imu_buffer_in, MarkQueue* motor_buffer_in,
                                         std::mutex* buffer_mutex_in, double* last_lidar_time_in,
                                         double* last_imu_time_in, const double* seconds_gap_from_src_begin_in,
                                         const Eigen::Matrix4d& transform) {
  lidar_buffer = lidar_buffer_in;
  scan_time_buffer = scan_time_buffer_in;
  imu_buffer = imu_buffer_in;
  motor_buffer = motor_buffer_in;
  buffer_mutex = buffer_mutex_in;
  last_lidar_time = last_lidar_time_in;
  last_imu_time = last_imu_time_in;
  seconds_gap_from_src_begin = seconds_gap_from_src_begin_in;
  motor_mount_transform = transform;
}

M4_data_wrapper::SourcePaths M4_data_wrapper::resolve_source_paths(const std::string& task_file_path_in) {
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

std::string M4_data_wrapper::resolve_recording(const SourcePaths& paths) {
  const std::string base = paths.recording_folder + paths.recording_name;
  if (file_exists(base + ".qlslam")) return base + ".qlslam";
  if (file_exists(base + ".qlxslam")) return base + ".qlxslam";
  return base;
}

int M4_data_wrapper::prepare_source_data() {
  qlslam_data_tool.indexReset();
  const SourcePaths paths = resolve_source_paths(task_file_path);
  qlslam_data_tool.indexReset();
  const int n = qlslam_data_tool.data_correction(paths.recording_name, paths.recording_folder, paths.project_temp_path);
  const std::string recording = resolve_recording(paths);
  if (!device_data) {
    device_data = new HtZephrin(ql::common::pathFromUtf8(recording), HT_ZEPHRIN_OPEN_READ,
                                ql::common::pathFromUtf8(paths.project_temp_path), nullptr);
  }
  return device_data->opened ? 1 : n;
}

void M4_data_wrapper::end_without_scans() {
  no_scan_will_come.store(true);
  flag_all_valid_pcd_has_load_finish.store(true);
}

void M4_data_wrapper::dataParserThread() {
  try {
    qlslam_data_tool.indexReset();
    const SourcePaths paths = resolve_source_paths(task_file_path);
    qlslam_data_tool.indexReset();

    const std::string recording = resolve_recording(paths);
    if (!device_data) {
      device_data = new HtZephrin(ql::common::pathFromUtf8(recording), HT_ZEPHRIN_OPEN_READ,
                                  ql::common::pathFromUtf8(paths.project_temp_path), nullptr);
    }
    device_data->decode_for_slam(ql::common::pathFromUtf8(paths.project_temp_path));
    device_data->close();

    source_data::decode_split_capture(*this, paths.project_temp_path, paths.correction_path, task_file_path);
  } catch (const std::exception& e) {
    source_data::parser_thread_failed(*this, e.what());
  } catch (...) {
    source_data::parser_thread_failed(*this, nullptr);
  }
}

void M4_data_wrapper::alg_get_src_data() {
  try {
    while (!status_ready.load()) {
      if (flag_ext.load()) {
        end_without_scans();
        return;
      }
      sleep_ms(2);
    }
    if (imu_failed.load()) {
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
      spdlog::info("M4 source queues are not set");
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

    if (!file_opens(motor_file_path)) {
      // Without motor angles no frame can be carried into the motor frame.
      motor_running.store(false);
      end_without_scans();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(*buffer_mutex);
      read_motor_data(motor_file_path, *motor_buffer);
      spdlog::info("motor data num: {}", motor_buffer->size());
    }

    spdlog::info("read_lidar_data begin");
    MarkQueue motor_copy;
    {
      std::lock_guard<std::mutex> lock(*buffer_mutex);
      motor_copy = *motor_buffer;
    }
    read_lidar_data(*buffer_mutex, *lidar_buffer, *scan_time_buffer, *last_lidar_time, motor_copy);
    spdlog::info("read_lidar_data done");
  } catch (const std::exception& e) {
    spdlog::info("alg_get_src_data failed: {}", e.what());
    flag_all_valid_pcd_has_load_finish.store(true);
  } catch (...) {
    spdlog::info("alg_get_src_data failed");
    flag_all_valid_pcd_has_load_finish.store(true);
  }
}

void M4_data_wrapper::exit_flag_to_sdk(bool flag) {
  flag_ext.store(flag);
  sleep_ms(500);
  qlslam_data_tool.stopAdvace();
}

// Same reading as the M2 wrapper: eleven numbers per line (time, four
// orientation values, angular velocity, acceleration); held accelerations
// become ramps towards the next held value.
void M4_data_wrapper::read_post_imu_data(const std::string& path, ImuQueue& imu_queue) {
  source_data::read_post_imu_file(*this, path, imu_queue);
}

void M4_data_wrapper::read_motor_data(const std::string& path, MarkQueue& mark_queue) {
  source_data::read_motor_file(*this, path, mark_queue, false);
}

bool M4_data_wrapper::has_decoder_frame() { return qlslam_data_tool.has_cloud_from_pcap(); }

M4_data_wrapper::DecoderFrame M4_data_wrapper::take_decoder_frame() {
  return qlslam_data_tool.return_cloud_frame_from_pcap();
}

void M4_data_wrapper::read_lidar_data(std::mutex& mutex, ScanQueue& scan_queue, std::deque<double>& time_queue,
                                      double& last_time, const MarkQueue& motor_records) {
  spdlog::info("read_lidar_data main loop begin");
  if (!preprocess) preprocess = std::make_shared<Preprocess>();

  bool first_frame_dropped = false;
  bool scan_delivered = false;
  double reference_time = -1.0;
  int empty_frames = 0;

  while (true) {
    if (flag_ext.load()) break;
    if (pcap_converted.load() && !has_decoder_frame()) break;
    sleep_ms(1);
    if (!has_decoder_frame()) {
      sleep_ms(2);
      continue;
    }
    if (!first_frame_dropped) {
      take_decoder_frame();
      first_frame_dropped = true;
      continue;
    }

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
    // The marks are made on the frame itself so that they reach the scan as
    // intensity -1.0, as in the M2 feed.
    mark_grazing_points(frame);
    auto converted = std::make_shared<pcl::PointCloud<PointXYZIRT>>(
        convert_frame_with_motor_angle(frame, motor_records, motor_mount_transform));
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
