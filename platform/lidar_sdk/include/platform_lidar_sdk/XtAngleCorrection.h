#pragma once
// Per-unit angle correction of an XT head: elevation and azimuth offset of
// every channel, read from the sensor's correction CSV.
#include <optional>
#include <string>
#include <vector>

#include "platform_lidar_sdk_export.h"

namespace ql::lidar {

struct PLATFORM_LIDAR_SDK_EXPORT XtAngleCorrection {
  std::vector<double> elevation_deg;       // index = channel - 1
  std::vector<double> azimuth_offset_deg;  // index = channel - 1

  std::size_t channels() const { return elevation_deg.size(); }

  // Parses "Channel,Elevation,Azimuth" rows, channel 1 first and numbered
  // without gaps. A non-numeric first line is taken as the label line; CR LF,
  // a UTF-8 byte-order mark, blanks around fields and trailing empty lines are
  // accepted. Anything else (a non-numeric data row, a wrong channel number, no
  // rows) gives nullopt and the reason in *error.
  static std::optional<XtAngleCorrection> parse(const std::string& text, std::string* error = nullptr);
};

}  // namespace ql::lidar
