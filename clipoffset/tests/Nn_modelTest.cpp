// The offset correction network: forward pass against numpy, saturation on an
// infinite speed ratio, and the stand-in weights' neutral prediction.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "Features_to_nn.h"
#include "Nn_model.h"
#include "clipoffset/Imu_extreme_point.h"
#include "clipoffset/Video_move_action.h"
#include "ql_test/RunCommand.h"

namespace {

// Seventeen significant digits let a double survive the trip through decimal text, so Python
// computes with exactly the same weights. The comma goes before each value except the first, and
// an empty vector gives an empty string.
std::string join(const std::vector<double>& values) {
  std::ostringstream out;
  out.precision(17);
  for (size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << values[i];
  return out.str();
}

// Sets the features and the model before calling nn_predict. The returned record keeps a plain
// pointer to the model, so the model must outlive any later prediction made through it.
Features_to_nn record(Nn_model& model, std::vector<double> features) {
  Features_to_nn r;
  r.features = std::move(features);
  r.model = &model;
  r.nn_predict();
  return r;
}

}  // namespace

TEST(Nn_modelTest, LayersHaveTheirSizesAndGivenConstants) {
  Nn_model model;
  model.init_weights();
  // Weight counts are inputs times units: 4 x 8 = 32, 8 x 6 = 48 and 6 x 1 = 6.
  EXPECT_EQ(model.layer1.weights.size(), 32u);
  EXPECT_EQ(model.layer2.weights.size(), 48u);
  EXPECT_EQ(model.layer3.weights.size(), 6u);
  EXPECT_EQ(model.layer3.biases.size(), 1u);
  // Weights are stored input by input, so counting from zero the index is input * 8 + unit.
  EXPECT_DOUBLE_EQ(model.layer1.weights[3], -1.652778);  // input 1, unit 4
  EXPECT_DOUBLE_EQ(model.layer1.biases[7], 0.3426805);
  EXPECT_DOUBLE_EQ(model.layer2.biases[0], -0.13794264);
  EXPECT_DOUBLE_EQ(model.layer3.weights[5], 1.3113921);
  EXPECT_DOUBLE_EQ(model.layer3.biases[0], -0.13731676);
}

TEST(Nn_modelTest, PredictionEqualsNumpyForwardPass) {
  Nn_model model;
  model.init_weights();
  const std::vector<std::vector<double>> inputs = {
      {0.0, 0.0, 1.0, 0.0}, {1.25, 0.5, 2.0, 0.8}, {4.9, -0.75, 0.25, 2.9}, {-3.0, 7.0, -2.0, 40.0}};
  std::string xs;
  std::vector<double> ours;
  for (const auto& in : inputs) {
    // Each row ends in a comma; Python accepts the trailing one, and the four rows become a 4 x 4
    // matrix.
    xs += "[" + join(in) + "],";
    ours.push_back(record(model, in).nn_predict_true_time_dis);
  }
  // The script takes its weights from the model under test, so it checks the arithmetic and the
  // storage order, not the constants. The last layer is linear: tanh is applied to the first two
  // only.
  const std::string code =
      "import numpy as np\n"
      "w1=np.array([" +
      join(model.layer1.weights) + "]).reshape(4,8); b1=np.array([" + join(model.layer1.biases) +
      "])\n"
      "w2=np.array([" +
      join(model.layer2.weights) + "]).reshape(8,6); b2=np.array([" + join(model.layer2.biases) +
      "])\n"
      "w3=np.array([" +
      join(model.layer3.weights) + "]).reshape(6,1); b3=np.array([" + join(model.layer3.biases) +
      "])\n"
      "x=np.array([" +
      xs +
      "])\n"
      "y=np.tanh(np.tanh(x@w1+b1)@w2+b2)@w3+b3\n"
      "print(' '.join(repr(float(v)) for v in y[:,0]))\n";
  const ql_test::CommandResult r = ql_test::runPythonCode(code);
  // Stops before parsing if Python or numpy fails, and shows the error text instead of misleading
  // number mismatches.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream in(r.out);
  for (size_t i = 0; i < ours.size(); ++i) {
    double expected = 0;
    ASSERT_TRUE(in >> expected);
    EXPECT_NEAR(ours[i], expected, 1e-12) << "case " << i;
  }
}

TEST(Nn_modelTest, SameFeaturesSamePredictionAndOrderMatters) {
  Nn_model model;
  model.init_weights();
  const double a = record(model, {2.0, 0.5, 2.0, 1.5}).nn_predict_true_time_dis;
  EXPECT_EQ(a, record(model, {2.0, 0.5, 2.0, 1.5}).nn_predict_true_time_dis);
  // The same four values rotated by one place, so a sum that ignored position would give an equal
  // result.
  EXPECT_NE(a, record(model, {1.5, 2.0, 0.5, 2.0}).nn_predict_true_time_dis);
}

TEST(Nn_modelTest, InfiniteSpeedRatioSaturatesTheUnitsWeightingIt) {
  Nn_model model;
  model.init_weights();
  Imu_extreme_point point;
  point.speed_before_extreme = 80.0f;
  // A zero speed after the extreme makes the speed ratio infinite, and the record must carry that
  // infinity into the features.
  point.speed_after_extreme = 0.0f;
  Video_move_action move;
  move.video_key_frame_time_dis = 1.2f;
  Features_to_nn r(move, point, 0.5, &model);
  EXPECT_EQ(r.speed_diff_rate, 1.0);
  EXPECT_TRUE(std::isinf(r.speed_rate) && r.speed_rate > 0);
  ASSERT_EQ(r.features.size(), 4u);
  r.nn_predict();
  EXPECT_TRUE(std::isfinite(r.nn_predict_true_time_dis));
  // Every unit weighting speed_rate ends at tanh(+-inf) = +-1: the same
  // prediction as any very large finite ratio.
  Features_to_nn huge = r;
  // Index 2 is the speed ratio; the copy keeps the other three features and the model pointer.
  huge.features[2] = 1e12;
  huge.nn_predict();
  EXPECT_DOUBLE_EQ(r.nn_predict_true_time_dis, huge.nn_predict_true_time_dis);
  // A zero weight times infinity is NaN, which would spread to the prediction, so every
  // first-layer unit needs a nonzero weight here.
  for (int j = 0; j < 8; ++j) EXPECT_NE(model.layer1.weights[2 * 8 + j], 0.0) << "unit " << j;
}

TEST(Nn_modelTest, StandInWeightsPredictNoCorrectionOverRealFeatureRanges) {
  Nn_model model;
  model.init_weights();
  std::mt19937 rng(95);
  // The ratio is drawn on a log scale from 1/5 to 5, so slowing down and speeding up are equally
  // likely.
  std::uniform_real_distribution<double> gap(0.0, 5.0), log_ratio(std::log(0.2), std::log(5.0)), speed(0.0, 300.0);
  double worst = 0.0;
  for (int i = 0; i < 10000; ++i) {
    Imu_extreme_point point;
    point.speed_after_extreme = static_cast<float>(speed(rng));
    point.speed_before_extreme = static_cast<float>(point.speed_after_extreme * std::exp(log_ratio(rng)));
    Video_move_action move;
    move.video_key_frame_time_dis = static_cast<float>(gap(rng));
    // With a zero speed after the extreme the other speed is zero too, and their ratio is
    // undefined. All three draws are already made, so skipping does not shift the random sequence.
    if (point.speed_after_extreme == 0.0f) continue;
    Features_to_nn r(move, point, 0.0, &model);
    r.nn_predict();
    worst = std::max(worst, std::fabs(r.nn_predict_true_time_dis));
  }
  EXPECT_LE(worst, 1e-3);
}
