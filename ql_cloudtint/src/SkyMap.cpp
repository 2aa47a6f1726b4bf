/*
 * Produces a three-channel 8-bit sky map for a frame and refines it with the frame's own colours.
 * skyProbabilityMap runs the network and yields the coarse map that refineSkyMap takes as its
 * second input. The refinement weights pixels by confidence, averages colours and probabilities on
 * a small grid, fits in each cell a linear model from colour to probability, and evaluates the
 * enlarged coefficients at every working-size pixel. channelProducts, the pair table in
 * refineSkyMap and solveSymmetric3 must agree on one order of the six matrix planes.
 */
#include "SkyMap.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace cloudtint {

namespace {

const cv::Size kSegmenterSize(320, 320);
const cv::Size kWorkingSize(1440, 720);
constexpr int kGridDivisor = 256;
constexpr float kLowConfidence = 0.3f;
constexpr float kHighConfidence = 0.5f;
constexpr float kConfidenceBias = 0.8f;
constexpr float kConfidenceFloor = 0.01f;
// Added to the diagonal of the colour covariance. In a cell of uniform colour the covariance is 0;
// this term keeps the system solvable, the slopes come out as 0 and the offset becomes the mean
// probability.
constexpr double kRegularisation = 0.0001;
// Segmenter normalisation in the frame's blue, green, red order.
constexpr float kMean[3] = {0.406f, 0.456f, 0.485f};
constexpr float kStd[3] = {0.225f, 0.224f, 0.229f};

// round() of a single-precision value, halves away from zero.
int roundAway(float v) { return static_cast<int>(std::round(v)); }

cv::Mat toThreeChannels(const cv::Mat& grey) {
  cv::Mat out;
  cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
  return out;
}

}  // namespace

// Expects an 8-bit, three-channel frame in blue, green, red order, because the rows are read as
// Vec3b.
cv::Mat skyProbabilityMap(cv::dnn::Net& net, const cv::Mat& frame) {
  cv::Mat small;
  cv::resize(frame, small, kSegmenterSize, 0, 0, cv::INTER_LINEAR);
  cv::Mat normalised(small.size(), CV_32FC3);
  cv::parallel_for_(cv::Range(0, small.rows), [&](const cv::Range& rows) {
    for (int r = rows.start; r < rows.end; ++r) {
      const cv::Vec3b* in = small.ptr<cv::Vec3b>(r);
      cv::Vec3f* out = normalised.ptr<cv::Vec3f>(r);
      for (int x = 0; x < small.cols; ++x)
        for (int c = 0; c < 3; ++c)
          out[x][c] = static_cast<float>((in[x][c] / 255.0 - kMean[c]) / kStd[c]);
    }
  });
  // The channels are swapped to red, green, blue here, after the normalisation, so the mean and
  // deviation tables must stay in the frame's order.
  const cv::Mat blob = cv::dnn::blobFromImage(normalised, 1.0, cv::Size(), cv::Scalar(), true, false, CV_32F);
  net.setInput(blob);
  const cv::Mat output = net.forward("1959");
  // The size and type are checked before the raw pointer is wrapped as a 320 x 320 image below.
  if (output.total() != static_cast<std::size_t>(kSegmenterSize.area()) || output.type() != CV_32F)
    CV_Error(cv::Error::StsUnmatchedSizes, "sky segmenter output is not 320 x 320 values");
  // This header shares the memory of `output` without copying, so `output` has to outlive it; the
  // values are only read.
  const cv::Mat probabilities(kSegmenterSize.height, kSegmenterSize.width, CV_32F,
                              const_cast<float*>(output.ptr<float>()));
  cv::Mat bytes(kSegmenterSize, CV_8U);
  cv::parallel_for_(cv::Range(0, bytes.rows), [&](const cv::Range& rows) {
    for (int r = rows.start; r < rows.end; ++r) {
      const float* in = probabilities.ptr<float>(r);
      std::uint8_t* out = bytes.ptr<std::uint8_t>(r);
      for (int x = 0; x < bytes.cols; ++x) {
        const float v = in[x] * 255.0f;
        // The negated test also sends NaN to 0, which a plain comparison with 0 would let through
        // to the cast. Fractions are cut off: 0.5 gives 127.5 and is stored as 127.
        out[x] = !(v > 0.0f) ? 0 : v > 255.0f ? 255
                                              : static_cast<std::uint8_t>(v);
      }
    }
  });
  cv::Mat resized;
  cv::resize(bytes, resized, frame.size(), 0, 0, cv::INTER_LINEAR);
  return toThreeChannels(resized);
}

