#include "ql_lensflatten/corrector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "LensMath.h"
#include "ql_lensflatten/findCircleParameter.h"

using lensflatten::kHalfPi;
using lensflatten::kPi;
using lensflatten::kTwoPi;
using lensflatten::truncToInt;

int corrector::counter = 0;

namespace {

const char* const kFieldAngleMessage = "The parameter \"camerFieldAngle\" must be in the interval (0,PI].";
const char* const kCamModeMessage = "The camera mode hasn't been choose!";
const char* const kPreviewWindow = "Heaven And Earth Correct";
// The heaven-and-earth unfoldings write a fixed 512 x 512 picture.
constexpr int kHeavenEarthSize = 512;

void say(const char* message) { std::cout << message << std::endl; }

bool fieldAngleValid(double F) {
  if (F > 0 && F <= kPi) return true;
  say(kFieldAngleMessage);
  return false;
}

bool isBgrPicture(const cv::Mat& picture) { return picture.type() == CV_8UC3; }

// An angle in radians from the fast arctangent, which works in single
// precision and returns degrees in [0, 360).
double angleOf(double y, double x) {
  return cv::fastAtan2(static_cast<float>(y), static_cast<float>(x)) * kPi / 180;
}

struct Direction {
  double X, Y, Z;  // Z along the optical axis, Y up
};

// Viewing direction -> source pixel in the fisheye circle.
class LensModel {
 public:
  // The method-1 variant uses the hybrid equidistant radius and the fixed
  // 13-column, 10-row offset of its output centre.
  LensModel(camMode mode, cv::Point c, int radius, double F, bool methodOneVariant)
      : mode_(mode), cx_(c.x), cy_(c.y), hybrid_(methodOneVariant && mode == Equidistant) {
    const double R = radius;
    switch (mode) {
      case Stereographic: scale_ = R / (2 * std::tan(F / 4)); break;
      case Equidistant:
        scale_ = hybrid_ ? (R / (2 * std::sin(F / 4)) + R / (F / 2)) / 2 : R / (F / 2);
        break;
      case Equisolid: scale_ = R / (2 * std::sin(F / 4)); break;
      case Orthographic: scale_ = R / std::sin(F / 2); break;
    }
    if (methodOneVariant) {
      offsetX_ = 13.0;
      offsetY_ = 10.0;
    }
  }

  static bool known(camMode mode) { return mode >= Stereographic && mode <= Orthographic; }

  cv::Point source(const Direction& d) const {
    const double theta = std::acos(d.Z);
    const double phi = angleOf(d.Y, d.X);
    double rho = 0;
    switch (mode_) {
      case Stereographic: rho = std::tan(theta / 2) * 2 * scale_; break;
      case Equidistant: {
        const double f = scale_;
        rho = hybrid_ ? (f * theta + 2 * f * std::sin(7 * theta / 15)) / 2 : theta * scale_;
        break;
      }
      case Equisolid: rho = std::sin(theta / 2) * 2 * scale_; break;
      case Orthographic: rho = std::sin(theta) * scale_; break;
    }
    return cv::Point(truncToInt(cx_ + std::cos(phi) * rho + offsetX_), truncToInt(cy_ - std::sin(phi) * rho + offsetY_));
  }

 private:
  camMode mode_;
  double cx_, cy_;
  bool hybrid_;
  double scale_ = 0;
  double offsetX_ = 0, offsetY_ = 0;
};

// An unknown lens or target leaves the output black: the message is printed
// once for the picture rather than once for every output pixel.
bool lensAndTargetKnown(camMode lens, distMapMode mode) {
  if (LensModel::known(lens) && (mode == Perspective || mode == LatitudeGrid)) return true;
  say(kCamModeMessage);
  return false;
}

// Rows and columns are angles: alpha from the row, beta from the column, each
// precomputed once as its sine and cosine.
class AngleGrid {
 public:
  AngleGrid(const std::vector<double>& alphas, const std::vector<double>& betas) {
    for (double a : alphas) {
      sinA_.push_back(std::sin(a));
      cosA_.push_back(std::cos(a));
    }
    for (double b : betas) {
      sinB_.push_back(std::sin(b));
      cosB_.push_back(std::cos(b));
    }
  }
  Direction at(int r, int c) const { return {-sinA_[r] * cosB_[c], cosA_[r], sinA_[r] * sinB_[c]}; }

