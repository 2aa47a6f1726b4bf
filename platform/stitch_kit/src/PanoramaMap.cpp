/*
 * Turns a camera's calibration text into lookup tables that tell each panorama pixel where to
 * sample the lens frames, and applies them to frame pairs. readLensPair finds the text and
 * parseLensPair fills the two lens models. The PanoramaMap constructor then runs projectToLens
 * over the panorama and keeps column regions for cv::remap plus a list of seam pixels to blend.
 * apply only reads these tables, so one map can serve successive frame pairs, provided they have
 * the frame size given to the constructor.
 */
#include "PanoramaMap.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "ParallelRows.h"
#include "ins_metadata/MetaSidecar.h"

namespace ins_media::detail {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Half width of the blend band at each seam.
constexpr double kBlendHalfWidth = kPi / 180.0;

// An empty piece between two underscores is kept, so later positions do not shift; readNumber then
// rejects it if it is needed.
std::vector<std::string> splitAtUnderscores(const std::string& text) {
  std::vector<std::string> pieces;
  std::istringstream in(text);
  for (std::string piece; std::getline(in, piece, '_');) pieces.push_back(piece);
  return pieces;
}

// The number at the start of a piece (white space and a '+' skipped);
// locale-independent.
bool readNumber(const std::string& piece, double& value) {
  const char* p = piece.data();
  const char* end = p + piece.size();
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (p < end && *p == '+') ++p;
  // from_chars accepts neither leading blanks nor '+', hence the skipping above. Text after the
  // number is ignored ("12.5px" reads as 12.5), while "inf" and "nan" parse but fail the isfinite
  // test.
  const auto r = std::from_chars(p, end, value, std::chars_format::general);
  return r.ec == std::errc() && std::isfinite(value);
}

// Panorama axes to the camera axes of a lens (z along its view, x to the
// right and y down in its frame). Lens 0 looks along -y, lens 1 along +y; the
// panorama's +z is up in both frames.
cv::Vec3d toLens(int lens, const cv::Vec3d& ray) {
  // Both mappings are pure rotations, so neither mirrors the picture. The ray (0, -1, 0) becomes
  // (0, 0, 1), the optical axis of lens 0, and panorama up becomes -y, the top of the frame.
  if (lens == 0) return {-ray[0], -ray[2], -ray[1]};
  return {ray[0], -ray[2], ray[1]};
}

}  // namespace

bool parseLensPair(const std::string& offsetText, LensPair& out, std::string& error) {
  const std::vector<std::string> pieces = splitAtUnderscores(offsetText);
  LensPair pair;
  for (int lens = 0; lens < 2; ++lens) {
    // Piece 0 is the head value, lens 0 takes pieces 1 to 16, the three integers 17 to 19, and
    // lens 1 takes 20 to 35.
    const std::size_t first = lens == 0 ? 1 : 20;
    LensModel& m = pair.lens[lens];
    // Positions inside a block; the six values after cy are not used.
    double* const slots[] = {&m.xi, &m.fx, &m.fy, &m.cx, &m.cy, &m.k1, &m.k2, &m.k3, &m.p1, &m.p2};
    // Runs parallel to slots, entry by entry: k1 of lens 1 is piece 20 + 11 = 31.
    const std::size_t offsets[] = {0, 1, 2, 3, 4, 11, 12, 13, 14, 15};
    for (std::size_t i = 0; i < std::size(slots); ++i) {
      const std::size_t at = first + offsets[i];
      if (at >= pieces.size() || !readNumber(pieces[at], *slots[i])) {
        error = "lens calibration field " + std::to_string(at) + (at >= pieces.size() ? " is missing" : " is no number");
        return false;
      }
    }
    if (!(m.fx > 0.0) || !(m.fy > 0.0)) {
      error = "lens calibration of lens " + std::to_string(lens) + " has no positive focal length";
      return false;
    }
  }
  // Assigned only after both lenses parsed, so a failure leaves the caller's value untouched.
  out = pair;
  return true;
}

bool readLensPair(const std::vector<std::string>& inputs, LensPair& out, std::string& error) {
  for (std::size_t i = 0; i < inputs.size() && i < 2; ++i) {
    ins_metadata::MetaSidecar sidecar;
    if (!ins_metadata::ReadMetaSidecar(inputs[i], sidecar)) continue;
    // The first readable sidecar decides: if its text is malformed, the second input is not tried.
    return parseLensPair(sidecar.v3Offset, out, error);
  }
  error = "no lens calibration (no readable sidecar " +
          (inputs.empty() ? std::string("of any input") : ins_metadata::MetaSidecarPath(inputs[0])) + ")";
  return false;
}

