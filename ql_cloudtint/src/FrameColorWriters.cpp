/*
 * Copies panorama or fisheye pixel colours onto cloud points, pairing entry i of the pixel list
 * with the point named by entry i of the index list. Each public writer first has checkInputs
 * reject bad lists or frames, so such an exception leaves the cloud untouched, and then runs its
 * loop. In mode 0 a pixel inside the window can replace the point's colour; in other modes it is
 * mixed with the colour already stored, by weights that fade toward the window's edges. A stored
 * white counts as no colour yet and is replaced without mixing. The fisheye writer only replaces.
 */
#include "FrameColorWriters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "platform_win/DebugOutput.h"

namespace cloudtint {
namespace {

constexpr int kWhiteSum = 765;

struct Color {
  int red, green, blue;
};

// Inclusive window of the panorama.
struct Window {
  std::int64_t colMin, colMax, rowMin, rowMax;
  bool contains(const PixelPair& px) const {
    return px.col >= colMin && px.col <= colMax && px.row >= rowMin && px.row <= rowMax;
  }
};

// Band row and base row of the bottom blend.
struct BottomBand {
  int band;  // Rb
  int base;  // Rk
};
// Both bands are 500 rows deep, which is the divisor in the weight formulas: at the band row the
// new colour has full weight, at the base row none. Changing a depth means changing the 500 and
// 250000 there too.
constexpr BottomBand kBandMotorless{2000, 2500};
constexpr BottomBand kBandMotor{1930, 2430};

// The minimum frame sizes passed to checkInputs follow from the furthest edges here: column 4959
// and row 2499 without motor need 4960 x 2500, column 4319 and row 2429 with motor need 4320 x
// 2430.
constexpr Window kPlainMotorless{1440, 4959, 0, 2399};
constexpr Window kBlendMotorless{1440, 4319, 0, 2499};
constexpr Window kMotor{1440, 4319, 0, 2429};

// The pixel at (row, col): blue, green, red bytes.
Color pixelAt(const cv::Mat& frame, const PixelPair& px) {
  // No bounds are checked here; callers test a window or clamp the pixel first.
  const uchar* p = frame.ptr<uchar>(px.row) + 3 * static_cast<std::ptrdiff_t>(px.col);
  return Color{p[2], p[1], p[0]};
}

bool isWhite(const Color& c) { return c.red + c.green + c.blue == kWhiteSum; }
bool isWhite(const ColoringPoint& p) { return p.red + p.green + p.blue == kWhiteSum; }
Color colorOf(const ColoringPoint& p) { return Color{p.red, p.green, p.blue}; }

void paint(ColoringPoint& p, const Color& c, int flag) {
  p.red = c.red;
  p.green = c.green;
  p.blue = c.blue;
  p.colorFlag = flag;
}

// One blended channel, truncated toward zero; outside 0..255 (or not a
// number) the pixel's channel.
template <typename Real>
int blendChannel(int stored, int pixel, Real weight) {
  const Real value = static_cast<Real>(pixel) * weight + static_cast<Real>(stored) * (Real(1) - weight);
  // The limits are -1 and 256 because the cast truncates: -0.4 still becomes 0 and 255.7 becomes
  // 255. The test precedes the cast since converting an out-of-range or NaN value to int is
  // undefined. Stored 100, pixel 200 and weight 0.25 give 50 + 75 = 125.
  if (!(value > Real(-1) && value < Real(256))) return pixel;
  return static_cast<int>(value);
}

template <typename Real>
Color blend(const Color& stored, const Color& pixel, Real weight) {
  return Color{blendChannel(stored.red, pixel.red, weight), blendChannel(stored.green, pixel.green, weight),
               blendChannel(stored.blue, pixel.blue, weight)};
}

void checkInputs(const PixelList& pixels, const cv::Mat& frame, const std::vector<ColoringPoint>& cloud,
                 const SelectedIndexList& indices, int minCols, int minRows, const char* writer) {
  const std::string name = writer;
  if (pixels.size() != indices.size())
    throw std::invalid_argument(name + ": the pixel and index lists differ in length");
  for (const std::int32_t index : indices)
    if (index < 0 || static_cast<std::size_t>(index) >= cloud.size())
      throw std::invalid_argument(name + ": index " + std::to_string(index) + " lies outside the cloud");
  if (frame.type() != CV_8UC3 || frame.cols < minCols || frame.rows < minRows)
    throw std::invalid_argument(name + ": the frame is no 8-bit BGR image of at least " + std::to_string(minCols) +
                                " x " + std::to_string(minRows) + " pixels");
}

// Weight of the new colour in the outdoor writers' blend (single precision).
float outdoorWeight(std::int64_t r, std::int64_t c, const BottomBand& band) {
  const std::int64_t rb = band.band, rk = band.base;
  // Neighbouring cases meet without a jump: at column 1940 the side ramp gives 500 / 500 = 1.
  // Without motor, row 1000 and column 1690 weigh 250 / 500 = 0.5; row 2250 in the same column
  // multiplies both ramps, 250 * 250 / 250000 = 0.25.
  if (r <= rb && c <= 1940) return static_cast<float>(c - 1440) / 500.0f;
  if (r <= rb && c >= 3820) return static_cast<float>(4320 - c) / 500.0f;
  if (c >= 1940 && c <= 3820 && r >= rb) return static_cast<float>(rk - r) / 500.0f;
  if (c <= 1940 && r >= rb) return static_cast<float>((rk - r) * (c - 1440)) / 250000.0f;
  if (c >= 3820 && r >= rb) return static_cast<float>((rk - r) * (4320 - c)) / 250000.0f;
  return 1.0f;
}

void applyOutdoor(const PixelList& pixels, const cv::Mat& frame, std::vector<ColoringPoint>& cloud,
                  const SelectedIndexList& indices, int mode, bool motor) {
  const Window plainWindow = motor ? kMotor : kPlainMotorless;
  const Window blendWindow = motor ? kMotor : kBlendMotorless;
  const BottomBand band = motor ? kBandMotor : kBandMotorless;
  // Entries are handled in list order, so when blending, a point listed twice meets the colour its
  // earlier entry left.
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const PixelPair& px = pixels[i];
    ColoringPoint& p = cloud[static_cast<std::size_t>(indices[i])];
    if (mode == 0) {
      if (plainWindow.contains(px))
        paint(p, pixelAt(frame, px), 1);
      else
        p.colorFlag = 0;
      continue;
    }
    if (!blendWindow.contains(px)) {
      // A point coloured earlier keeps both colour and flag when its pixel falls outside the
      // window.
      if (isWhite(p)) p.colorFlag = 0;
      continue;
    }
    const Color pixel = pixelAt(frame, px);
    if (isWhite(p)) {
      // Without motor records the point stays open for the second pass.
      paint(p, pixel, motor ? 1 : 0);
      continue;
    }
    paint(p, blend(colorOf(p), pixel, outdoorWeight(px.row, px.col, band)), 1);
  }
}

// Raw weight of the new colour in the indoor writers' blend (double
// precision), for a pixel in the blending window below the top row m.
double indoorWeight(std::int64_t r, std::int64_t c, std::int64_t m, const BottomBand& band, bool motor) {
  const std::int64_t rb = band.band, rk = band.base;
  const bool underParabola = motor ? r <= m + 750 : (m <= r && r <= m + 750);
  if (underParabola) {
    // The parabola through (1440, m + 750), (2880, m) and (4320, m + 750).
    const double cc = static_cast<double>(c);
    // At column 2160, v is 1687.5 - 4500 + m + 3000 = m + 187.5. Row m + 375 then weighs 187.5 /
    // 562.5, a third; rows above the curve come out negative, and row m + 750 gives 1.
    const double v = 750.0 * cc * cc / (1440.0 * 1440.0) - cc * 4320000.0 / (1440.0 * 1440.0) +
                     static_cast<double>(m) + 3000.0;
    const double denominator = static_cast<double>(m + 750) - v;
    // Column 1440 has the parabola's end at m + 750 itself: no weight above
    // it, the full weight on it.
    if (denominator == 0.0) return r < m + 750 ? -std::numeric_limits<double>::infinity() : 1.0;
    return (static_cast<double>(r) - v) / denominator;
  }
  if (c >= 1940 && c <= 3820 && r >= rb) return static_cast<double>(rk - r) / 500.0;
  if (c <= 1940 && r <= rb && r >= m + 750) return static_cast<double>(c - 1440) / 500.0;
  if (c >= 3820 && r <= rb && r >= m + 750) return static_cast<double>(4320 - c) / 500.0;
  if (c <= 1940 && r >= rb) return static_cast<double>((rk - r) * (c - 1440)) / 250000.0;
  if (c >= 3820 && r >= rb) return static_cast<double>((rk - r) * (4320 - c)) / 250000.0;
  return 1.0;
}

void applyIndoor(const PixelList& pixels, const cv::Mat& frame, std::vector<ColoringPoint>& cloud,
                 const SelectedIndexList& indices, int mode, bool motor) {
  const Window plainWindow = motor ? kMotor : kPlainMotorless;
  const BottomBand band = motor ? kBandMotor : kBandMotorless;
  if (mode == 0) {
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const PixelPair& px = pixels[i];
      ColoringPoint& p = cloud[static_cast<std::size_t>(indices[i])];
      if (plainWindow.contains(px)) {
        const Color pixel = pixelAt(frame, px);
        // A white pixel is not taken as a colour: the flag is cleared and the stored colour stays.
        if (isWhite(pixel))
          p.colorFlag = 0;
        else
          paint(p, pixel, 1);
      } else if (motor ? p.red + p.green + p.blue > 700 : isWhite(p)) {
        // With motor, a near-white sum above 700 already loses its flag; without, only exact white
        // does. Other points outside the window keep their flag, unlike in applyOutdoor.
        p.colorFlag = 0;
      }
    }
    return;
  }
  // Must be known before the loop, as it shapes the parabola for the whole list and, with motor,
  // sets the window's top. If no pixel qualifies it is the int32 maximum; no pixel lies in the
  // blending window then, so no weight is computed. The 64-bit type keeps m + 750 from
  // overflowing.
  const std::int64_t m = minimumProjectedRow(pixels, motor);
  if (!motor) ql::platform::win::OutputDebugStringW((L"\n最小行数：" + std::to_wstring(m)).c_str());
  const Window blendWindow = motor ? Window{1440, 4319, m, 2429} : kBlendMotorless;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const PixelPair& px = pixels[i];
    ColoringPoint& p = cloud[static_cast<std::size_t>(indices[i])];
    if (!blendWindow.contains(px)) {
      if (isWhite(p)) p.colorFlag = 0;
      continue;
    }
    const Color pixel = pixelAt(frame, px);
    if (isWhite(p)) {
      if (isWhite(pixel))
        p.colorFlag = 0;
      else
        paint(p, pixel, 1);
      continue;
    }
    // Weight 0 for a white pixel keeps the stored colour, though the point is still painted with
    // flag 1. The clamp turns negative weights, minus infinity included, into 0.
    const double weight =
        isWhite(pixel) ? 0.0 : std::clamp(indoorWeight(px.row, px.col, m, band, motor), 0.0, 1.0);
    // Double precision, stored colour first.
    const Color stored = colorOf(p);
    const Color mixed = blend(stored, pixel, weight);
    if (isWhite(mixed))
      p.colorFlag = 0;
    else
      paint(p, mixed, 1);
  }
}

}  // namespace

