#pragma once
// A grey cloud around the origin with edges for the line features.
#include <cmath>
#include <cstdint>
#include <random>

#include "MatchRecord.h"

namespace colouring_bench {

// Points 2 to 20 m away in every direction, grey in stripes of 30 degrees of
// azimuth and 15 degrees of elevation, so that the image has edges.
inline cloudtint::MatchCloud stripedGreyCloud(std::size_t count) {
  std::mt19937 rng(1);
  std::normal_distribution<float> n;
  std::uniform_real_distribution<float> range(2.0f, 20.0f);
  cloudtint::MatchCloud cloud;
  cloud.resize(count);
  for (auto& p : cloud.points) {
    const float x = n(rng), y = n(rng), z = n(rng);
    const float scale = range(rng) / std::sqrt(x * x + y * y + z * z);
    p.x = x * scale;
    p.y = y * scale;
    p.z = z * scale;
    const int sector = static_cast<int>(std::floor(std::atan2(x, y) * 6.0f / 3.1415926f)) +
                       static_cast<int>(std::floor(std::atan2(z, std::hypot(x, y)) * 12.0f / 3.1415926f));
    p.r = p.g = p.b = static_cast<std::uint8_t>((sector & 1) ? 190 : 70);
  }
  return cloud;
}

}  // namespace colouring_bench