// Bends the range 0 to 1 while keeping both ends fixed, and maps 0.5 to `bias`: with 0.8, 0.5 /
// (0.5 * -0.75 + 1) = 0.8.
float biasCurve(float x, float bias) { return x / ((1.0f - x) * (1.0f / bias - 2.0f) + 1.0f); }

void biasCurve(std::vector<float>& values, float bias) {
  for (float& v : values)
    v = biasCurve(v, bias);
}

cv::Mat skyConfidence(const cv::Mat& probability, float low, float high) {
  CV_Assert(probability.type() == CV_32F);
  cv::Mat weights(probability.size(), CV_32F);
  for (int r = 0; r < probability.rows; ++r) {
    const float* p = probability.ptr<float>(r);
    float* w = weights.ptr<float>(r);
    for (int x = 0; x < probability.cols; ++x) {
      float v = 0.0f;
      if (p[x] < low)
        v = (low - p[x]) / low;
      else if (p[x] > high)
        v = (p[x] - high) / (1.0f - high);
      else {
        w[x] = 0.0f;
        continue;
      }
      // The floor keeps a pixel just outside the band from dropping to the 0 that marks undecided
      // ones.
      w[x] = std::max(biasCurve(v, kConfidenceBias), kConfidenceFloor);
    }
  }
  return weights;
}

cv::Mat halveAntialiased(const cv::Mat& image) {
  // The taps sum to 1, so a constant image keeps its value; the image and its weights can then be
  // reduced separately and divided.
  const cv::Mat kernel = (cv::Mat_<float>(4, 1) << 0.125f, 0.375f, 0.375f, 0.125f);
  cv::Mat filtered;
  cv::sepFilter2D(image, filtered, -1, kernel, kernel, cv::Point(1, 1), 0, cv::BORDER_REPLICATE);
  cv::Mat half;
  // Odd sizes round up: 45 x 23 becomes 23 x 12.
  cv::pyrDown(filtered, half, cv::Size(roundAway(image.cols * 0.5f), roundAway(image.rows * 0.5f)),
              cv::BORDER_REFLECT_101);
  return half;
}

// Halves while both sides are at least twice the target, then lets one bilinear resize do the
// rest. From 1440 x 720 to 6 x 3 the halvings run through 90 x 45, 45 x 23, 23 x 12 and 12 x 6 and
// land exactly on the target.
cv::Mat resizeDown(const cv::Mat& image, cv::Size target) {
  cv::Mat x = image;
  while (x.cols >= 2 * target.width && x.rows >= 2 * target.height)
    x = halveAntialiased(x);
  cv::Mat out;
  cv::resize(x, out, target, 0, 0, cv::INTER_LINEAR);
  return out;
}

