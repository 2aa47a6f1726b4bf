/*
 * Checks the path from a frame to its sky map: a segmentation network gives a first map of the
 * frame's size, and the refinement then fits that map to the frame's colours. The numeric steps
 * (confidence weights, bias curve, halving, stepwise enlargement, 3 x 3 solve) are also called on
 * their own, with inputs small enough to work out by hand or to repeat in numpy. Random images
 * come from fixed seeds, so runs repeat the same data. The last test runs a network file from the
 * build's model folder, so that file must exist first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "DetectionNetFiles.h"
#include "NumericOracle.h"
#include "SkyMap.h"
#include "StandInNetworks.h"
#include "ql_test/PythonOracle.h"

using namespace cloudtint;
using namespace cloudtint_test;

namespace {

// Largest difference between the channels of a 3-channel 8-bit image.
double channelSpread(const cv::Mat& image) {
  std::vector<cv::Mat> c;
  cv::split(image, c);
  // Both distances are taken from channel 0, so a result of 0 proves that all three channels are
  // equal.
  return std::max(cv::norm(c[0], c[1], cv::NORM_INF), cv::norm(c[0], c[2], cv::NORM_INF));
}

// The upper bound of the fill is exclusive, so 256 lets the value 255 occur. The same size and
// seed give the same frame again.
cv::Mat randomFrame(cv::Size size, int seed) {
  cv::Mat frame(size, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  return frame;
}

}  // namespace

TEST(SkyMap, SegmenterOutputBecomesEightBitsAtTheFramesSize) {
  // Networks whose output "1959" is one constant value everywhere.
  ql_test::PythonOracle oracle;
  // The convolution weights are all zero, so the output equals the bias at every pixel whatever
  // the frame holds. The 1 x 1 kernel keeps the 320 x 320 size. The last network differs only in
  // the name of its output.
  ASSERT_EQ(oracle.run(R"PY(
import numpy as np, onnx
from onnx import helper, numpy_helper, TensorProto
def net(path, value, name="1959"):
    w = numpy_helper.from_array(np.zeros((1, 3, 1, 1), np.float32), "w")
    b = numpy_helper.from_array(np.array([value], np.float32), "b")
    node = helper.make_node("Conv", ["input", "w", "b"], [name], kernel_shape=[1, 1])
    g = helper.make_graph([node], "constant", [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 320, 320])],
                          [helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, 1, 320, 320])], [w, b])
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    m.ir_version = 6
    onnx.save(m, path)
for i, v in enumerate([0.5, 1.2, -0.1, float("nan"), 0.999]):
    net("c%d.onnx" % i, v)
net("other.onnx", 0.5, "out")
)PY"),
            0)
      << oracle.log();
  const struct {
    double value;
    // Values are scaled by 255 and cut, not rounded: 0.5 gives 127.5 and so 127, and 0.999 gives
    // 254.7 and so 254, where rounding would give 255. Values outside 0 to 1 are clamped, and NaN
    // must end as 0.
    int expected;
  } cases[] = {{0.5, 127}, {1.2, 255}, {-0.1, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}, {0.999, 254}};
  // Neither side is 320 and the shape is not square, so a map left at the network's size, or with
  // width and height swapped, fails the size check.
  const cv::Mat frame = randomFrame({200, 90}, 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].value);
    cv::dnn::Net net = loadDetectionNet(oracle.path("c" + std::to_string(i) + ".onnx").string(), false);
    const cv::Mat map = skyProbabilityMap(net, frame);
    ASSERT_EQ(map.type(), CV_8UC3);
    ASSERT_EQ(map.size(), frame.size());
    double lo = 0, hi = 0;
    // minMaxLoc needs a single channel, so the three channels are laid out as one. Equal minimum
    // and maximum then cover every channel of every pixel.
    cv::minMaxLoc(map.reshape(1), &lo, &hi);
    EXPECT_EQ(lo, cases[i].expected);
    EXPECT_EQ(hi, cases[i].expected);
  }
  cv::dnn::Net other = loadDetectionNet(oracle.path("other.onnx").string(), false);
  // This network has no output called "1959", so the request for it must fail loudly and not fall
  // back to another output.
  EXPECT_THROW(skyProbabilityMap(other, frame), cv::Exception);
}

TEST(SkyMap, ConfidenceAndBiasCurve) {
  const struct {
    // With thresholds 0.3 and 0.5, both ends and everything between weigh 0. Outside, the distance
    // is taken relative to the room left: 0.15 is halfway from 0.3 to 0, and 0.75 halfway from 0.5
    // to 1, so both give 0.5, which the curve lifts to 0.8. Just below the threshold, 0.2999
    // already weighs 0.01, so the weight steps up there and does not start from zero.
    float p, weight;
  } cases[] = {{0.3f, 0}, {0.5f, 0}, {0.4f, 0}, {0.0f, 1}, {1.0f, 1}, {0.75f, 0.8f}, {0.2999f, 0.01f}, {0.15f, 0.8f}};
  cv::Mat p(1, static_cast<int>(std::size(cases)), CV_32F);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    p.at<float>(0, static_cast<int>(i)) = cases[i].p;
  const cv::Mat w = skyConfidence(p, 0.3f, 0.5f);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_NEAR(w.at<float>(0, static_cast<int>(i)), cases[i].weight, 1e-6) << cases[i].p;
  EXPECT_FLOAT_EQ(biasCurve(0.5f, 0.8f), 0.8f);
  std::vector<float> values{0.0f, 0.5f, 1.0f};
  biasCurve(values, 0.8f);
  // The vector form works in place. The ends 0 and 1 stay fixed, and exact equality demands the
  // same result as the scalar form.
  EXPECT_EQ(values, (std::vector<float>{0.0f, biasCurve(0.5f, 0.8f), 1.0f}));
}

TEST(SkyMap, WorkingSizeHalvesToTheGridAndComesBackInFourSteps) {
  cv::Mat image(720, 1440, CV_32F, cv::Scalar(0.25f));
  // Odd sides round up, so 45 becomes 23 and 23 becomes 12. These sizes are width by height, while
  // the cv::Mat above takes rows first.
  const std::vector<cv::Size> down = {{720, 360}, {360, 180}, {180, 90}, {90, 45}, {45, 23}, {23, 12}, {12, 6}, {6, 3}};
  for (const cv::Size& size : down) {
    image = halveAntialiased(image);
    EXPECT_EQ(image.size(), size);
  }
  EXPECT_NEAR(cv::norm(image - 0.25f, cv::NORM_INF), 0.0, 1e-6);  // a constant stays constant
  EXPECT_EQ(resizeDown(cv::Mat(720, 1440, CV_32FC3), {6, 3}).size(), cv::Size(6, 3));
  // A factor of 256 equals eight halvings, so it must end on the same grid: 1440 / 256 = 5.6
  // becomes 6, and 720 / 256 = 2.8 becomes 3.
  EXPECT_EQ(weightedDownsample(cv::Mat(720, 1440, CV_32FC3, cv::Scalar::all(1)), cv::Mat(720, 1440, CV_32F, 1.0f), 256)
                .size(),
            cv::Size(6, 3));
  // The steps are quarters of the target and do not depend on the small size: 1440 / 4 = 360, then
  // 720, 1080 and 1440.
  EXPECT_EQ(upsampleStepSizes({6, 3}, {1440, 720}),
            (std::vector<cv::Size>{{360, 180}, {720, 360}, {1080, 540}, {1440, 720}}));
  // An image already at the target size gets one entry, the target itself, with no detour through
  // smaller sizes.
  EXPECT_EQ(upsampleStepSizes({1440, 720}, {1440, 720}), std::vector<cv::Size>{cv::Size(1440, 720)});
  EXPECT_EQ(upsampleInSteps(cv::Mat(3, 6, CV_32FC3), {1440, 720}).size(), cv::Size(1440, 720));
}

TEST(SkyMap, HalvingAgreesWithNumpy) {
  // Both sides are odd, so the rounding up and the handling of the far borders take part in the
  // comparison.
  cv::Mat image(23, 45, CV_32F);
  cv::RNG(7).fill(image, cv::RNG::UNIFORM, 0.0, 1.0);
  const cv::Mat half = halveAntialiased(image);
  ASSERT_EQ(half.size(), cv::Size(23, 12));
  std::vector<double> inputs(image.begin<float>(), image.end<float>());
  // The script repeats the halving in two stages: a four-tap blur along each axis with the edge
  // repeated, then a five-tap Gaussian that keeps every other sample with the border mirrored.
  // Output sample i is centred on blurred sample 2i. The two stages treat borders differently, and
  // mixing them up shows in the outer rows and columns.
  const std::vector<double> expected = runNumericOracle(R"PY(
x = args.reshape(23, 45)
def taps(a, axis):  # [1, 3, 3, 1] / 8 at offsets -1 .. +2, edge replicated
    p = np.pad(a, [(1, 2) if ax == axis else (0, 0) for ax in range(2)], mode="edge")
    n = a.shape[axis]
    s = lambda k: np.take(p, range(k, k + n), axis=axis)
    return (s(0) + 3 * s(1) + 3 * s(2) + s(3)) / 8
y = taps(taps(x, 0), 1)
g = np.array([1, 4, 6, 4, 1]) / 16.0
def pyr(a, axis, out):  # Gaussian, every other sample, border reflected without its edge
    p = np.pad(a, [(2, 4) if ax == axis else (0, 0) for ax in range(2)], mode="reflect")
    return sum(g[k] * np.take(p, [2 * i + k for i in range(out)], axis=axis) for k in range(5))
z = pyr(pyr(y, 0, 12), 1, 23)
print(" ".join(repr(float(v)) for v in z.ravel()))
)PY",
                                                        inputs);
  ASSERT_EQ(expected.size(), half.total());
  // The script prints row by row, and the result has 23 columns, so flat index 24 is row 1, column
  // 1.
  for (int i = 0; i < static_cast<int>(half.total()); ++i)
    EXPECT_NEAR(half.at<float>(i / 23, i % 23), expected[i], 1e-5) << i;
}

TEST(SkyMap, SymmetricSolveAgreesWithNumpy) {
  const int n = 40;
  cv::RNG rng(11);
  // A symmetric matrix is passed as six planes holding its upper triangle row by row: 00, 01, 02,
  // 11, 12, 22. Each column of the planes is one separate system.
  std::vector<cv::Mat> s(6, cv::Mat());
  for (cv::Mat& plane : s)
    plane.create(1, n, CV_32F);
  cv::Mat c(1, n, CV_32FC3);
  std::vector<double> inputs;
  for (int i = 0; i < n; ++i) {
    cv::Matx33d m;
    for (int k = 0; k < 9; ++k)
      m.val[k] = rng.uniform(-1.0, 1.0);
    // A matrix times its transpose has no negative eigenvalue, and 0.3 on the diagonal lifts them
    // all to at least 0.3. No random system is therefore singular, which the zero count below
    // relies on.
    const cv::Matx33d spd = m * m.t() + cv::Matx33d::eye() * 0.3;
    const float sym[6] = {float(spd(0, 0)), float(spd(0, 1)), float(spd(0, 2)),
                          float(spd(1, 1)), float(spd(1, 2)), float(spd(2, 2))};
    for (int k = 0; k < 6; ++k) {
      s[k].at<float>(0, i) = sym[k];
      // The rounded float is handed on, not the double, so that numpy solves the very same system.
      // Six matrix entries and then three right-hand values make the nine numbers per row that the
      // script expects.
      inputs.push_back(sym[k]);
    }
    for (int k = 0; k < 3; ++k) {
      c.at<cv::Vec3f>(0, i)[k] = static_cast<float>(rng.uniform(-2.0, 2.0));
      inputs.push_back(c.at<cv::Vec3f>(0, i)[k]);
    }
  }
  cv::Mat singular;
  const cv::Mat x = solveSymmetric3(s, c, &singular);
  EXPECT_EQ(cv::countNonZero(singular), 0);
  const std::vector<double> expected = runNumericOracle(R"PY(
out = []
for r in args.reshape(-1, 9):
    S = np.array([[r[0], r[1], r[2]], [r[1], r[3], r[4]], [r[2], r[4], r[5]]])
    out.extend(np.linalg.solve(S, r[6:9]))
print(" ".join(repr(float(v)) for v in out))
)PY",
                                                        inputs);
  ASSERT_EQ(expected.size(), 3u * n);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      const double want = expected[3 * i + k];
      // The tolerance grows with the solution but never falls below 1e-4: for a value of 2 it is
      // 3e-4.
      EXPECT_NEAR(x.at<cv::Vec3f>(0, i)[k], want, 1e-4 * (1 + std::abs(want))) << i << " " << k;
    }

  // A vanishing pivot gives no solution, never NaN.
  for (cv::Mat& plane : s)
    plane.setTo(0.0f);
  const cv::Mat none = solveSymmetric3(s, c, &singular);
  EXPECT_EQ(cv::countNonZero(singular), n);
  EXPECT_EQ(cv::norm(none, cv::NORM_INF), 0.0);
}

TEST(SkyMap, RefinedMapHasTheFramesSizeAndThreeEqualChannels) {
  // The sizes run from four times 1440 x 720 down to a single pixel, with odd sides and shapes
  // other than 2:1 among them.
  for (const cv::Size size : {cv::Size(5760, 2880), cv::Size(1440, 720), cv::Size(1001, 333), cv::Size(7, 3),
                              cv::Size(1, 1)}) {
    SCOPED_TRACE(size);
    const cv::Mat frame = randomFrame(size, size.width);
    cv::Mat coarse = randomFrame(size, size.height);
    // The round trip through grey gives the coarse map three equal channels, as a sky map has.
    cv::cvtColor(coarse, coarse, cv::COLOR_BGR2GRAY);
    cv::cvtColor(coarse, coarse, cv::COLOR_GRAY2BGR);
    const cv::Mat refined = refineSkyMap(frame, coarse);
    EXPECT_EQ(refined.type(), CV_8UC3);
    EXPECT_EQ(refined.size(), size);
    EXPECT_EQ(channelSpread(refined), 0.0);
  }
}

TEST(SkyMap, GuidedFilterKeepsAMapLinearInTheFrame) {
  const cv::Mat frame = randomFrame({1440, 720}, 3);
  cv::Mat coarse(frame.size(), CV_8UC3);
  for (int r = 0; r < frame.rows; ++r)
    for (int x = 0; x < frame.cols; ++x) {
      const cv::Vec3b bgr = frame.at<cv::Vec3b>(r, x);
      // The result lies between 0.2 and 0.2 + 0.75 = 0.95, so nothing is clipped and the map stays
      // linear in the colours up to rounding. A linear fit can reproduce such a map, which leaves
      // only a small error to allow for.
      const double p = 0.2 + (0.3 * bgr[2] + 0.25 * bgr[1] + 0.2 * bgr[0]) / 255;
      coarse.at<cv::Vec3b>(r, x) = cv::Vec3b::all(cv::saturate_cast<uchar>(p * 255));
    }
  const cv::Mat refined = refineSkyMap(frame, coarse);
  EXPECT_LE(cv::norm(refined, coarse, cv::NORM_INF), 2.0);
}

TEST(SkyMap, CellsWithoutConfidentPixelsCountAsNoSky) {
  const cv::Mat frame = randomFrame({1440, 720}, 5);
  // Everywhere 0.4 (between the thresholds): no weight at all.
  const cv::Mat undecided(frame.size(), CV_8UC3, cv::Scalar::all(102));
  // 102 / 255 is 0.4.
  EXPECT_EQ(cv::norm(refineSkyMap(frame, undecided), cv::NORM_INF), 0.0);
  // Sky in the right 240 columns only: the filtered weights of the leftmost
  // grid cell vanish (0 / 0), while every other cell fits p = 1. That cell is
  // no sky, and it must not spoil its neighbours through the enlargement.
  cv::Mat edge = undecided.clone();
  // The grid is 6 cells wide, so a cell covers 1440 / 6 = 240 columns, and the sky fills exactly
  // the last one.
  edge.colRange(1200, 1440).setTo(cv::Scalar::all(255));
  const cv::Mat refined = refineSkyMap(frame, edge);
  // Cell centres lie at columns 120, 360 and so on. Columns below 100 come before the first centre
  // and stay 0. Column 300 is past the midpoint 240 towards the second cell, so it exceeds half.
  // From 400 on, only cells with p = 1 contribute.
  EXPECT_EQ(cv::norm(refined.colRange(0, 100), cv::NORM_INF), 0.0);
  EXPECT_GT(refined.at<cv::Vec3b>(360, 300)[0], 128);
  const cv::Mat right = refined.colRange(400, 1440);
  EXPECT_EQ(cv::norm(right, cv::Mat(right.size(), CV_8UC3, cv::Scalar::all(255)), cv::NORM_INF), 0.0);
}

TEST(StandInSkySegmenter, MarksTheSkyColourAndNotTheScenePalette) {
  cv::dnn::Net net = loadDetectionNet(modelFile("roi.qlxdata"), false);
  // Vertical bands of 160 columns: sky, then each palette colour.
  std::vector<cv::Vec3b> bands{kSkyRgb};
  bands.insert(bands.end(), kScenePaletteRgb.begin(), kScenePaletteRgb.end());
  bands.push_back(kPersonRgb);
  // One sky band, seven palette bands and one person band make a frame 9 x 160 = 1440 columns
  // wide.
  cv::Mat frame(640, 160 * static_cast<int>(bands.size()), CV_8UC3);
  for (std::size_t i = 0; i < bands.size(); ++i)
    frame.colRange(160 * static_cast<int>(i), 160 * static_cast<int>(i + 1)).setTo(bgr(bands[i]));
  const cv::Mat map = skyProbabilityMap(net, frame);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    // The sample is taken at the middle of the band, for example column 80 for the sky, away from
    // the borders where resizing mixes neighbouring colours.
    const std::uint8_t v = map.at<cv::Vec3b>(320, 160 * static_cast<int>(i) + 80)[0];
    if (i == 0)
      EXPECT_GE(v, 0.9 * 255);
    else
      EXPECT_LE(v, 0.1 * 255) << "band " << i;
  }
}
