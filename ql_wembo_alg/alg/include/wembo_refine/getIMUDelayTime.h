#pragma once
// Estimates how far the IMU record lags behind the motor-angle record of a
// recording: the motor's first turn in the motor file against the first IMU
// sample that feels a rotation at least that fast.
#include <iosfwd>
#include <string>

#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT GetIMUDelayTime {
 public:
  GetIMUDelayTime() = default;
  virtual ~GetIMUDelayTime() = default;

  // Motor scan, then IMU scan (UTF-8 paths); true when both found their
  // start. Serves one call: the first-sample flags are not set again.
  bool estimate(const std::string& motor_path, const std::string& imu_path);
  // The delay in seconds, always within [0.01, 0.035]; valid after estimate returned true.
  double get() const { return imu_delay; }

  // The motor pairs (time s, angle deg) of the text: sets motor_start_time
  // and motor_rate at the first step of more than 0.5 degrees.
  bool scan_motor(std::istream& in);
  // The IMU lines (time, four orientation values, angular velocity x, ...):
  // sets imu_delay at the first line turning faster than motor_rate.
  bool scan_imu(std::istream& in);

  bool motor_first_sample = true;
  bool imu_first_line = true;
  double motor_start_time = -1.0;  // seconds; -1 until the start is found
  double motor_rate = 0.0;         // rad/s at the motor's start
  double imu_delay = 0.0;          // seconds
};
