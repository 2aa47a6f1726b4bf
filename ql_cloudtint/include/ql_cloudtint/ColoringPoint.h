#pragma once
// The point record of the colouring: one record per cloud point, held in one
// ordered list whose positions are the cloud indices of every colouring step.
#include <cstdint>

namespace cloudtint {

struct ColoringPoint {
  double x = 0.0;  // position in the cloud's coordinates, metres
  double y = 0.0;
  double z = 0.0;
  std::int32_t intensity = 0;       // LAS intensity, 0..65535
  std::int32_t pointSourceId = 0;   // LAS point source ID
  double gpsTime = 0.0;             // capture time on the trajectory's time scale
  std::int32_t classification = 0;  // LAS class, 5 bits
  // Colour 0..255; 255, 255, 255 (white) marks a point not painted yet.
  std::int32_t red = 0;
  std::int32_t green = 0;
  std::int32_t blue = 0;
  std::int32_t colorFlag = 0;  // 1 once a final colour was written
};

}  // namespace cloudtint
