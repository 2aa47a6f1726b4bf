/*
 * Renders synthetic lens frames by tracing each pixel back to a direction on the sphere and
 * colouring it, then writes them as camera files. The table kLenses feeds both the renderer and
 * the sidecar text, so a stitcher that reads the sidecar works with the calibration the frames
 * were drawn with. patternPanorama colours the same directions on an equirectangular grid and so
 * gives the expected result, which psnrOutsideSeam compares with a stitched frame. The renderers
 * split rows over threads, each thread writing only its own rows.
 */
#include "stitch_kit_testkit/LensPair.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ParallelRows.h"
#include "ins_metadata/MetaSidecar.h"
#include "ql_test/RunCommand.h"

namespace stitch_kit_testkit {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLensWidth = 5952.0;  // one lens image of the calibration

// Parameters of the unified (sphere) camera model, in calibration-image pixels: mirror offset xi,
// focal lengths, principal point, radial terms k and tangential terms p.
struct Lens {
  double xi, fx, fy, cx, cy, k1, k2, k3, p1, p2;
};

// The two lens blocks of lensOffsetText(); the second lens's principal point
// lies in the right half of the side-by-side calibration image.
const Lens kLenses[2] = {
    {1.2, 3300.0, 3296.0, 2979.0, 2978.0, -0.05, 0.01, 0.0, 0.0005, -0.0003},
    {1.18, 3290.0, 3292.0, 5952.0 + 2972.0, 2974.0, -0.048, 0.009, 0.0, -0.0004, 0.0002},
};

// Forward distortion of a normalised image point, with p1 and p2 in OpenCV's order. It has no
// closed inverse, which is why unproject() iterates on it.
void distort(const Lens& l, double x, double y, double& xd, double& yd) {
  const double r2 = x * x + y * y;
  const double radial = 1.0 + l.k1 * r2 + l.k2 * r2 * r2 + l.k3 * r2 * r2 * r2;
  xd = radial * x + 2.0 * l.p1 * x * y + l.p2 * (r2 + 2.0 * x * x);
  yd = radial * y + 2.0 * l.p2 * x * y + l.p1 * (r2 + 2.0 * y * y);
}

// Direction (panorama axes) seen at calibration-image point (u, v) of lens
// `lens`; false outside the lens's model.
bool unproject(int lens, double u, double v, cv::Vec3d& ray) {
  const Lens& l = kLenses[lens];
  // The second lens's cx already includes 5952, so u must be given in the side-by-side image for
  // both lenses.
  const double xd = (u - l.cx) / l.fx, yd = (v - l.cy) / l.fy;
  // Undistortion by fixed-point iteration.
  double x = xd, y = yd;
  // Each round adds the error still left after distorting the current guess. This converges for
  // mild distortion only, so the result is distorted once more below and rejected if it misses the
  // input by more than 1e-9.
  for (int i = 0; i < 25; ++i) {
    double fx = 0, fy = 0;
    distort(l, x, y, fx, fy);
    x += xd - fx;
    y += yd - fy;
  }
  double cx = 0, cy = 0;
  distort(l, x, y, cx, cy);
  if (std::abs(cx - xd) > 1e-9 || std::abs(cy - yd) > 1e-9) return false;
  // The unified model's inverse: the point on the unit sphere whose
  // projection through z + xi is (x, y).
  const double r2 = x * x + y * y;
  // With xi above 1 the factor of r2 is negative, so points far from the centre have no real
  // solution. For lens 0 it is 1 - 1.44 = -0.44, which limits r2 to about 2.27.
  const double root = 1.0 + (1.0 - l.xi * l.xi) * r2;
  if (root < 0.0) return false;
  // Scales (x, y, 1) so that, after moving back by xi, it lies on the unit sphere. At the image
  // centre r2 is 0, f is xi + 1 and zl is 1: straight along the lens axis.
  const double f = (l.xi + std::sqrt(root)) / (1.0 + r2);
  const double xl = f * x, yl = f * y, zl = f - l.xi;
  // For lens 0 this requires zl above -1 / 1.2 = -0.833, about 146 degrees from the axis.
  if (1.0 + l.xi * zl <= 0.0) return false;  // beyond the model's fold
  // Lens axes (x right, y down, z forward) to the panorama's: lens 0 looks
  // along -y with z up, lens 1 along +y with z up.
  ray = lens == 0 ? cv::Vec3d(-xl, -zl, -yl) : cv::Vec3d(xl, zl, -yl);
  return true;
}

}  // namespace

