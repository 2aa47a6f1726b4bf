#pragma once
// Point packets of the PandarXT heads (XT16, XT32, XT32_300) in the public
// layout (single return 0x37, or a dual-return mode with two blocks a
// firing), with the firing times a reader derives from them: firing g of the
// capture is at azimuth
// (first_azimuth + g * step) mod 360 deg, and its time is what the packet's
// time stamp, the head's block constant and the firing period
// (step / (rpm * 6 deg/s)) give back, so a decoder recovers it to rounding.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform_lidar_sdk/XtAngleCorrection.h"
#include "platform_lidar_sdk/XtModel.h"

namespace ql::lidar::testkit {

struct XtTiming {
  XtModelId model = XtModelId::XT16;
  std::uint16_t rpm = 600;
  // Azimuth advance between firings, 0.01 deg; divides 36000.
  int azimuth_step_cdeg = 18;
  int first_azimuth_cdeg = 0;
  // Packet time stamp (UTC microseconds since 1970) aimed at for firing 0.
  std::int64_t start_us = 0;
  std::uint8_t return_mode = 0x37;  // 0x37 single; 0x39/0x3B/0x3C dual
};

class XtPacketEncoder {
 public:
  explicit XtPacketEncoder(const XtTiming& timing);

  const XtModel& model() const { return model_; }
  int lasers() const { return model_.lasers; }
  int returnsPerFiring() const { return returns_; }
  int firingsPerPacket() const { return model_.blocks / returns_; }
  double firingPeriod_s() const { return period_s_; }
  // Seconds since 1970 of firing g as a reader computes it from the packet.
  double firingTime(std::int64_t g) const;
  // Azimuth of firing g, 0.01 deg.
  std::uint16_t firingAzimuth(std::int64_t g) const;
  // Delay of channel ch (0-based) after its firing, seconds.
  double channelDelay_s(int ch) const { return model_.channelDelayUs(ch + 1) * 1e-6; }
  // Packet time stamp (microseconds since 1970) of packet j.
  std::int64_t packetTime_us(std::int64_t j) const;

  // Payload of packet j. range_m and intensity hold a value per block and
  // channel, block-major (model().blocks x lasers(); block k * returns + r
  // is return r of the packet's firing k); a range of 0 (or one beyond the
  // 16-bit field) encodes no return. The sequence number is j + 1.
  std::vector<std::uint8_t> encode(std::int64_t j, const float* range_m, const std::uint8_t* intensity) const;

 private:
  XtModel model_;
  XtTiming timing_;
  int returns_ = 1;
  double period_s_ = 50e-6;
};

// Elevation and azimuth offset per channel: the correction table when it
// holds the model's channels, else the design angles.
struct XtChannelAngles {
  std::vector<double> elevation_deg;
  std::vector<double> azimuth_offset_deg;

  static XtChannelAngles of(const XtModel& model,
                            const std::optional<XtAngleCorrection>& correction);
  // Table text "Channel,Elevation,Azimuth" with one row per channel, CR LF.
  std::string correctionCsv() const;
};

}  // namespace ql::lidar::testkit
