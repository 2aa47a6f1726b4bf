/*
 * Turns a recording named by the task file into scans in the shared queues. The paths are resolved
 * from the task file, qlslam_data_tool corrects and decodes the recording, and the frame feed then
 * runs each decoded frame through convert_hesai_frame. Scans, their times and the last lidar time
 * are handed to the feed together with one mutex.
 */
#include "wembo_refine/M2_data_wrapper.h"

#include <chrono>
#include <thread>

#include <spdlog/spdlog.h>

#include "source/lidar_frame_feed.h"

M2_data_wrapper::M2_data_wrapper() : Rotating_head_data_wrapper("M2", true) {}

// The reader threads are joined before the run deletes its readers, so no
// thread is left to notice flag_ext; it is set for any late reader anyway.
M2_data_wrapper::~M2_data_wrapper() { flag_ext.store(true); }

void M2_data_wrapper::reset() { reset_source_state(); }

// Passes on the result of data_correction unchanged.
int M2_data_wrapper::check_source_data() {
  qlslam_data_tool.indexReset();
  const SourcePaths paths = resolve_source_paths(task_file_path);
  qlslam_data_tool.indexReset();
  return qlslam_data_tool.data_correction(paths.recording_name, paths.recording_folder, paths.project_temp_path);
}

bool M2_data_wrapper::split_recording(const SourcePaths& paths) {
  if (qlslam_data_tool.decode(paths.recording_name, paths.recording_folder, paths.project_temp_path)) return true;
  spdlog::info("failed to decode the recording: {}{}.qlslam", paths.recording_folder, paths.recording_name);
  return false;
}

void M2_data_wrapper::exit_flag_to_sdk(bool flag) {
  request_feed_exit(flag, std::chrono::milliseconds(500));
  spdlog::info("M2_data_wrapper.flag_ext set to true");
  qlslam_data_tool.stopAdvace();
  spdlog::info("M2_data_wrapper qlslam_data_tool.stopAdvace");
}

// All four pointers are dereferenced here, so the shared buffers must be set before the feed
// starts.
void M2_data_wrapper::feed_frames() {
  read_lidar_data(*buffer_mutex, *lidar_buffer, *scan_time_buffer, *last_lidar_time);
}

void M2_data_wrapper::read_lidar_data(std::mutex& mutex, ScanQueue& scan_queue, std::deque<double>& time_queue,
                                      double& last_time) {
  run_frame_feed(mutex, scan_queue, time_queue, last_time,
                 [](DecoderFrame& frame, pcl::PointCloud<PointXYZIRT>& converted) {
                   // Only the conversion is specific to this wrapper; queueing is left to
                   // run_frame_feed.
                   convert_hesai_frame(converted, frame);
                 });
}
