#pragma once
// The lens calibration of a dual-fisheye camera file: the first forty numbers
// of the file's offset text, in their order. The colouring projects points
// with the second lens block as a unified omnidirectional camera with radial
// and tangential distortion; the first block has the same shape. Values a
// block carries but nothing here reads (the aux values, head and the integers
// after each block) are kept unchanged.
#include <cstdint>

namespace cloudtint {

// Sixteen numbers of one lens, pixels in an image of twice the fisheye frame's
// resolution.
struct cameraLensBlock {
  double xi = 0.0;  // mirror parameter: a unit ray (x, y, z) is divided by z + xi
  double fx = 0.0;  // focal lengths, pixels
  double fy = 0.0;
  double cx = 0.0;  // principal point, pixels
  double cy = 0.0;
  double aux[6] = {};
  double k1 = 0.0;  // radial coefficients of r^2, r^4, r^6
  double k2 = 0.0;
  double k3 = 0.0;
  double p1 = 0.0;  // tangential coefficients
  double p2 = 0.0;
};

// Offset-text positions: 0 head, 1-16 lens0, 17-19 lens0Ints, 20-35 lens1,
// 36-39 lens1Ints.
struct cameraIntrinsics {
  std::int32_t head = 0;
  cameraLensBlock lens0;
  std::int32_t lens0Ints[3] = {};
  cameraLensBlock lens1;
  std::int32_t lens1Ints[4] = {};
};

}  // namespace cloudtint