// Each channel stays within 128 +- 90, that is 38 to 218, which leaves room for a brightness shift
// of up to 37 before anything clips.
cv::Vec3b patternColour(const cv::Vec3d& r) {
  const double b = 128.0 + 90.0 * std::sin(2.1 * r[0] + 1.3 * r[1] + 0.4);
  const double g = 128.0 + 90.0 * std::sin(1.7 * r[1] - 2.3 * r[2] + 1.1);
  const double red = 128.0 + 90.0 * std::sin(2.6 * r[2] + 1.5 * r[0] - 0.7 * r[1] + 2.0);
  return {cv::saturate_cast<uchar>(b), cv::saturate_cast<uchar>(g), cv::saturate_cast<uchar>(red)};
}

cv::Mat patternPanorama(cv::Size size) {
  cv::Mat out(size, CV_8UC3);
  ins_media::detail::parallelRows(size.height, [&](int firstRow, int endRow) {
    for (int row = firstRow; row < endRow; ++row) {
      // Half steps put the sample at the pixel centre: with 720 rows, row 0 lies at 89.875 degrees
      // and not at the pole.
      const double elevation = kPi / 2.0 - (row + 0.5) * kPi / size.height;
      for (int col = 0; col < size.width; ++col) {
        // Column 0 starts at +y, a quarter of the width is +x, and half the width is -y, the axis
        // of lens 0.
        const double azimuth = (col + 0.5) * 2.0 * kPi / size.width;
        const cv::Vec3d ray(std::cos(elevation) * std::sin(azimuth), std::cos(elevation) * std::cos(azimuth),
                            std::sin(elevation));
        out.at<cv::Vec3b>(row, col) = patternColour(ray);
      }
    }
  });
  return out;
}

// Seventeen significant digits let each double survive the trip through text, so a reader gets the
// values the renderer used. The renderer has no use for the constants 0.1 to 0.6 between cy and
// k1.
std::string lensOffsetText() {
  std::ostringstream text;
  text.precision(17);
  text << 2;  // head
  for (int lens = 0; lens < 2; ++lens) {
    const Lens& l = kLenses[lens];
    const double block[16] = {l.xi, l.fx, l.fy, l.cx, l.cy, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, l.k1, l.k2, l.k3, l.p1, l.p2};
    for (double v : block) text << '_' << v;
    if (lens == 0) text << "_2976_2976_0";
  }
  text << "_5952_2976_0_1";
  return text.str();
}

bool lensRay(int lens, double u, double v, cv::Vec3d& ray) {
  if (!unproject(lens, u, v, ray)) return false;
  ray /= cv::norm(ray);
  return true;
}

cv::Mat renderLensFrame(int lens, int side, const std::function<cv::Vec3b(const cv::Vec3d&)>& colourOf) {
  // Starts black, so pixels skipped because they see nothing need no further handling.
  cv::Mat frame(side, side, CV_8UC3, cv::Scalar::all(0));
  const double scale = side / kLensWidth;
  ins_media::detail::parallelRows(side, [&](int firstRow, int endRow) {
    for (int row = firstRow; row < endRow; ++row) {
      for (int col = 0; col < side; ++col) {
        cv::Vec3d ray;
        // Maps the pixel centre into the calibration image. At 744 pixels a side the scale is
        // 0.125, so column 0 samples u = 4, and lens 1 samples 5952 further right.
        if (!unproject(lens, (col + 0.5) / scale + lens * kLensWidth, (row + 0.5) / scale, ray)) continue;
        frame.at<cv::Vec3b>(row, col) = colourOf(ray);
      }
    }
  });
  return frame;
}

LensFrameRays lensFrameRays(int lens, int side) {
  LensFrameRays out;
  out.side = side;
  const auto pixels = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
  out.rays.assign(pixels, cv::Vec3d());
  // One byte a pixel lets threads write neighbouring flags at the same time; the packed bits of a
  // vector<bool> would share bytes between rows.
  out.in_view.assign(pixels, 0);
  const double scale = side / kLensWidth;
  ins_media::detail::parallelRows(side, [&](int firstRow, int endRow) {
    for (int row = firstRow; row < endRow; ++row) {
      for (int col = 0; col < side; ++col) {
        const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(side) + static_cast<std::size_t>(col);
        // unproject() writes the ray only on success, so a pixel out of view keeps the zero
        // vector.
        out.in_view[at] = unproject(lens, (col + 0.5) / scale + lens * kLensWidth, (row + 0.5) / scale, out.rays[at]);
      }
    }
  });
  return out;
}

cv::Mat renderLensFrame(const LensFrameRays& rays, const std::function<cv::Vec3b(const cv::Vec3d&)>& colourOf) {
  const int side = rays.side;
  cv::Mat frame(side, side, CV_8UC3, cv::Scalar::all(0));
  ins_media::detail::parallelRows(side, [&](int firstRow, int endRow) {
    for (int row = firstRow; row < endRow; ++row) {
      for (int col = 0; col < side; ++col) {
        const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(side) + static_cast<std::size_t>(col);
        if (rays.in_view[at]) frame.at<cv::Vec3b>(row, col) = colourOf(rays.rays[at]);
      }
    }
  });
  return frame;
}

