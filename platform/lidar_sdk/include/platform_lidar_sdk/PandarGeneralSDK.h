#pragma once
// Reader of PandarXT packet captures: decodes the point packets of a classic
// pcap file and hands one PointXYZIT frame per callback, in capture order.
// Shaped like the vendor reader that the recording decoders drive.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "platform_lidar_sdk/PointXYZIT.h"
#include "platform_lidar_sdk/XtAngleCorrection.h"
#include "platform_lidar_sdk_export.h"

class PLATFORM_LIDAR_SDK_EXPORT PandarGeneralSDK {
 public:
  using Cloud = pcl::PointCloud<PointXYZIT>;
  // Frame and the time (seconds) of its first firing.
  using FrameCallback = boost::function<void(boost::shared_ptr<Cloud>, double)>;

  // pcap_path: capture in UTF-8; start_angle in 0.01 degree (frames start there);
  // timezone_h: the host's offset from UTC in hours. The packets carry UTC
  // calendar times and the points get UTC epoch times, so the zone is only
  // recorded. lidar_type: "PandarXT-16", "PandarXT-32", "PandarXTM" (XT32_300).
  // The remaining arguments of the vendor reader are accepted and unused.
  PandarGeneralSDK(std::string pcap_path, FrameCallback callback, std::uint16_t start_angle, float timezone_h,
                   int pcl_type, std::string lidar_type, std::string frame_id, std::string timestamp_type,
                   bool coordinate_correction = false);
  ~PandarGeneralSDK();
  PandarGeneralSDK(const PandarGeneralSDK&) = delete;
  PandarGeneralSDK& operator=(const PandarGeneralSDK&) = delete;

  // Takes the content (not the path) of an angle-correction CSV. 0 when taken,
  // -1 when the table is malformed or has fewer rows than the model's channels;
  // then the design angles stay in use.
  int LoadLidarCorrectionFile(const std::string& content);

  // Reads the capture on the calling thread and calls the callback once per
  // frame. Returns at the end of the capture or soon after an exit request or
  // Stop. While the last room report was false it holds the next frame back.
  void Start();
  // Ends the work on the capture; Start returns before its next frame.
  void Stop();

  // Room report of the consumer's queue: false holds frames back until true.
  void get_dq_free_flag(bool has_room);
  // true asks Start to return soon.
  void get_exit_flag(bool exit_requested);

  float timezone() const { return timezone_h_; }

  // Test seam: called with every room report any reader receives (empty
  // function: none). Lets the tests of a consumer see what it reported.
  static void setRoomReportObserver(std::function<void(bool has_room)> observer);

 private:
  bool waitForRoom();

  std::string pcap_path_;
  FrameCallback callback_;
  std::uint16_t start_angle_;
  float timezone_h_;
  std::string lidar_type_;
  std::string frame_id_;
  std::optional<ql::lidar::XtAngleCorrection> correction_;

  std::mutex flow_mutex_;
  std::condition_variable flow_cv_;
  bool has_room_ = true;
  std::atomic<bool> exit_requested_{false};
};
