#pragma once
// Layout and timing constants of the PandarXT point-cloud packets.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform_lidar_sdk_export.h"

namespace ql::lidar {

enum class XtModelId { XT16,
                       XT32,
                       XT32_300 };

struct PLATFORM_LIDAR_SDK_EXPORT XtModel {
  XtModelId id;
  const char* name;
  int lasers;
  int blocks;
  std::size_t payload_bytes;  // UDP payload: pre-header, header, blocks, tail, sequence
  // Firing time of the last firing relative to the packet time (microseconds).
  double block_time_const_us;
  // Firing delay of channel n (1-based) within a firing: first + step * (n - 1).
  double channel_first_us;
  double channel_step_us;
  // Design elevation of channel n (1-based): top - step * (n - 1); azimuth offset 0.
  double elevation_top_deg;
  double elevation_step_deg;

  std::size_t blockBytes() const { return 2 + 4 * static_cast<std::size_t>(lasers); }
  std::size_t tailOffset() const { return 12 + blockBytes() * static_cast<std::size_t>(blocks); }
  double defaultElevationDeg(int channel1) const { return elevation_top_deg - elevation_step_deg * (channel1 - 1); }
  double channelDelayUs(int channel1) const { return channel_first_us + channel_step_us * (channel1 - 1); }

  static const XtModel& get(XtModelId id);
  // The model whose packet header and payload length match; nullptr otherwise.
  static const XtModel* identify(const std::uint8_t* payload, std::size_t length);
  // The model named by a reader model text ("PandarXT-16", "PandarXT-32",
  // "PandarXTM", "PandarXT32_300"); nullptr when the text names none.
  static const XtModel* fromModelText(const std::string& text);
  // Returns per firing for a tail return-mode code: 1 single, 2 dual, 0 unknown.
  static int returnsPerFiring(std::uint8_t return_mode);
};

// UTC calendar fields of an epoch second, as the packet tail holds them:
// f = {year - 1900, month, day, hour, minute, second}; no time-zone state.
PLATFORM_LIDAR_SDK_EXPORT void utcEpochToCalendar(std::int64_t epoch_s, int f[6]);

// Seconds since 1970-01-01 of a UTC calendar date; no time-zone state involved.
PLATFORM_LIDAR_SDK_EXPORT std::int64_t utcCalendarToEpoch(int year, int month, int day, int hour, int minute,
                                                          int second);

}  // namespace ql::lidar