cv::Mat renderLensFrame(int lens, int side, int brightnessShift) {
  return renderLensFrame(lens, side, [brightnessShift](const cv::Vec3d& ray) {
    cv::Vec3b c = patternColour(ray);
    // The sum is formed in int and then clamped to 0..255, so a large shift cannot wrap around.
    for (int ch = 0; ch < 3; ++ch) c[ch] = cv::saturate_cast<uchar>(c[ch] + brightnessShift);
    return c;
  });
}

bool writeLensVideo(const std::string& path, const std::vector<cv::Mat>& frames, int count, double fps) {
  if (frames.empty()) return false;
  // The writer picks the container by the extension: write an .mp4, then
  // give it the camera file's name.
  const std::string temp = path + ".writing.mp4";
  {
    // The writer lives in its own block: its destructor finishes the file, which has to happen
    // before the rename.
    cv::VideoWriter writer(temp, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, frames[0].size());
    if (!writer.isOpened()) return false;
    // Frames repeat in turn, so a single image with count 5 gives five equal frames.
    for (int i = 0; i < count; ++i) writer.write(frames[static_cast<std::size_t>(i) % frames.size()]);
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

bool writeLensImage(const std::string& path, const cv::Mat& image) {
  std::vector<uchar> bytes;
  // Encoding in memory fixes the format as JPEG whatever the extension of path, so names such as
  // .insp work.
  if (!cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, 95})) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool writeLensSidecar(const std::string& cameraFile) {
  ins_metadata::MetaSidecar meta;
  meta.v3Offset = lensOffsetText();
  meta.firstTimestamp = 1000;
  // Three timestamps 33333 apart, the frame spacing of 30 fps in microseconds. They do not follow
  // the length of the video.
  meta.timelapsePtsUs = {1000, 34333, 67666};
  return ins_metadata::WriteMetaSidecar(cameraFile, meta);
}

std::vector<std::string> writeLensPair(const std::string& folder, const std::string& prefix, int side, int frames) {
  std::vector<std::string> paths;
  for (int lens = 0; lens < 2; ++lens) {
    const std::string path = folder + "/" + prefix + (lens == 0 ? "_00_001.insv" : "_10_001.insv");
    std::vector<cv::Mat> images;
    const cv::Mat base = renderLensFrame(lens, side);
    // The shift also brightens the black surround. Each sum is a new image, so base stays
    // unchanged for the next frame.
    for (int i = 0; i < frames; ++i) images.push_back(base + cv::Scalar::all(2 * i));
    if (!writeLensVideo(path, images, frames) || !writeLensSidecar(path)) return {};
    paths.push_back(path);
  }
  return paths;
}

std::string probeVideo(const std::string& path) {
  // count_frames makes ffprobe decode the stream, so the last number is what could be read and not
  // what the header claims.
  return ql_test::runCommand({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", path})
      .out;
}

double psnrOutsideSeam(const cv::Mat& frame, const cv::Mat& expected, double halfBandDegrees) {
  // A mismatch gives 0 dB, so a check against a minimum fails instead of reading out of bounds.
  if (frame.size() != expected.size() || frame.type() != CV_8UC3 || expected.type() != CV_8UC3) return 0.0;
  const double band = halfBandDegrees * kPi / 180.0;
  double sum = 0;
  long n = 0;
  for (int row = 0; row < frame.rows; ++row) {
    const double elevation = kPi / 2 - (row + 0.5) * kPi / frame.rows;
    for (int col = 0; col < frame.cols; ++col) {
      // The y component of the unit ray is the sine of its angle from the seam plane, so asin
      // gives the angle to compare with the band.
      const double y = std::cos(elevation) * std::cos((col + 0.5) * 2 * kPi / frame.cols);
      if (std::abs(std::asin(y)) < band) continue;
      const cv::Vec3b a = frame.at<cv::Vec3b>(row, col), b = expected.at<cv::Vec3b>(row, col);
      for (int ch = 0; ch < 3; ++ch) sum += (a[ch] - b[ch]) * (a[ch] - b[ch]);
      n += 3;
    }
  }
  if (n == 0) return 0.0;
  // Identical pixels would divide by zero below; 100 stands in for an infinite ratio. For scale,
  // an error of 1 in every channel gives about 48 dB, and 30 dB means a root mean square error of
  // about 8.
  if (sum == 0) return 100.0;
  return 10 * std::log10(255.0 * 255.0 / (sum / n));
}

}  // namespace stitch_kit_testkit
