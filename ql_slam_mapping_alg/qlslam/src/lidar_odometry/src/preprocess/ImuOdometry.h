#pragma once
// One entry of the IMU odometry over a scan: the state predicted for the time
// of an IMU sample from the latest optimised state. The z is the z of the
// pose the prediction started from, not the predicted one; the orientation is
// stored x, y, z, w.
namespace ql::qlslam_mapper {

struct ImuOdometry {
  double timestamp = 0.0;  // time of the later sample of the integrated pair
  float x = 0.0f, y = 0.0f;
  float z = 0.0f;
  double orientation[4] = {0.0, 0.0, 0.0, 1.0};  // x, y, z, w
  float velocity[3] = {0.0f, 0.0f, 0.0f};        // m/s, map frame
};

}  // namespace ql::qlslam_mapper