 private:
  std::vector<double> sinA_, cosA_, sinB_, cosB_;
};

// alpha (or beta) = index * s + a0 for index 0 .. n-1.
std::vector<double> uniformAngles(int n, double s, double a0) {
  std::vector<double> angles(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) angles[i] = i * s + a0;
  return angles;
}

// A pinhole view of an n x n output with focal length f, optionally turned by
// yaw a and pitch b; single precision as the view has always been computed.
class PinholeGrid {
 public:
  PinholeGrid(int n, double f) : half_(n / 2), f_(f) {}
  PinholeGrid(int n, double f, double a, double b) : PinholeGrid(n, f) {
    rotated_ = true;
    const float m[3][3] = {
        {static_cast<float>(std::cos(a)), 0.0f, static_cast<float>(std::sin(a))},
        {static_cast<float>(std::sin(a) * std::sin(b)), static_cast<float>(std::cos(b)),
         static_cast<float>(-std::sin(b) * std::cos(a))},
        {static_cast<float>(-std::cos(b) * std::sin(a)), static_cast<float>(std::sin(b)),
         static_cast<float>(std::cos(a) * std::cos(b))}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) mt_[i][j] = m[j][i];
  }

  Direction at(int r, int c) const {
    const float yv = static_cast<float>(half_ - r);
    const float xv = static_cast<float>(c - half_);
    const double D = std::sqrt(static_cast<double>(xv) * xv + static_cast<double>(yv) * yv + f_ * f_);
    const float v[3] = {static_cast<float>(xv / D), static_cast<float>(yv / D), static_cast<float>(f_ / D)};
    if (!rotated_) return {v[0], v[1], v[2]};
    float w[3];
    for (int i = 0; i < 3; ++i) {
      float sum = mt_[i][0] * v[0];
      sum += mt_[i][1] * v[1];
      sum += mt_[i][2] * v[2];
      w[i] = sum;
    }
    return {w[0], w[1], w[2]};
  }

 private:
  int half_;
  double f_;
  bool rotated_ = false;
  float mt_[3][3] = {};  // transpose of the view rotation
};

// Output pixel (r, c) takes the source pixel sourceOf(r, c) gives; positions
// outside the picture leave it black. Rows are independent and run in
// parallel.
template <class SourceOf>
cv::Mat unfoldByOutput(const cv::Mat& src, int rows, int cols, const SourceOf& sourceOf) {
  cv::Mat out(rows, cols, CV_8UC3, cv::Scalar::all(0));
  cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
    for (int r = range.start; r < range.end; ++r) {
      cv::Vec3b* row = out.ptr<cv::Vec3b>(r);
      for (int c = 0; c < cols; ++c) {
        const cv::Point p = sourceOf(r, c);
        if (p.x >= 0 && p.x < src.cols && p.y >= 0 && p.y < src.rows) row[c] = src.at<cv::Vec3b>(p.y, p.x);
      }
    }
  });
  return out;
}

