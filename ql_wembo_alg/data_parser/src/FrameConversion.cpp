// LiDAR frames of the device build: the capture is decoded by the LiDAR
// reader, whose frame callback copies each frame into a bounded queue that the
// SLAM library's reader thread takes from, woken by the frame listener.
// Module-wide state: one conversion at a time per process.
#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "common/Utf8Path.h"
#include "platform_lidar_sdk/PandarGeneralSDK.h"
#include "platform_win/TimeZone.h"
#include "ql_fileworker_wembo/Qlslam_data_tool.h"

namespace ql::fileworker_wembo {

namespace {

using Cloud = pcl::PointCloud<PointXYZIT>;
constexpr const char* kFrameLogPrefix = "[QLSLAM] ";

// Lock order: pandar_sdk_mutex before cloud_frame_queue_mutex.
std::mutex pandar_sdk_mutex;
std::shared_ptr<PandarGeneralSDK> pandar_sdk;  // guarded by pandar_sdk_mutex
std::mutex cloud_frame_queue_mutex;
std::deque<Cloud> cloud_frame_queue;  // guarded by cloud_frame_queue_mutex
std::string pcd_path;                 // guarded by pandar_sdk_mutex
std::atomic<int> frameItem{0};
std::function<void()> frame_listener;  // guarded by pandar_sdk_mutex

std::size_t queuedFrames() {
  std::lock_guard<std::mutex> lock(cloud_frame_queue_mutex);
  return cloud_frame_queue.size();
}

// Called by the reader once per frame, on the thread that runs Start.
void pcap_frame_callback(boost::shared_ptr<Cloud> cld, double /*frame_time*/) {
  try {
    if (!cld) return;
    cld->width = static_cast<std::uint32_t>(cld->size());
    cld->height = 1;
    ++frameItem;
    std::lock_guard<std::mutex> sdk_lock(pandar_sdk_mutex);
    if (!pandar_sdk) return;  // stopped or reset: the frame is dropped
    pandar_sdk->get_dq_free_flag(queuedFrames() < MAX_QUEUED_CLOUD_FRAMES);
    // Appended while the instance is known to be registered, so that no
    // frame is queued once stopAdvace has returned.
    {
      std::lock_guard<std::mutex> queue_lock(cloud_frame_queue_mutex);
      cloud_frame_queue.push_back(*cld);
    }
    if (frame_listener) frame_listener();
  } catch (const std::exception& e) {
    std::printf("%sframe dropped: %s\n", kFrameLogPrefix, e.what());
  }
}

}  // namespace

int Qlslam_data_tool::pcap2pcd(std::string pcap_path, std::string mapconfig_path, std::string correction_path,
                               std::string lidar_type) {
  try {
    frameItem = 0;
    {
      std::lock_guard<std::mutex> lock(pandar_sdk_mutex);
      pandar_sdk.reset();
    }
    {
      std::lock_guard<std::mutex> lock(cloud_frame_queue_mutex);
      cloud_frame_queue.clear();
    }

    // Bias in minutes, universal = local + bias; the reader takes the zone in
    // hours, counted in five-minute steps.
    ql::platform::win::TIME_ZONE_INFORMATION tzi;
    ql::platform::win::GetTimeZoneInformation(&tzi);
    const int tz_steps = -tzi.Bias / 5;
    std::printf("%stzRet = %d\n", kFrameLogPrefix, tz_steps);
    const float timezone_h = static_cast<float>(tz_steps) / 12.0f;

    auto sdk = std::make_shared<PandarGeneralSDK>(pcap_path, &pcap_frame_callback, 0, timezone_h, 1,
                                                  "PandarXT" + lidar_type, "", "", false);
    {
      std::lock_guard<std::mutex> lock(pandar_sdk_mutex);
      pandar_sdk = sdk;
    }

    std::string chosen = correction_path.empty() ? mapconfig_path + "correction.csv" : correction_path;
    const bool decoded_correction = names_from_decode_ && file_exist(section_paths_[ql::qldata_record::kQlslamCorrection]);
    if (decoded_correction) chosen = section_paths_[ql::qldata_record::kQlslamCorrection];
    std::ifstream correction(ql::common::pathFromUtf8(chosen), std::ios::binary);
    if (correction) {
      std::printf("%sOpen correction file %s succeed\n", kFrameLogPrefix, chosen.c_str());
      std::ostringstream content;
      content << correction.rdbuf();
      const int rc = sdk->LoadLidarCorrectionFile(content.str());
      std::printf("Load correction file from %s %s\n", chosen.c_str(), rc == 0 ? "succeed" : "failed");
    } else {
      std::printf("Open correction file %s failed\n", chosen.c_str());
    }
    correction.close();

    // Not under pandar_sdk_mutex: the frame callback takes it.
    sdk->Start();
    sdk->Stop();
    std::printf("mapconfig_path = %s\n", mapconfig_path.c_str());

    if (decoded_correction && file_exist(section_paths_[ql::qldata_record::kQlslamCorrection])) {
      std::error_code ec;
      std::filesystem::remove(ql::common::pathFromUtf8(section_paths_[ql::qldata_record::kQlslamCorrection]), ec);
      if (!ec) std::printf("%sCorrection file %s delete ok\n", kFrameLogPrefix, section_paths_[ql::qldata_record::kQlslamCorrection].c_str());
    }
    return 1;
  } catch (const std::exception& e) {
    std::printf("%spcap2pcd failed: %s\n", kFrameLogPrefix, e.what());
    return 0;
  }
}

void Qlslam_data_tool::setPcdPath(std::string path) {
  std::lock_guard<std::mutex> lock(pandar_sdk_mutex);
  pcd_path = std::move(path);
}

void Qlslam_data_tool::indexReset() {
  std::shared_ptr<PandarGeneralSDK> old;
  {
    std::lock_guard<std::mutex> lock(pandar_sdk_mutex);
    old = std::move(pandar_sdk);
    frameItem = 0;
  }
  if (old) old->get_exit_flag(true);  // a conversion still inside Start ends instead of blocking
}

// The instance is taken out of the module state under the lock and told to
// exit; a conversion still inside Start holds its own reference, so the
// instance is destroyed only after Start and Stop have returned. No waits.
void Qlslam_data_tool::stopAdvace() {
  std::shared_ptr<PandarGeneralSDK> old;
  {
    std::lock_guard<std::mutex> lock(pandar_sdk_mutex);
    if (!pandar_sdk) return;
    old = std::move(pandar_sdk);
    old->get_exit_flag(true);
    old->Stop();
  }
}

void Qlslam_data_tool::get_exit_flag(bool exit_requested) {
  std::lock_guard<std::mutex> lock(pandar_sdk_mutex);
  if (!pandar_sdk) return;
  pandar_sdk->get_exit_flag(exit_requested);
  if (exit_requested) pandar_sdk->Stop();
}

void Qlslam_data_tool::set_frame_listener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(pandar_sdk_mutex);
  frame_listener = std::move(listener);
}

bool Qlslam_data_tool::has_cloud_from_pcap() {
  std::lock_guard<std::mutex> lock(cloud_frame_queue_mutex);
  return !cloud_frame_queue.empty();
}

pcl::PointCloud<PointXYZIT> Qlslam_data_tool::return_cloud_frame_from_pcap() {
  std::lock_guard<std::mutex> sdk_lock(pandar_sdk_mutex);
  std::lock_guard<std::mutex> queue_lock(cloud_frame_queue_mutex);
  Cloud frame;
  if (cloud_frame_queue.empty()) return frame;
  frame = std::move(cloud_frame_queue.front());
  cloud_frame_queue.pop_front();
  if (pandar_sdk) pandar_sdk->get_dq_free_flag(cloud_frame_queue.size() < MAX_QUEUED_CLOUD_FRAMES);
  return frame;
}

}  // namespace ql::fileworker_wembo