bool projectToLens(const LensPair& pair, int lens, const cv::Vec3d& ray, cv::Size frame, double& x, double& y) {
  const LensModel& m = pair.lens[lens];
  const cv::Vec3d c = toLens(lens, ray);
  // Dividing by the length makes the result independent of the ray's scale. A zero ray gives NaN,
  // which the negated comparisons below turn into false.
  const double d = std::sqrt(c.dot(c));
  const double z = c[2] / d;
  // The model folds back where the projected radius stops growing
  // (1 + xi z = 0) and has no image behind z + xi = 0.
  if (!(z + m.xi > 1e-9) || !(1.0 + m.xi * z > 1e-9)) return false;
  const double s = z + m.xi;
  const double u = c[0] / d / s;
  const double v = c[1] / d / s;
  const double r2 = u * u + v * v;
  const double radial = 1.0 + m.k1 * r2 + m.k2 * r2 * r2 + m.k3 * r2 * r2 * r2;
  const double ud = radial * u + 2.0 * m.p1 * u * v + m.p2 * (r2 + 2.0 * u * u);
  const double vd = radial * v + 2.0 * m.p2 * u * v + m.p1 * (r2 + 2.0 * v * v);
  const double scaleX = frame.width / kCalibrationLensWidth;
  const double scaleY = frame.height / kCalibrationLensWidth;
  // Calibration pixels are moved to the lens's own image, scaled to the frame, then shifted by
  // half a pixel to centres at whole numbers. On the axis with cx = 8928, lens 1 and a 2976-wide
  // frame: (8928 - 5952) * 0.5 - 0.5 = 1487.5, the middle of 0 to 2975.
  x = (m.fx * ud + m.cx - lens * kCalibrationLensWidth) * scaleX - 0.5;
  y = (m.fy * vd + m.cy) * scaleY - 0.5;
  // True does not mean that the point lies inside the frame; callers must handle positions beyond
  // its edges.
  return std::isfinite(x) && std::isfinite(y);
}

PanoramaMap::PanoramaMap(const LensPair& pair, cv::Size lensFrame, cv::Size output, bool fusion) : output_(output) {
  // A pixel's direction is separable: the azimuth terms per column, the
  // elevation terms per row.
  std::vector<double> sinAz(static_cast<std::size_t>(output.width)), cosAz(sinAz.size());
  for (int col = 0; col < output.width; ++col) {
    const double azimuth = (col + 0.5) * 2.0 * kPi / output.width;
    sinAz[static_cast<std::size_t>(col)] = std::sin(azimuth);
    cosAz[static_cast<std::size_t>(col)] = std::cos(azimuth);
  }
  // The facing lens depends on the sign of y = cos(elevation) cos(azimuth),
  // that is on the column only: contiguous column ranges per lens.
  std::vector<int> lensOfColumn(sinAz.size());
  // With 5760 columns, lens 0 gets 1440 to 4319 and lens 1 the rest on both sides, which makes
  // three regions below.
  for (std::size_t col = 0; col < lensOfColumn.size(); ++col) lensOfColumn[col] = cosAz[col] <= 0.0 ? 0 : 1;
  cv::Mat mapX(output, CV_32FC1), mapY(output, CV_32FC1);
  // Indexed by the other lens, then by row, so threads working on different rows never append to
  // the same vector.
  std::vector<std::vector<BandPixel>> bandRows[2];
  bandRows[0].resize(static_cast<std::size_t>(output.height));
  bandRows[1].resize(static_cast<std::size_t>(output.height));
  const float outside = -1.0e6f;  // remap fills such pixels with black
  const double bandSin = std::sin(kBlendHalfWidth);
  parallelRows(output.height, [&](int firstRow, int endRow) {
    for (int row = firstRow; row < endRow; ++row) {
      const double elevation = kPi / 2.0 - (row + 0.5) * kPi / output.height;
      const double ce = std::cos(elevation), se = std::sin(elevation);
      float* mx = mapX.ptr<float>(row);
      float* my = mapY.ptr<float>(row);
      for (int col = 0; col < output.width; ++col) {
        const auto c = static_cast<std::size_t>(col);
        const cv::Vec3d ray(ce * sinAz[c], ce * cosAz[c], se);
        const int lens = lensOfColumn[c];
        double x = 0, y = 0;
        if (projectToLens(pair, lens, ray, lensFrame, x, y)) {
          mx[col] = static_cast<float>(x);
          my[col] = static_cast<float>(y);
        } else {
          mx[col] = my[col] = outside;
        }
        // |ray[1]| is the sine of the angle from the seam plane. Above 89 degrees of elevation,
        // and below -89, it is under the limit in every column, so whole rows near the poles
        // belong to the band.
        if (!fusion || std::abs(ray[1]) >= bandSin) continue;
        // Angle from the seam plane; the other lens's share falls from 1/2
        // at the plane to 0 at the band's edge.
        const double share = 0.5 - std::asin(std::abs(ray[1])) / (2.0 * kBlendHalfWidth);
        const int other = 1 - lens;
        // x and y are reused here; the facing lens's position is already stored in the maps. When
        // the other lens has no image of the ray, the pixel keeps its facing lens alone.
        if (share <= 0.0 || !projectToLens(pair, other, ray, lensFrame, x, y)) continue;
        // apply reads these positions without a bounds check of its own, so they must lie within
        // the frame.
        if (x < 0.0 || y < 0.0 || x > lensFrame.width - 1.0 || y > lensFrame.height - 1.0) continue;
        bandRows[other][static_cast<std::size_t>(row)].push_back(
            BandPixel{row * output.width + col, static_cast<float>(x), static_cast<float>(y), static_cast<float>(share)});
      }
    }
  });
  for (int col = 0; col < output.width;) {
    int end = col;
    while (end < output.width && lensOfColumn[static_cast<std::size_t>(end)] == lensOfColumn[static_cast<std::size_t>(col)]) ++end;
    Region region;
    region.lens = lensOfColumn[static_cast<std::size_t>(col)];
    region.columns = cv::Range(col, end);
    // The fixed-point form speeds up remap. Its whole coordinates saturate to 16 bits, so the
    // outside marker becomes -32768, still off the frame and therefore black.
    cv::convertMaps(mapX.colRange(col, end), mapY.colRange(col, end), region.map1, region.map2, CV_16SC2);
    regions_.push_back(std::move(region));
    col = end;
  }
  // Joining by row keeps the lists in the same order however the rows were shared out. A pixel
  // enters at most one list, once, so the parallel blending in apply never writes a pixel twice.
  for (int lens = 0; lens < 2; ++lens)
    for (auto& row : bandRows[lens]) band_[lens].insert(band_[lens].end(), row.begin(), row.end());
}