// Every source pixel of the circle, row by row from the top and left to
// right, is copied to the output pixel targetOf(x, y) gives (as column, row)
// when that lies in the output; a later source pixel overwrites an earlier
// one, so this runs in order.
template <class TargetOf>
void unfoldBySource(const cv::Mat& src, cv::Point c, int R, cv::Mat& out, const TargetOf& targetOf) {
  const int64_t r2 = static_cast<int64_t>(R) * R;
  const int64_t yBegin = std::max<int64_t>(int64_t{c.y} - R, 0), yEnd = std::min<int64_t>(int64_t{c.y} + R, src.rows);
  const int64_t xBegin = std::max<int64_t>(int64_t{c.x} - R, 0), xEnd = std::min<int64_t>(int64_t{c.x} + R, src.cols);
  for (int64_t y = yBegin; y < yEnd; ++y) {
    for (int64_t x = xBegin; x < xEnd; ++x) {
      const int64_t dx = x - c.x, dy = y - c.y;
      if (dy * dy + dx * dx > r2) continue;
      const cv::Point t = targetOf(static_cast<int>(x), static_cast<int>(y));
      if (t.x >= 0 && t.x < out.cols && t.y >= 0 && t.y < out.rows)
        out.at<cv::Vec3b>(t.y, t.x) = src.at<cv::Vec3b>(static_cast<int>(y), static_cast<int>(x));
    }
  }
}

// Writes the heaven-and-earth result for the user to look at; a failed write
// does not change the result.
void writeRetJpg(const cv::Mat& out) {
  try {
    cv::imwrite("ret.jpg", out);
  } catch (const std::exception&) {
  }
}

// The side-by-side comparison of the display switch: the source scaled to the
// result's height, a 10-pixel gap, then the result. It is prepared for a host
// that shows it; the library shows nothing.
void prepareComparison(const cv::Mat& source, const cv::Mat& result, int count) {
  if (source.empty() || result.empty()) return;
  const int width = truncToInt(static_cast<double>(source.cols) / source.rows * result.rows);
  if (width <= 0) return;
  cv::Mat scaled;
  cv::resize(source, scaled, cv::Size(width, result.rows), 0, 0, cv::INTER_LINEAR);
  cv::Mat canvas(result.rows, width + 10 + result.cols, CV_8UC3, cv::Scalar::all(0));
  scaled.copyTo(canvas(cv::Rect(0, 0, width, result.rows)));
  result.copyTo(canvas(cv::Rect(width + 10, 0, result.cols, result.rows)));
  const std::string title = "The result Image" + std::to_string(count);
  (void)title;
}

}  // namespace

cv::Mat corrector::correctImage(correctParameters p, correctMethod method, int displaySwitch) {
  cv::Mat result;
  try {
    if (!p.image.empty() && !isBgrPicture(p.image)) {
      say("The image must be 8-bit with 3 channels (blue, green, red)!");
    } else {
      switch (method) {
        case BasicLatitude:
          result = latitudeCorrection(p.image, p.center, p.radius, p.camerFieldAngle, p.correctType);
          break;
        case LensLatitude:
          result = latitudeCorrection2(p.image, p.center, p.radius, p.distMapMode, p.camerFieldAngle, p.camMode);
          break;
        case ViewLatitude:
          result = latitudeCorrection3(p.image, p.center, p.radius, p.distMapMode, p.viewYaw, p.viewPitch,
                                       p.camerFieldAngle, p.camMode);
          break;
        case HeavenEarthLatitude:
          result = latitudeCorrection4(p.image, p.center, p.radius, p.spareAngle, p.heavenEarthAngle, p.distMapMode,
                                       p.viewYaw, p.viewPitch, p.camerFieldAngle, p.camMode);
          break;
        case HeavenEarthForward:
          result = latitudeCorrection5(p.image, p.center, p.radius, p.spareAngle, p.heavenEarthAngle, p.distMapMode,
                                       p.viewYaw, p.viewPitch, p.camerFieldAngle, p.camMode);
          break;
        default: say("You had not choose a method to correct the image!"); break;
      }
    }
  } catch (const std::exception& e) {
    // The host calls this directly: a failure (such as an output too large to
    // allocate) becomes an empty result.
    std::cout << "The image could not be corrected: " << e.what() << std::endl;
    result.release();
  }
  ++counter;
  std::cout << "Image " << counter << " corrected!" << std::endl;
  if (displaySwitch != 0) {
    try {
      prepareComparison(p.image, result, counter);
    } catch (const std::exception&) {
    }
  }
  return result;
}