// The bounds match the blending windows of applyIndoor, so a pixel accepted there never lies above
// the returned row.
std::int32_t minimumProjectedRow(const PixelList& pixels, bool motor) {
  const std::int32_t bottom = motor ? 2430 : 2500;
  std::int32_t lowest = std::numeric_limits<std::int32_t>::max();
  for (const PixelPair& px : pixels)
    if (px.col >= 1440 && px.col <= 4319 && px.row >= 0 && px.row < bottom) lowest = std::min(lowest, px.row);
  return lowest;
}

void applyFrameColorsOutdoor(const PixelList& pixels, const cv::Mat& frame, std::vector<ColoringPoint>& cloud,
                             const SelectedIndexList& indices, int mode) {
  checkInputs(pixels, frame, cloud, indices, 4960, 2500, "applyFrameColorsOutdoor");
  applyOutdoor(pixels, frame, cloud, indices, mode, false);
}

void applyFrameColorsOutdoorMotor(const PixelList& pixels, const cv::Mat& frame, std::vector<ColoringPoint>& cloud,
                                  const SelectedIndexList& indices, int mode) {
  checkInputs(pixels, frame, cloud, indices, 4320, 2430, "applyFrameColorsOutdoorMotor");
  applyOutdoor(pixels, frame, cloud, indices, mode, true);
}

