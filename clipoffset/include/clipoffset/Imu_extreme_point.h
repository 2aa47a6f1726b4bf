#pragma once
// Records of the IMU side of the video-to-IMU time offset: the samples of the
// IMU text and the four swing reversals found in them.

// One sample of the IMU text, in file order. Angles in radians, time in
// seconds on the LiDAR clock.
struct Imu_origin_sample {
  float first_angle = 0.0f;  // kept, not used
  float pitch = 0.0f;
  float yaw = 0.0f;  // a negative yaw is stored plus 6.283186
  float time = 0.0f;
};

// A reversal of the operator's swing: a pitch or yaw maximum or minimum.
struct Imu_extreme_point {
  int type = 0;                       // UP_TO_DOWN, DOWN_TO_UP, LEFT_TO_RIGHT or RIGHT_TO_LEFT
  float time = 0.0f;                  // seconds, time of the extreme sample
  float speed_before_extreme = 0.0f;  // degrees per second, first level crossing to extreme
  float speed_after_extreme = 0.0f;   // degrees per second, extreme to second level crossing
};