cv::Mat corrector::latitudeCorrection(cv::Mat picture, cv::Point c, int R, double F, CorrectType type) {
  if (type != Forward && type != Reverse) {
    say("The CorrectType is Wrong! It should be \"Forward\" or \"Reverse\".");
    return cv::Mat();
  }
  const int n = truncToInt(0.9 * picture.cols);
  const double s = F / n, a0 = (kPi - F) * 0.5;
  if (type == Reverse) {
    // Orthographic lens with the circle edge at 90 degrees, whatever F is.
    const AngleGrid grid(uniformAngles(n, s, a0), uniformAngles(n, s, a0));
    return unfoldByOutput(picture, n, n, [&](int r, int col) {
      const Direction d = grid.at(r, col);
      const double theta = std::acos(d.Z);
      const double phi = angleOf(d.Y, d.X);
      return cv::Point(truncToInt(R * (std::cos(phi) * std::sin(theta)) + c.x),
                       truncToInt(c.y - R * (std::sin(phi) * std::sin(theta))));
    });
  }
  // Forward: orthographic lens with the angle F / 2 at the circle edge.
  cv::Mat out(n, n, CV_8UC3, cv::Scalar::all(0));
  const double m = R / std::sin(F / 2);
  unfoldBySource(picture, c, R, out, [&](int x, int y) {
    const double u = (x - c.x) / m, v = (c.y - y) / m;
    const double phi = angleOf(v, u);
    const double theta = std::asin(std::sqrt(u * u + v * v));
    const double alpha = std::acos(std::sin(theta) * std::sin(phi));
    const double beta = angleOf(std::cos(theta), -(std::sin(theta) * std::cos(phi)));
    return cv::Point(truncToInt((beta - a0) / s), truncToInt((alpha - a0) / s));
  });
  return out;
}

cv::Mat corrector::latitudeCorrection2(cv::Mat picture, cv::Point c, int R, distMapMode mode, double F, camMode lens) {
  if (!fieldAngleValid(F)) return cv::Mat();
  const int n = truncToInt(0.9 * picture.cols);
  if (!lensAndTargetKnown(lens, mode)) return cv::Mat(n, n, CV_8UC3, cv::Scalar::all(0));
  const LensModel model(lens, c, R, F, true);
  if (mode == Perspective) {
    const PinholeGrid grid(n, 100);
    return unfoldByOutput(picture, n, n, [&](int r, int col) { return model.source(grid.at(r, col)); });
  }
  const double s = F / n, a0 = (kPi - F) * 0.5;
  const AngleGrid grid(uniformAngles(n, s, a0), uniformAngles(n, s, a0));
  return unfoldByOutput(picture, n, n, [&](int r, int col) { return model.source(grid.at(r, col)); });
}

cv::Mat corrector::latitudeCorrection3(cv::Mat picture, cv::Point c, int R, distMapMode mode, double viewYaw,
                                       double viewPitch, double F, camMode lens) {
  if (!fieldAngleValid(F)) return cv::Mat();
  const int n = truncToInt(0.9 * picture.cols);
  if (!lensAndTargetKnown(lens, mode)) return cv::Mat(n, n, CV_8UC3, cv::Scalar::all(0));
  const LensModel model(lens, c, R, F, false);
  if (mode == Perspective) {
    const PinholeGrid grid(n, 600, viewYaw, viewPitch);
    return unfoldByOutput(picture, n, n, [&](int r, int col) { return model.source(grid.at(r, col)); });
  }
  // Both angles come from the bisection; it depends only on the row (or
  // column), so it runs once per row and once per column.
  std::vector<double> angles(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) angles[i] = getPhi(4.0 * i / n);
  const AngleGrid grid(angles, angles);
  return unfoldByOutput(picture, n, n, [&](int r, int col) { return model.source(grid.at(r, col)); });
}