void applyFrameColorsIndoor(const PixelList& pixels, const cv::Mat& frame, std::vector<ColoringPoint>& cloud,
                            const SelectedIndexList& indices, int mode) {
  ql::platform::win::OutputDebugStringW(L"K7色差过渡");
  checkInputs(pixels, frame, cloud, indices, 4960, 2500, "applyFrameColorsIndoor");
  applyIndoor(pixels, frame, cloud, indices, mode, false);
}

void applyFrameColorsIndoorMotor(const PixelList& pixels, const cv::Mat& frame, std::vector<ColoringPoint>& cloud,
                                 const SelectedIndexList& indices, int mode) {
  checkInputs(pixels, frame, cloud, indices, 4320, 2430, "applyFrameColorsIndoorMotor");
  applyIndoor(pixels, frame, cloud, indices, mode, true);
}

void applyFrameColorsFisheye(const PixelList& pixels, const cv::Mat& frame, std::vector<ColoringPoint>& cloud,
                             const SelectedIndexList& indices, bool fisheye) {
  constexpr int kFisheyeSide = 2780;
  checkInputs(pixels, frame, cloud, indices, fisheye ? kFisheyeSide : 5760, fisheye ? kFisheyeSide : 2880,
              "applyFrameColorsFisheye");
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    ColoringPoint& p = cloud[static_cast<std::size_t>(indices[i])];
    PixelPair px = pixels[i];
    if (fisheye) {
      // Fisheye pixels beyond the edge take the nearest edge pixel, row 2780 becoming 2779, and px
      // is a copy, so the caller's list stays as it was. Panorama pixels outside are skipped,
      // leaving the point's colour and flag alone.
      px.row = std::clamp(px.row, 0, kFisheyeSide - 1);
      px.col = std::clamp(px.col, 0, kFisheyeSide - 1);
    } else if (px.col < 0 || px.col >= 5760 || px.row < 0 || px.row >= 2880) {
      continue;
    }
    paint(p, pixelAt(frame, px), 1);
  }
}

}  // namespace cloudtint
