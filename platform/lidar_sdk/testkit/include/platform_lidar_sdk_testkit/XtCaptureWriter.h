#pragma once
// Writes synthetic PandarXT captures (classic pcap, Ethernet/IPv4/UDP) of a
// box-shaped room seen from its centre, and returns the scene points each
// frame should decode to. Used by tests and benchmarks only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform_lidar_sdk/XtAngleCorrection.h"
#include "platform_lidar_sdk/XtModel.h"

namespace ql::lidar::testkit {

struct XtScene {
  XtModelId model = XtModelId::XT16;
  int frames = 10;
  int firings_per_frame = 200;  // 36000 must be a multiple
  std::uint16_t rpm = 600;
  std::uint8_t return_mode = 0x37;          // 0x37 single; 0x39/0x3B/0x3C dual
  std::int64_t start_epoch_s = 1797465600;  // 2026-12-17 00:00:00 UTC
  std::uint32_t start_us = 250000;
  std::optional<XtAngleCorrection> angles;  // angles the scene is sampled with; design angles when empty
  bool extra_traffic = true;                // GPS and ARP frames between point packets
  std::vector<int> silent_frames;           // frames (from 0) in which no channel returns
};

struct XtScenePoint {
  double x, y, z;
  double t;  // absolute seconds
  std::uint16_t ring;
  std::uint8_t intensity;
};

using XtSceneFrames = std::vector<std::vector<XtScenePoint>>;

// Writes the capture; fills *frames (when given) with the scene points in the
// order a decoder produces them. False and *error on failure.
bool writeXtCapture(const std::string& path, const XtScene& scene, XtSceneFrames* frames, std::string* error);

}  // namespace ql::lidar::testkit