cv::Mat corrector::latitudeCorrection4(cv::Mat picture, cv::Point c, int R, double, double h, distMapMode mode,
                                       double viewYaw, double viewPitch, double F, camMode lens) {
  if (!fieldAngleValid(F)) return cv::Mat();
  const int n = kHeavenEarthSize;
  cv::Mat out;
  if (!lensAndTargetKnown(lens, mode)) {
    out = cv::Mat(n, n, CV_8UC3, cv::Scalar::all(0));
  } else {
    const LensModel model(lens, c, R, F, false);
    if (mode == Perspective) {
      const PinholeGrid grid(n, 600, viewYaw, viewPitch);
      out = unfoldByOutput(picture, n, n, [&](int r, int col) { return model.source(grid.at(r, col)); });
    } else {
      const double s = F / n, a0 = (kPi - F) * 0.5;
      const double Q = 2 * auxFunc(h, 0);
      std::vector<double> alphas(n);
      for (int r = 0; r < n; ++r) alphas[r] = getPhi1(r * Q / n, h);
      const AngleGrid grid(alphas, uniformAngles(n, s, a0));
      out = unfoldByOutput(picture, n, n, [&](int r, int col) { return model.source(grid.at(r, col)); });
    }
  }
  writeRetJpg(out);
  return out;
}

cv::Mat corrector::latitudeCorrection5(cv::Mat picture, cv::Point c, int R, double, double h, distMapMode, double,
                                       double, double F, camMode) {
  if (!fieldAngleValid(F)) return cv::Mat();
  const int n = kHeavenEarthSize;
  const double s = F / n, a0 = (kPi - F) * 0.5;
  const double w = auxFunc(h, 0);
  cv::Mat out(n, n, CV_8UC3, cv::Scalar::all(0));
  unfoldBySource(picture, c, R, out, [&](int x, int y) {
    const double u = x - c.x, v = c.y - y;
    const double phi = angleOf(v, u);
    const double d = std::sqrt(u * u + v * v);
    const double theta = F * 0.5 * d / R;  // equidistant lens
    const double alpha = std::acos(std::sin(theta) * std::sin(phi));
    const double beta = angleOf(std::cos(theta), -(std::sin(theta) * std::cos(phi)));
    const double E = std::sqrt((1 - std::sin(alpha)) * (1 - std::sin(alpha)) + std::cos(alpha) * std::cos(alpha));
    const double G = std::sin((kPi - h) - std::atan((1 - std::sin(alpha)) / std::abs(std::cos(alpha))));
    const double V = (alpha >= 0 && alpha < kHalfPi) ? w - E * std::sin(h) / G : w + E * std::sin(h) / G;
    return cv::Point(truncToInt((beta - a0) / s), truncToInt(V * n / (2 * w)));
  });
  writeRetJpg(out);
  return out;
}

cv::Mat corrector::heavenAndEarthCorrect(cv::Mat picture, cv::Point c, int R, double g, CorrectType type) {
  // n <= 0 also stands for a radius so large that the width leaves the int range.
  const int n = truncToInt(R * kTwoPi);
  if (n <= 0 || !isBgrPicture(picture)) return cv::Mat();
  const int rows = 2 * R;
  const double e = kTwoPi / n;
  const double q = static_cast<double>(R) / (2 * R);
  if (type == Reverse) {
    return unfoldByOutput(picture, rows, n, [&](int r, int col) {
      const double k = col * e + g;
      return cv::Point(truncToInt(c.x + std::cos(k) * (r * q)), truncToInt(c.y + std::sin(k) * (r * q)));
    });
  }
  cv::Mat out(rows, n, CV_8UC3, cv::Scalar::all(0));
  if (type == Forward) {
    unfoldBySource(picture, c, R, out, [&](int x, int y) {
      double t = angleOf(c.y - y, x - c.x) - g;
      if (t < 0) t += kTwoPi;
      const double dy = c.y - y, dx = x - c.x;
      return cv::Point(truncToInt(t / e), truncToInt(std::sqrt(dy * dy + dx * dx) / q));
    });
  }
  return out;
}

