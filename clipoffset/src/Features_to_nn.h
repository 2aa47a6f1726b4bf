#pragma once
// One pair of a video extreme move and an IMU extreme point, with the
// network's features and its predicted correction.
#include <vector>

#include "Nn_model.h"

struct Imu_extreme_point;
struct Video_move_action;

class Features_to_nn {
 public:
  Features_to_nn() = default;
  // Features of the pair (gap of the move, speeds of the IMU point), with its
  // raw difference `ori`.
  Features_to_nn(const Video_move_action& move, const Imu_extreme_point& point, double ori, Nn_model* model);
  virtual ~Features_to_nn() = default;
  Features_to_nn(const Features_to_nn&) = default;
  Features_to_nn& operator=(const Features_to_nn&) = default;

  // Runs the network on `features` and stores its output in
  // nn_predict_true_time_dis.
  void nn_predict();

  bool operator<(const Features_to_nn& other) const { return ori < other.ori; }

  double video_key_frame_time_dis = 0.0;
  double speed_diff_rate = 0.0;
  double speed_rate = 0.0;
  double ori = 0.0;  // IMU time - video time, seconds
  double nn_opt = 0.0;
  double nn_predict_true_time_dis = 0.0;
  int feature_count = 4;
  std::vector<double> features;  // gap, speed_diff_rate, speed_rate, speed_after_extreme / 100
  Nn_model* model = nullptr;     // not owned
};
