#pragma once
// Turns XT point-cloud packets into frames of PointXYZIT, cutting a frame where
// the block azimuth passes the start angle.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform_lidar_sdk/PointXYZIT.h"
#include "platform_lidar_sdk/XtAngleCorrection.h"
#include "platform_lidar_sdk/XtModel.h"
#include "platform_lidar_sdk_export.h"

namespace ql::lidar {

class PLATFORM_LIDAR_SDK_EXPORT XtFrameDecoder {
 public:
  using Cloud = pcl::PointCloud<PointXYZIT>;
  // Receives each finished frame and the time of its first firing (seconds).
  using FrameSink = std::function<void(std::shared_ptr<Cloud>, double)>;

  // start_angle in 0.01 degree; a frame ends where the azimuth passes it.
  explicit XtFrameDecoder(std::uint16_t start_angle = 0);

  // Angle correction to use for heads with at most that many channels; without
  // one (or when it has fewer rows than the head's channels) the design angles
  // are used.
  void setCorrection(std::optional<XtAngleCorrection> correction);

  // Decodes one UDP payload. Returns false (and changes nothing) when it is no
  // XT point packet or is malformed; finished frames go to the sink.
  bool addPacket(const std::uint8_t* payload, std::size_t length, const FrameSink& sink);
  // Hands over the frame in progress, if it holds any block.
  void flush(const FrameSink& sink);

  // The model of the last decoded packet, or nullptr before the first one.
  const XtModel* model() const { return model_; }

 private:
  struct ChannelTable {
    std::vector<float> cos_el, sin_el, cos_off, sin_off;
    std::vector<double> delay_s;
  };
  void prepareModel(const XtModel& model);
  bool passesStart(std::uint16_t previous, std::uint16_t current) const;
  void startFrame();

  std::uint16_t start_angle_;
  std::optional<XtAngleCorrection> correction_;
  const XtModel* model_ = nullptr;
  ChannelTable channels_;
  std::vector<float> sin_az_, cos_az_;  // per 0.01 degree
  std::shared_ptr<Cloud> frame_;
  bool frame_has_block_ = false;
  std::size_t last_frame_size_ = 0;
  double frame_time_ = 0.0;
  std::uint16_t previous_azimuth_ = 0;
};

}  // namespace ql::lidar