void corrector::dispHeaveAndEarthCorrectImage(cv::Mat picture) {
  // Called by the host on its user-interface thread: nothing may escape.
  try {
    const cv::Mat copy = picture.clone();
    cv::namedWindow(kPreviewWindow, cv::WINDOW_NORMAL);
    cv::Point c;
    int R = 0;
    if (!findCircleParameter::getCircleParatemer(c, R) || copy.empty()) return;
    // Nineteen frames: g runs from pi / 20 in steps of pi / 20 while g <= pi.
    for (double g = 0.15707963; g <= kPi; g += 0.15707963) {
      const cv::Mat frame = heavenAndEarthCorrect(copy.clone(), c, R, g, Reverse);
      if (!frame.empty()) {
        cv::imshow(kPreviewWindow, frame);
        cv::waitKey(10);
      }
    }
    cv::waitKey(0);
    cv::destroyWindow(kPreviewWindow);
  } catch (const std::exception& e) {
    std::cout << "The heaven and earth preview failed: " << e.what() << std::endl;
  }
}

double corrector::auxFunc(double a, double b) {
  const double value = std::sqrt(std::cos(b) * std::cos(b) + (1 - std::sin(b)) * (1 - std::sin(b))) * std::sin(a) /
                       std::sin(kPi - a - std::atan((1 - std::sin(b)) / std::abs(std::cos(b))));
  return b > kHalfPi ? -value : value;
}

double corrector::func(double x, double p) { return std::cos(p) * (x * 0.5 - 1) - std::sin(p) + 1; }

double corrector::func1(double a, double p, double h) {
  // The reference value belongs to the h of this unfolding.
  const double U1 = auxFunc(h, 0);
  return auxFunc(h, p) + (a - U1);
}

namespace {

// At most this many midpoint evaluations per bisection; 1.5707963 / 2^100 is
// far below any tolerance, so the cap only ends searches that cannot meet
// the 1e-6 test (a root outside the bracket).
constexpr int kMaxBisections = 100;

// Bisects [lo, hi] for a zero of f: the lower end moves up when
// lowerMoves(f(m)) holds, otherwise the upper end moves down. Returns the
// last midpoint.
template <class F, class LowerMoves>
double bisect(double lo, double hi, const F& f, const LowerMoves& lowerMoves) {
  double m = lo;
  for (int i = 0; i < kMaxBisections; ++i) {
    m = (lo + hi) / 2;
    const double v = f(m);
    if (std::abs(v) <= 1e-6) break;
    if (lowerMoves(v))
      lo = m;
    else
      hi = m;
  }
  return m;
}

}  // namespace

double corrector::getPhi(double x) {
  const auto f = [x](double p) { return func(x, p); };
  if (x >= 0 && x < 2) {
    if (std::abs(f(0)) <= 1e-6) return 0;
    return bisect(0, kHalfPi, f, [](double v) { return v > 0; });
  }
  if (std::abs(f(kPi)) <= 1e-6) return kPi;
  return bisect(kHalfPi, kPi, f, [](double v) { return v < 0; });
}

double corrector::getPhi1(double a, double h) {
  const auto f = [a, h](double p) { return func1(a, p, h); };
  const auto lowerMoves = [](double v) { return v > 0; };
  const double U2 = auxFunc(h, 0);
  if (a >= 0 && a < U2) {
    if (std::abs(f(0)) <= 1e-6) return 0;
    return bisect(0, kHalfPi, f, lowerMoves);
  }
  if (std::abs(f(kPi)) <= 1e-6) return kPi;
  return bisect(kHalfPi, kPi, f, lowerMoves);
}