namespace {

// `image` (any channel count) times the weights, per channel.
cv::Mat weighted(const cv::Mat& image, const cv::Mat& weights) {
  CV_Assert(image.depth() == CV_32F && weights.type() == CV_32F && image.size() == weights.size());
  if (image.channels() == 1)
    return image.mul(weights);
  // Mat::mul needs equal channel counts, so the single weight plane is repeated for every channel.
  std::vector<cv::Mat> spread(static_cast<std::size_t>(image.channels()), weights);
  cv::Mat w;
  cv::merge(spread, w);
  return image.mul(w);
}

// The reduced weighted image divided by the reduced weights; a cell without
// weight gives 0 instead of 0 / 0.
cv::Mat averageOver(const cv::Mat& image, const cv::Mat& weights, const cv::Mat& reducedWeights) {
  // Image and weights pass through the same reduction, so its scale cancels in the division:
  // values 10 and 20 with weights 1 and 3, averaged evenly, give 35 / 2 = 17.5.
  const cv::Mat sum = resizeDown(weighted(image, weights), reducedWeights.size());
  std::vector<cv::Mat> channels;
  cv::split(sum, channels);
  const cv::Mat empty = reducedWeights == 0.0f;
  for (cv::Mat& c : channels) {
    cv::Mat average;
    cv::divide(c, reducedWeights, average);
    average.setTo(0.0f, empty);
    c = average;
  }
  cv::Mat out;
  cv::merge(channels, out);
  return out;
}

// averageOver for each single-channel plane, three planes at a time as one
// image (the same values, a third of the work).
std::vector<cv::Mat> averagePlanes(const std::vector<cv::Mat>& planes, const cv::Mat& weights,
                                   const cv::Mat& reducedWeights) {
  std::vector<cv::Mat> out;
  out.reserve(planes.size());
  for (std::size_t first = 0; first < planes.size(); first += 3) {
    // The last group may hold one or two planes; the split below returns as many as were merged,
    // so the order and number of planes are kept.
    const std::size_t count = std::min<std::size_t>(3, planes.size() - first);
    cv::Mat group;
    cv::merge(std::vector<cv::Mat>(planes.begin() + first, planes.begin() + first + count), group);
    std::vector<cv::Mat> averaged;
    cv::split(averageOver(group, weights, reducedWeights), averaged);
    out.insert(out.end(), averaged.begin(), averaged.end());
  }
  return out;
}

}  // namespace

cv::Mat weightedDownsample(const cv::Mat& image, const cv::Mat& weights, cv::Size target) {
  CV_Assert(weights.type() == CV_32F);
  return averageOver(image, weights, resizeDown(weights, target));
}

// Rounds the grid size to the nearest cell: 1440 x 720 divided by 256 is 5.625 x 2.8125, which
// gives 6 x 3.
cv::Mat weightedDownsample(const cv::Mat& image, const cv::Mat& weights, int divisor) {
  const float d = static_cast<float>(divisor);
  return weightedDownsample(image, weights,
                            cv::Size(roundAway(image.cols / d), roundAway(image.rows / d)));
}

std::vector<cv::Mat> weightedDownsample(const std::vector<cv::Mat>& planes, const cv::Mat& weights,
                                        cv::Size target) {
  return averagePlanes(planes, weights, resizeDown(weights, target));
}

// Returns the products 00, 01, 02, 11, 12 and 22; the other three are left out because they equal
// their mirror images.
std::vector<cv::Mat> channelProducts(const cv::Mat& a, const cv::Mat& b) {
  CV_Assert(a.channels() == 3 && b.channels() == 3 && a.size() == b.size());
  std::vector<cv::Mat> ac, bc;
  cv::split(a, ac);
  cv::split(b, bc);
  return {ac[0].mul(bc[0]), ac[0].mul(bc[1]), ac[0].mul(bc[2]),
          ac[1].mul(bc[1]), ac[1].mul(bc[2]), ac[2].mul(bc[2])};
}

