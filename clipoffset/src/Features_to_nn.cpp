/*
 * Turns a pair of a video move and an IMU extreme into four features and predicts a time
 * correction from them with a small network of three dense layers. The constructor fills the
 * features and keeps the model pointer, which nn_predict follows without a check, so it must be
 * set by then.
 */
#include "Features_to_nn.h"

#include <algorithm>
#include <cmath>

#include "clipoffset/Imu_extreme_point.h"
#include "clipoffset/Video_move_action.h"

Features_to_nn::Features_to_nn(const Video_move_action& move, const Imu_extreme_point& point, double ori_s,
                               Nn_model* nn)
    : ori(ori_s), nn_opt(ori_s), model(nn) {
  const double before = point.speed_before_extreme;
  const double after = point.speed_after_extreme;
  video_key_frame_time_dis = move.video_key_frame_time_dis;
  // Speeds of 100 before and 80 after give a difference rate of 0.2, a ratio of 1.25 and a last
  // feature of 0.8.
  speed_diff_rate = (before - after) / std::max(before, after);
  speed_rate = before / after;
  features = {video_key_frame_time_dis, speed_diff_rate, speed_rate, after / 100.0};
  feature_count = static_cast<int>(features.size());
}

namespace {

// out = in x layer.weights + layer.biases, then tanh when asked.
std::vector<double> dense(const Nn_dense_layer& layer, const std::vector<double>& in, bool activate) {
  // Starts from the biases. Weights lie input by input: the one from i to j is at i * outputs + j.
  std::vector<double> out(layer.biases);
  for (int i = 0; i < layer.inputs; ++i)
    for (int j = 0; j < layer.outputs; ++j) out[j] += in[i] * layer.weights[static_cast<size_t>(i) * layer.outputs + j];
  if (activate)
    for (double& v : out) v = std::tanh(v);
  return out;
}

}  // namespace

void Features_to_nn::nn_predict() {
  std::vector<double> in(features);
  // Padded with zeros or cut to the width of the first layer, which dense indexes without
  // checking; `features` itself stays unchanged.
  in.resize(static_cast<size_t>(model->layer1.inputs), 0.0);
  const std::vector<double> h1 = dense(model->layer1, in, true);
  const std::vector<double> h2 = dense(model->layer2, h1, true);
  // Without tanh the prediction is not confined to -1..1.
  nn_predict_true_time_dis = dense(model->layer3, h2, false)[0];
}