void PanoramaMap::apply(const cv::Mat& lens0, const cv::Mat& lens1, cv::Mat& out) const {
  out.create(output_, CV_8UC3);
  const cv::Mat* lenses[2] = {&lens0, &lens1};
  for (const Region& region : regions_) {
    // A view into out, already of the right size and type, so remap writes into the panorama
    // instead of allocating a new image.
    cv::Mat target = out.colRange(region.columns);
    cv::remap(*lenses[region.lens], target, region.map1, region.map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar::all(0));
  }
  // Must follow the remap pass, because blending starts from the facing lens's colour already in
  // out.
  for (int lens = 0; lens < 2; ++lens) {
    const std::vector<BandPixel>& band = band_[lens];
    const cv::Mat& src = *lenses[lens];
    parallelRows(static_cast<int>(band.size()), [&](int first, int end) {
      for (int i = first; i < end; ++i) {
        const BandPixel& p = band[static_cast<std::size_t>(i)];
        const int x0 = static_cast<int>(p.x), y0 = static_cast<int>(p.y);
        // On the last column or row the neighbour is clamped to the pixel itself; its fraction is
        // 0 there, so the sample is unchanged.
        const int x1 = std::min(x0 + 1, src.cols - 1), y1 = std::min(y0 + 1, src.rows - 1);
        const float fx = p.x - x0, fy = p.y - y0;
        const cv::Vec3b a = src.at<cv::Vec3b>(y0, x0), b = src.at<cv::Vec3b>(y0, x1);
        const cv::Vec3b c = src.at<cv::Vec3b>(y1, x0), d = src.at<cv::Vec3b>(y1, x1);
        cv::Vec3b& o = out.at<cv::Vec3b>(p.index / output_.width, p.index % output_.width);
        for (int ch = 0; ch < 3; ++ch) {
          const float top = a[ch] + (b[ch] - a[ch]) * fx;
          const float bottom = c[ch] + (d[ch] - c[ch]) * fx;
          const float sample = top + (bottom - top) * fy;
          // Moves the present value towards the other lens's sample by its weight: 100 with sample
          // 200 and weight 0.25 gives 125.
          o[ch] = cv::saturate_cast<uchar>(o[ch] + (sample - o[ch]) * p.weight);
        }
      }
    });
  }
}

}  // namespace ins_media::detail