// Solves S x = c for each pixel by factoring S into L D L^T, without pivoting. `s` holds the upper
// triangle row by row, and `singular` may be null.
cv::Mat solveSymmetric3(const std::vector<cv::Mat>& s, const cv::Mat& c, cv::Mat* singular) {
  CV_Assert(s.size() == 6 && c.type() == CV_32FC3);
  for (const cv::Mat& plane : s)
    CV_Assert(plane.type() == CV_32F && plane.size() == c.size());
  cv::Mat x(c.size(), CV_32FC3);
  if (singular)
    *singular = cv::Mat::zeros(c.size(), CV_8U);
  for (int r = 0; r < c.rows; ++r) {
    const float* s00 = s[0].ptr<float>(r);
    const float* s01 = s[1].ptr<float>(r);
    const float* s02 = s[2].ptr<float>(r);
    const float* s11 = s[3].ptr<float>(r);
    const float* s12 = s[4].ptr<float>(r);
    const float* s22 = s[5].ptr<float>(r);
    const cv::Vec3f* rhs = c.ptr<cv::Vec3f>(r);
    cv::Vec3f* out = x.ptr<cv::Vec3f>(r);
    for (int i = 0; i < c.cols; ++i) {
      // For the rows (4, 2, 0), (2, 5, 0), (0, 0, 1) the pivots are 4, 4 and 1 with l10 = 0.5. The
      // right side (8, 10, 3) gives y = (8, 6, 3) and, solved backwards, x = (1.25, 1.5, 3).
      const float d0 = s00[i];
      const float l10 = s01[i] / d0;
      const float d1 = s11[i] - l10 * s01[i];
      const float l20 = s02[i] / d0;
      const float l21 = (s12[i] - l20 * s01[i]) / d1;
      const float d2 = s22[i] - l20 * s02[i] - l21 * l21 * d1;
      const float y0 = rhs[i][0];
      const float y1 = rhs[i][1] - l10 * y0;
      const float y2 = rhs[i][2] - l20 * y0 - y1 * l21;
      const float x2 = y2 / d2;
      const float x1 = y1 / d1 - x2 * l21;
      const float x0 = y0 / d0 - l10 * x1 - x2 * l20;
      // Zero pivots are allowed to run through the divisions as infinity or NaN and are caught
      // here, where the result becomes 0 and the pixel is marked.
      const bool ok = d0 != 0.0f && d1 != 0.0f && d2 != 0.0f && std::isfinite(x0) && std::isfinite(x1) &&
                      std::isfinite(x2);
      out[i] = ok ? cv::Vec3f(x0, x1, x2) : cv::Vec3f(0.0f, 0.0f, 0.0f);
      if (!ok && singular)
        singular->at<std::uint8_t>(r, i) = 255;
    }
  }
  return x;
}

// Half the base-2 logarithm of the larger enlargement, rounded, gives the number of steps, at
// least one. From 6 x 3 to 1440 x 720 the factor is 240, so 3.95 rounds to 4 steps: 360 x 180, 720
// x 360, 1080 x 540 and 1440 x 720. The last size equals the target.
std::vector<cv::Size> upsampleStepSizes(cv::Size from, cv::Size target) {
  const float ratioW = std::log2(static_cast<float>(target.width) / static_cast<float>(from.width)) / 2.0f;
  const float ratioH = std::log2(static_cast<float>(target.height) / static_cast<float>(from.height)) / 2.0f;
  const int steps = std::max(1, roundAway(std::max(ratioW, ratioH)));
  std::vector<cv::Size> sizes;
  for (int i = 1; i <= steps; ++i)
    sizes.emplace_back(roundAway(static_cast<float>(i) * static_cast<float>(target.width) / static_cast<float>(steps)),
                       roundAway(static_cast<float>(i) * static_cast<float>(target.height) / static_cast<float>(steps)));
  return sizes;
}

cv::Mat upsampleInSteps(const cv::Mat& image, cv::Size target) {
  cv::Mat current = image;
  for (const cv::Size& size : upsampleStepSizes(image.size(), target)) {
    cv::Mat next;
    cv::resize(current, next, size, 0, 0, cv::INTER_LINEAR);
    current = next;
  }
  return current;
}

cv::Mat refineSkyMap(const cv::Mat& frame, const cv::Mat& coarse) {
  // Guide: RGB at the working size in [0, 1].
  // (Resizing first: the channel swap commutes with the bilinear resize.)
  cv::Mat small, guide;
  cv::resize(frame, small, kWorkingSize, 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(small, small, cv::COLOR_BGR2RGB);
  small.convertTo(guide, CV_32F, 1.0 / 255);
  // Coarse probabilities at the working size.
  cv::Mat coarseSized, p;
  cv::resize(coarse, coarseSized, kWorkingSize, 0, 0, cv::INTER_LINEAR);
  // The coarse map carries the same values in its three channels, so the first is enough.
  cv::extractChannel(coarseSized, p, 0);
  p.convertTo(p, CV_32F, 1.0 / 255);
  const cv::Mat w = skyConfidence(p, kLowConfidence, kHighConfidence);

  // This call reduces the weights internally and thereby fixes the grid size that the shared
  // reduced weights must match.
  const cv::Mat mI = weightedDownsample(guide, w, kGridDivisor);
  const cv::Size grid = mI.size();
  // The reduced weights once for all the other averages.
  const cv::Mat cellWeight = resizeDown(w, grid);
  const cv::Mat mp = averageOver(p, w, cellWeight);
  const std::vector<cv::Mat> mII = averagePlanes(channelProducts(guide, guide), w, cellWeight);
  const cv::Mat mIp = averageOver(weighted(guide, p), w, cellWeight);

  std::vector<cv::Mat> mean, meanIp;
  cv::split(mI, mean);
  cv::split(mIp, meanIp);
  const int pairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  std::vector<cv::Mat> S(6);
  // Covariance as the mean of the products minus the product of the means, in the plane order of
  // channelProducts.
  for (int k = 0; k < 6; ++k)
    S[k] = mII[k] - mean[pairs[k][0]].mul(mean[pairs[k][1]]);
  // Planes 0, 3 and 5 are the diagonal. The Mat_ header shares the plane's pixels, so the
  // additions reach S[k].
  for (int k : {0, 3, 5})
    for (float& v : cv::Mat_<float>(S[k]))
      v = static_cast<float>(v + kRegularisation);
  std::vector<cv::Mat> cov(3);
  for (int i = 0; i < 3; ++i)
    cov[i] = meanIp[i] - mean[i].mul(mp);
  cv::Mat c;
  cv::merge(cov, c);

  cv::Mat singular;
  cv::Mat a = solveSymmetric3(S, c, &singular);
  std::vector<cv::Mat> ac;
  cv::split(a, ac);
  // The offset makes the model return the mean probability at the cell's mean colour.
  cv::Mat b = mp - (ac[2].mul(mean[2]) + ac[0].mul(mean[0]) + ac[1].mul(mean[1]));
  // A cell without confident pixels or with a singular system has no usable
  // fit: it counts as no sky.
  const cv::Mat noFit = (cellWeight == 0.0f) | singular;
  a.setTo(cv::Scalar::all(0), noFit);
  b.setTo(0.0f, noFit);

  // The coefficients are enlarged rather than the finished map, so colour edges of the
  // working-size guide carry over into the result.
  const cv::Mat A = upsampleInSteps(a, kWorkingSize);
  const cv::Mat B = upsampleInSteps(b, kWorkingSize);
  cv::Mat q(kWorkingSize, CV_32F);
  for (int r = 0; r < q.rows; ++r) {
    const cv::Vec3f* Ar = A.ptr<cv::Vec3f>(r);
    const float* Br = B.ptr<float>(r);
    const cv::Vec3f* Ir = guide.ptr<cv::Vec3f>(r);
    float* out = q.ptr<float>(r);
    for (int x = 0; x < q.cols; ++x) {
      // The guide and the coefficients both use red, green, blue order here. The linear model can
      // leave the range 0 to 1, hence the clamp before scaling to bytes.
      float v = Ar[x][1] * Ir[x][1] + Ar[x][0] * Ir[x][0] + Ar[x][2] * Ir[x][2] + Br[x];
      v = v > 1.0f ? 1.0f : v < 0.0f ? 0.0f
                                     : v;
      out[x] = v * 255.0f;
    }
  }
  cv::Mat bytes;
  q.convertTo(bytes, CV_8U);
  // Resizing one channel and then copying it gives the same three channels.
  cv::Mat resized;
  cv::resize(bytes, resized, frame.size(), 0, 0, cv::INTER_LINEAR);
  return toThreeChannels(resized);
}

}  // namespace cloudtint
