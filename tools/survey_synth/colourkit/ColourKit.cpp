#include "survey_synth/ColourKit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <yaml-cpp/yaml.h>

#include "Random.h"
#include "SurveyLas.h"
#include "SweepRays.h"
#include "TextNumbers.h"
#include "common/FileReplace.h"
#include "common/Utf8Path.h"
#include "ins_metadata/MetaSidecar.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Loop_markinfo_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Rtk_qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "qldata_codec/Tra_match_mat_qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "qldata_codec/Video_info_qldata_pack.h"
#include "stitch_kit_testkit/LensPair.h"
#include "survey_synth/LidarSynth.h"
#include "survey_synth/Scene.h"
#include "survey_synth/SensorRig.h"
#include "survey_synth/Trajectory.h"

namespace ql::survey {
namespace fs = std::filesystem;
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kPanoramaWidth = 5760;
constexpr int kPanoramaHeight = 2880;
constexpr int kFisheyeSide = 2780;
constexpr double kFps = 5.0;
// Video offset o in tenths of a second: frames show whole tenths, the 10 Hz
// trajectory's own instants.
constexpr int kOffsetTenths = 10;
// Directions 86.25 degrees or more below the camera's horizon show the
// target (the bottom 60 of 2880 panorama rows; a pixel centre exactly on the
// edge counts to the target whatever the rounding).
const double kTargetSin = std::sin((90.0 - 3.75 - 1e-7) * kPi / 180.0);
// Fisheye crop of the half-resolution lens-1 image (2976 pixels a side).
constexpr int kFisheyeCol = 98;
constexpr int kFisheyeRow = 98;
constexpr double kLensWidth = 5952.0;
constexpr double kMinRange_m = 0.3;
constexpr double kMaxRange_m = 120.0;
constexpr double kThin_m = 0.02;

bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

std::string utf8(const fs::path& p) { return ql::common::pathToUtf8(p); }
std::wstring wide(const fs::path& p) { return ql::common::pathToWide(p); }

// Numbers joined by blanks, `decimals` decimals each (locale-free).
std::string fixedLine(std::initializer_list<double> values, int decimals) {
  std::string line;
  for (double v : values) {
    if (!line.empty()) line += ' ';
    detail::appendFixed(line, v, decimals);
  }
  return line + '\n';
}

cv::Vec3b bgr(const Eigen::Vector3d& rgb) {
  return {cv::saturate_cast<uchar>(rgb[2]), cv::saturate_cast<uchar>(rgb[1]), cv::saturate_cast<uchar>(rgb[0])};
}

Eigen::Vector3d rgbOf(const std::array<int, 3>& c) { return {double(c[0]), double(c[1]), double(c[2])}; }

Eigen::Isometry3d fromAngles(double fai, double omi, double ka, const Eigen::Vector3d& t) {
  Eigen::Isometry3d e = Eigen::Isometry3d::Identity();
  e.linear() = (Eigen::AngleAxisd(fai, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(omi, Eigen::Vector3d::UnitY()) *
                Eigen::AngleAxisd(ka, Eigen::Vector3d::UnitX()))
                   .toRotationMatrix();
  e.translation() = t;
  return e;
}

// Lens 1 of the lens calibration (unified model with distortion), read from
// the offset text the camera files carry.
struct LensBlock {
  double xi = 0, fx = 0, fy = 0, cx = 0, cy = 0, k1 = 0, k2 = 0, k3 = 0, p1 = 0, p2 = 0;
};

LensBlock lensOne() {
  std::string text = stitch_kit_testkit::lensOffsetText();
  std::replace(text.begin(), text.end(), '_', ' ');
  std::vector<double> v;
  detail::parseNumbers(text, &v);
  const std::size_t b = 20;  // lens 1's block
  return {v.at(b), v.at(b + 1), v.at(b + 2), v.at(b + 3), v.at(b + 4), v.at(b + 11), v.at(b + 12), v.at(b + 13),
          v.at(b + 14), v.at(b + 15)};
}

// Fisheye frame position (column, row as continuous values, pixel centres at
// half steps) of a point in lens-1 axes; false behind the model.
bool fisheyePixel(const LensBlock& l, const Eigen::Vector3d& p, double* col, double* row) {
  const double d = p.norm();
  const double s = p.z() / d + l.xi;
  // The model's domain reaches past 90 degrees from the axis, up to its fold
  // (where the lens-1 render stops).
  if (!(d > 0.0) || !(s > 0.0) || !(1.0 + l.xi * p.z() / d > 0.0)) return false;
  const double u = p.x() / d / s, v = p.y() / d / s, r = u * u + v * v;
  const double f = 1.0 + l.k1 * r + l.k2 * r * r + l.k3 * r * r * r;
  const double ud = f * u + 2.0 * l.p1 * u * v + l.p2 * (r + 2.0 * u * u);
  const double vd = f * v + 2.0 * l.p2 * u * v + l.p1 * (r + 2.0 * v * v);
  *col = (l.fx * ud + l.cx - kLensWidth) * 0.5 - kFisheyeCol;
  *row = (l.fy * vd + l.cy) * 0.5 - kFisheyeRow;
  return std::isfinite(*col) && std::isfinite(*row);
}

// Orthonormal pair perpendicular to d (unit).
void perpendiculars(const Eigen::Vector3d& d, Eigen::Vector3d* a, Eigen::Vector3d* b) {
  *a = d.unitOrthogonal();
  *b = d.cross(*a);
}

int framesOf(const ColourKitOptions& o) {
  const int tenths = static_cast<int>(std::floor(o.duration_s * 10.0 + 1e-9));
  return o.camera == KitCamera::Fisheye ? (tenths - kOffsetTenths - 2) / 2 + 1 : (tenths - kOffsetTenths) / 2 + 2;
}

// Tenth of a second that frame k shows.
int frameTenth(const ColourKitOptions& o, int k) {
  return kOffsetTenths + 2 * (o.camera == KitCamera::Fisheye ? k + 1 : k - 1);
}

}  // namespace

std::optional<KitCamera> kitCameraFromName(const std::string& name) {
  if (name == "panorama") return KitCamera::Panorama;
  if (name == "lenses") return KitCamera::Lenses;
  if (name == "fisheye") return KitCamera::Fisheye;
  return std::nullopt;
}

Eigen::Vector3d surfaceColour(int surface_id, const Eigen::Vector3d& p) {
  // Three plane waves in directions no wall, floor or ceiling is parallel
  // to, so every surface shows variation in all three channels; a phase per
  // surface and channel sets neighbouring surfaces apart.
  static const Eigen::Vector3d k[3] = {Eigen::Vector3d(0.8, 0.5, 0.6).normalized() / 1.0,
                                       Eigen::Vector3d(-0.4, 0.9, 0.5).normalized() / 1.1,
                                       Eigen::Vector3d(0.5, -0.6, 0.8).normalized() / 0.9};
  const double mid[3] = {140.0, 142.5, 140.0};
  const double amp[3] = {45.0, 42.5, 45.0};
  Eigen::Vector3d c;
  for (int ch = 0; ch < 3; ++ch) {
    const std::uint64_t h = detail::mixSeed(static_cast<std::uint64_t>(surface_id) + 1, 0xC0100 + ch);
    const double phase = static_cast<double>(h >> 11) * (2.0 * kPi / 9007199254740992.0);
    c[ch] = mid[ch] + amp[ch] * std::sin(2.0 * kPi * k[ch].dot(p) + phase);
  }
  return c;
}

struct ColourKitWorld::Impl {
  ColourKitOptions o;
  std::optional<Scene> scene;
  std::optional<Trajectory> trajectory;
  SensorRig rig;
  Eigen::Isometry3d e_pan = Eigen::Isometry3d::Identity();  // base -> panorama axes
  Eigen::Isometry3d e = Eigen::Isometry3d::Identity();      // base -> the kit camera's axes
  Eigen::Vector3d angles = Eigen::Vector3d::Zero();         // FAI, OMI, KA of e
  LensBlock lens1;

  // Base frame (the trajectory's frame, without the motor turn) at t.
  Eigen::Isometry3d base(double t) const { return trajectory->pose(t).isometry() * rig.body_T_base; }
  Eigen::Isometry3d worldTPan(double t) const { return base(t) * e_pan.inverse(); }

  Eigen::Vector3d colourAlong(const Eigen::Isometry3d& world_t_pan, const Eigen::Vector3d& d_pan, double t) const {
    if (d_pan.z() < -kTargetSin * d_pan.norm()) {
      const double az = std::atan2(d_pan.x(), d_pan.y()) + kPi;
      return Eigen::Vector3d::Constant(static_cast<int>(az / (kPi / 2)) % 2 ? 255.0 : 0.0);
    }
    const RayHit hit = scene->cast(world_t_pan.translation(), world_t_pan.linear() * d_pan, t, 1000.0);
    if (!hit.hit) return rgbOf(kKitSkyRgb);
    if (hit.dynamic) {
      const auto& m = scene->movingObjects()[static_cast<std::size_t>(hit.surface_id - scene->staticPrimitiveCount())];
      if (m.is_cylinder) return rgbOf(kKitPersonRgb);
    }
    return surfaceColour(hit.surface_id, hit.point);
  }
};

ColourKitWorld::ColourKitWorld(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ColourKitWorld::~ColourKitWorld() = default;
ColourKitWorld::ColourKitWorld(ColourKitWorld&&) noexcept = default;
ColourKitWorld& ColourKitWorld::operator=(ColourKitWorld&&) noexcept = default;

std::optional<ColourKitWorld> ColourKitWorld::create(const ColourKitOptions& o, std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->o = o;
  SceneOptions so;
  so.preset = o.preset;
  so.seed = o.seed;
  so.moving_objects = o.moving;
  so.duration_s = o.duration_s;
  impl->scene = Scene::create(so, error);
  if (!impl->scene) return std::nullopt;
  TrajectoryOptions to;
  to.mode = WorkMode::HandHeld;
  to.duration_s = o.duration_s;
  to.seed = o.seed;
  impl->trajectory = Trajectory::create(*impl->scene, to, error);
  if (!impl->trajectory) return std::nullopt;
  if (o.person_behind) {
    // 0.9 m behind the body (its -x axis) at t = 1 s, the first frame a
    // colouring pass paints, walking across at 1 m/s from t = 0 to 3 s: in
    // the middle columns of the panorama, the ones the first pass paints
    // from, and so close that it spans over 36 degrees (a detector that
    // scores cells of 1/20 of the panorama's width finds it).
    const Eigen::Isometry3d body = impl->trajectory->pose(1.0).isometry();
    const Eigen::Vector2d ahead = (body.linear() * Eigen::Vector3d::UnitX()).head<2>().normalized();
    const Eigen::Vector2d across(-ahead.y(), ahead.x());
    MovingObject person;
    person.is_cylinder = true;
    const Eigen::Vector2d at_1s = body.translation().head<2>() - 0.9 * ahead;
    person.cylinder = {at_1s - across, 0.3, 0.0, 1.75, Material::Moving};
    person.velocity_m_s = Eigen::Vector3d(across.x(), across.y(), 0.0);
    person.t0_s = 0.0;
    person.t1_s = 3.0;
    impl->scene->addMovingObject(person);
  }
  // A device with a motor sweeps its LiDAR round the motor axis (the M4);
  // the others carry the K7's head.
  impl->rig = SensorRig::standard(o.motor_version ? DeviceModel::M4 : DeviceModel::K7, LidarType::XT16);
  // The camera sits 0.3 m over the body origin; its panorama's +y (azimuth
  // 0) looks forward, slightly turned and tilted.
  Eigen::Isometry3d body_t_cam = fromAngles(-kPi / 2 + 0.02, 0.01, -0.015, Eigen::Vector3d(0.01, -0.005, 0.3));
  Eigen::Isometry3d e_pan = body_t_cam.inverse() * impl->rig.body_T_base;
  Eigen::Isometry3d e = e_pan;
  if (o.camera == KitCamera::Fisheye) {
    // Lens 1 looks along the panorama's +y: x right, y down, z forward.
    Eigen::Matrix3d to_lens;
    to_lens << 1, 0, 0, 0, 0, -1, 0, 1, 0;
    e.linear() = to_lens * e_pan.linear();
    e.translation() = to_lens * e_pan.translation();
  }
  // The calibration holds angles; the world uses the transform rebuilt from
  // them, as every reader of the calibration does.
  impl->angles = e.linear().eulerAngles(2, 1, 0);
  impl->e = fromAngles(impl->angles[0], impl->angles[1], impl->angles[2], e.translation());
  impl->e_pan = impl->e;
  if (o.camera == KitCamera::Fisheye) {
    Eigen::Matrix3d from_lens;
    from_lens << 1, 0, 0, 0, 0, 1, 0, -1, 0;
    impl->e_pan.linear() = from_lens * impl->e.linear();
    impl->e_pan.translation() = from_lens * impl->e.translation();
  }
  impl->lens1 = lensOne();
  return ColourKitWorld(std::move(impl));
}

const Eigen::Isometry3d& ColourKitWorld::extrinsic() const { return impl_->e; }

double ColourKitWorld::frameTime(int position) const { return frameTenth(impl_->o, position) / 10.0; }

bool ColourKitWorld::truePixel(double t_s, const Eigen::Vector3d& p, double* row, double* col) const {
  const Impl& w = *impl_;
  const Eigen::Vector3d d_pan = w.worldTPan(t_s).inverse() * p;
  if (w.o.camera == KitCamera::Fisheye) {
    const Eigen::Vector3d d_lens = (w.e * w.e_pan.inverse()).linear() * d_pan;
    if (!fisheyePixel(w.lens1, d_lens, col, row)) return false;
    if (*col < 0 || *row < 0 || *col >= kFisheyeSide || *row >= kFisheyeSide) return false;
    cv::Vec3d ray;
    return stitch_kit_testkit::lensRay(1, 2.0 * (*col + kFisheyeCol) + kLensWidth, 2.0 * (*row + kFisheyeRow), ray);
  }
  const double step = 2.0 * kPi / kPanoramaWidth;
  double az = std::atan2(d_pan.x(), d_pan.y());
  if (az < 0) az += 2.0 * kPi;
  *col = az / step;
  *row = (kPi / 2 - std::atan2(d_pan.z(), d_pan.head<2>().norm())) / step;
  return true;
}

double ColourKitWorld::occlusionDepth(double t_s, const Eigen::Vector3d& p, bool* dynamic) const {
  const Impl& w = *impl_;
  const Eigen::Vector3d from = w.worldTPan(t_s).translation();
  const RayHit hit = w.scene->cast(from, (p - from).normalized(), t_s, 1000.0);
  if (dynamic) *dynamic = hit.hit && hit.dynamic;
  return hit.hit ? (p - from).norm() - hit.range_m : 0.0;
}

std::optional<Eigen::Vector3d> ColourKitWorld::colourAtPixel(double t_s, double row, double col, bool* target) const {
  const Impl& w = *impl_;
  Eigen::Vector3d d;
  if (w.o.camera == KitCamera::Fisheye) {
    cv::Vec3d ray;
    if (!stitch_kit_testkit::lensRay(1, 2.0 * (col + kFisheyeCol) + kLensWidth, 2.0 * (row + kFisheyeRow), ray))
      return std::nullopt;
    d = Eigen::Vector3d(ray[0], ray[1], ray[2]);
  } else {
    const double step = 2.0 * kPi / kPanoramaWidth;
    const double el = kPi / 2 - row * step, az = col * step;
    d = Eigen::Vector3d(std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), std::sin(el));
  }
  if (target) *target = d.z() < -kTargetSin * d.norm();
  return w.colourAlong(w.worldTPan(t_s), d, t_s);
}

cv::Mat ColourKitWorld::renderPanorama(double t_s, int width) const {
  const Impl& w = *impl_;
  const int height = width / 2;
  cv::Mat out(height, width, CV_8UC3);
  const Eigen::Isometry3d cam = w.worldTPan(t_s);
  const double step = 2.0 * kPi / width;
  // Every row takes the same azimuths: their sines and cosines once.
  std::vector<double> sin_az(static_cast<std::size_t>(width)), cos_az(static_cast<std::size_t>(width));
  for (int col = 0; col < width; ++col) {
    const double az = (col + 0.5) * step;
    sin_az[static_cast<std::size_t>(col)] = std::sin(az);
    cos_az[static_cast<std::size_t>(col)] = std::cos(az);
  }
#pragma omp parallel for num_threads(std::max(1, w.o.threads)) schedule(dynamic, 4) if (w.o.threads > 1)
  for (int row = 0; row < height; ++row) {
    const double el = kPi / 2 - (row + 0.5) * step;
    const double cos_el = std::cos(el), sin_el = std::sin(el);
    for (int col = 0; col < width; ++col) {
      const Eigen::Vector3d d(cos_el * sin_az[static_cast<std::size_t>(col)],
                              cos_el * cos_az[static_cast<std::size_t>(col)], sin_el);
      out.at<cv::Vec3b>(row, col) = bgr(w.colourAlong(cam, d, t_s));
    }
  }
  return out;
}

namespace {

// Renders of many frames compute the rays of their pixels (the same in every
// frame) once, up to this many pixels (24 bytes each).
constexpr std::size_t kMostTabledRays = std::size_t{2048} * 2048;

// Side of the fisheye render at a reduction.
int fisheyeRenderSide(int reduction) { return (kFisheyeSide + reduction - 1) / reduction; }

// Ray of lens 1 (unit length) at the centre of pixel (row, col) of the
// fisheye render of `side` pixels; false outside the lens's model.
bool fisheyeRenderRay(int side, int row, int col, cv::Vec3d& ray) {
  const double scale = static_cast<double>(kFisheyeSide) / side;
  // Calibration-image point of the pixel centre (half resolution, lens 1 in
  // the right half).
  const double u = 2.0 * ((col + 0.5) * scale + kFisheyeCol) + kLensWidth;
  const double v = 2.0 * ((row + 0.5) * scale + kFisheyeRow);
  return stitch_kit_testkit::lensRay(1, u, v, ray);
}

// The rays of every pixel of the fisheye render, row by row.
struct FisheyeRays {
  std::vector<cv::Vec3d> rays;
  std::vector<unsigned char> in_view;
};

FisheyeRays fisheyeRays(const ColourKitWorld::Impl& w, int side) {
  FisheyeRays out;
  const auto pixels = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
  out.rays.assign(pixels, cv::Vec3d());
  out.in_view.assign(pixels, 0);
#pragma omp parallel for num_threads(std::max(1, w.o.threads)) schedule(dynamic, 4) if (w.o.threads > 1)
  for (int row = 0; row < side; ++row)
    for (int col = 0; col < side; ++col) {
      const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(side) + static_cast<std::size_t>(col);
      out.in_view[at] = fisheyeRenderRay(side, row, col, out.rays[at]);
    }
  return out;
}

// The fisheye frame at t_s, from the rays when given, else computing each.
cv::Mat renderFisheyeFrame(const ColourKitWorld::Impl& w, double t_s, int reduction, const FisheyeRays* rays) {
  const int side = fisheyeRenderSide(reduction);
  cv::Mat small(side, side, CV_8UC3, cv::Scalar::all(0));
  const Eigen::Isometry3d cam = w.worldTPan(t_s);
#pragma omp parallel for num_threads(std::max(1, w.o.threads)) schedule(dynamic, 4) if (w.o.threads > 1)
  for (int row = 0; row < side; ++row) {
    for (int col = 0; col < side; ++col) {
      cv::Vec3d ray;
      if (rays) {
        const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(side) + static_cast<std::size_t>(col);
        if (!rays->in_view[at]) continue;
        ray = rays->rays[at];
      } else if (!fisheyeRenderRay(side, row, col, ray)) {
        continue;
      }
      small.at<cv::Vec3b>(row, col) = bgr(w.colourAlong(cam, Eigen::Vector3d(ray[0], ray[1], ray[2]), t_s));
    }
  }
  cv::Mat out;
  cv::resize(small, out, cv::Size(kFisheyeSide, kFisheyeSide), 0, 0, cv::INTER_LINEAR);
  return out;
}

std::function<cv::Vec3b(const cv::Vec3d&)> lensColours(const ColourKitWorld::Impl& w, double t_s) {
  return [&w, t_s, cam = w.worldTPan(t_s)](const cv::Vec3d& ray) {
    return bgr(w.colourAlong(cam, Eigen::Vector3d(ray[0], ray[1], ray[2]), t_s));
  };
}

}  // namespace

cv::Mat ColourKitWorld::renderLens(int lens, double t_s, int side) const {
  return stitch_kit_testkit::renderLensFrame(lens, side, lensColours(*impl_, t_s));
}

cv::Mat ColourKitWorld::renderFisheye(double t_s, int reduction) const {
  return renderFisheyeFrame(*impl_, t_s, reduction, nullptr);
}

namespace {

struct CloudPoint {
  Eigen::Vector3d p;  // scene frame
  double t = 0.0;     // trajectory seconds
  int surface = -1;
  std::uint8_t intensity = 0;
};

// Static LiDAR returns of the whole recording, in capture order, thinned to
// one point per 2 cm cell (the first one seen).
std::vector<CloudPoint> simulateCloud(const ColourKitWorld::Impl& w) {
  const detail::SweepRays rays(w.rig);
  const int sweeps = static_cast<int>(std::floor(w.o.duration_s * 10.0 + 1e-9));
  const auto key = [](double v) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(v) + (1 << 20)) & 0x1FFFFF;
  };
  std::vector<CloudPoint> cloud;
  std::unordered_set<std::uint64_t> cells;
  // Sweeps are cast in chunks (in parallel) and thinned in order, so the
  // memory holds one chunk's raw returns at a time.
  constexpr int kChunk = 64;
  std::vector<std::vector<CloudPoint>> per_sweep(kChunk);
  for (int first = 0; first < sweeps; first += kChunk) {
    const int count = std::min(kChunk, sweeps - first);
#pragma omp parallel for num_threads(std::max(1, w.o.threads)) schedule(dynamic, 1) if (w.o.threads > 1)
    for (int j = 0; j < count; ++j) {
      const int s = first + j;
      std::vector<CloudPoint>& out = per_sweep[static_cast<std::size_t>(j)];
      out.clear();
      const std::size_t n = rays.count();
      for (std::size_t i = 0; i < n; ++i) {
        const double t = (s + static_cast<double>(i) / n) / 10.0;
        const Eigen::Isometry3d lidar = w.trajectory->pose(t).isometry() * w.rig.bodyTLidar(t);
        const Eigen::Vector3d dir = lidar.linear() * rays.direction(s, i);
        const RayHit hit = w.scene->cast(lidar.translation(), dir, t, kMaxRange_m);
        if (!hit.hit || hit.dynamic || hit.range_m < kMinRange_m) continue;
        out.push_back({hit.point, t, hit.surface_id, returnIntensity(hit, dir)});
      }
    }
    for (int j = 0; j < count; ++j) {
      for (const CloudPoint& c : per_sweep[static_cast<std::size_t>(j)]) {
        const Eigen::Vector3d q = (c.p / kThin_m).array().floor();
        if (cells.insert(key(q.x()) | key(q.y()) << 21 | key(q.z()) << 42).second) cloud.push_back(c);
      }
    }
  }
  return cloud;
}

// The alignment of the large coordinates: x -> R (x - p) + t.
struct Alignment {
  Eigen::Matrix3d R = Eigen::AngleAxisd(0.6, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  Eigen::Vector3d p = Eigen::Vector3d(3.5, -2.25, 0.5);
  Eigen::Vector3d t = Eigen::Vector3d(500123.456, 4000654.321, 0.75);
  Eigen::Vector3d apply(const Eigen::Vector3d& x) const { return R * (x - p) + t; }
};

bool writeLas(const fs::path& path, const std::vector<CloudPoint>& cloud, const std::vector<Eigen::Vector3d>& positions,
              const std::vector<std::array<std::uint8_t, 3>>* colours, std::string* error) {
  return detail::writeLasPoints(
      path,
      [&](const detail::LasPointSink& sink) {
        for (std::size_t i = 0; i < cloud.size(); ++i) {
          ql::las::LasPoint p;
          p.intensity = cloud[i].intensity;
          p.return_number = 1;
          p.number_of_returns = 1;
          p.gps_time = cloud[i].t;
          if (colours)
            for (int c = 0; c < 3; ++c) p.rgb[c] = (*colours)[i][static_cast<std::size_t>(c)];
          sink(positions[i], p);
        }
      },
      "synthetic colouring kit", "qlx_survey colour-kit", nullptr, error);
}

// Streams frames into an MJPG-in-MP4 video at 5 fps under `path` (written as
// an .mp4 under a temporary name, whatever the final extension).
class VideoOut {
 public:
  VideoOut(const fs::path& path, cv::Size size) : path_(path), temp_(path) {
    temp_ += ".part.mp4";
    writer_.open(utf8(temp_), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), kFps, size);
  }
  bool ok() const { return writer_.isOpened(); }
  void write(const cv::Mat& frame) { writer_.write(frame); }
  bool finish(std::string* error) {
    writer_.release();
    std::error_code ec;
    fs::rename(temp_, path_, ec);
    if (ec) return fail(error, "cannot write " + utf8(path_) + ": " + ec.message());
    return true;
  }
  ~VideoOut() {
    if (writer_.isOpened()) {
      writer_.release();
      std::error_code ec;
      fs::remove(temp_, ec);
    }
  }

 private:
  fs::path path_, temp_;
  cv::VideoWriter writer_;
};

std::string quoted(const std::string& text) {
  YAML::Emitter e;
  e << YAML::DoubleQuoted << text;
  return e.c_str();
}

std::string coloringConfigText(bool fisheye, const std::string& pose_folder) {
  return std::string("Image:\n  use_fish_eye: ") + (fisheye ? "1" : "0") +
         "\n  use_wideangle: false\n  ori_wideangle_las_savepath: \"\"\n  wideangle_caliyaml_path: \"\"\n"
         "  convert_wideangle_las_savepath: \"\"\n  fish_eye_pose_save_path: " +
         quoted(pose_folder) +
         "\nColoring:\n  coloring_interval: 5\nK7:\n  crop_range_indoor_x: 15.0\n  crop_range_indoor_y: 15.0\n"
         "  crop_range_indoor_z: 5.0\n  crop_range_outdoor_x: 50.0\n  crop_range_outdoor_y: 50.0\n"
         "  crop_range_outdoor_z: 20.0\nDynamicMatch:\n  use_dynamic_match: 0\n  zoom_out_factor: 4\n"
         "  img_delta_rgb_threshold: 20\n  img_line_length_threshold: 40\n  pts_delta_rgb_threshold: 15\n"
         "  pts_line_length_threshold: 30\n  angle_delta_threshold_f: 10\n  angle_delta_threshold_s: 6\n"
         "  angle_delta_threshold_t: 3\n  radius_search_f: 40\n  radius_search_s: 20\n  radius_search_t: 10\n";
}

bool writeText(const fs::path& path, const std::string& text, std::string* error) {
  return ql::common::replaceFileContents(path, text, ".part", error);
}

bool makeFolder(const fs::path& path, std::string* error) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(error, "cannot create " + utf8(path) + ": " + ec.message());
  return true;
}

// Poses of the trajectory table: the base frame turned by the motor (q m for
// version 1, q m^-1 for version 2, so that the colouring's composition gives
// the base back), optionally in large coordinates.
struct TablePose {
  int tenth = 0;
  Eigen::Vector3d p;
  Eigen::Quaterniond q;
  double motor_deg = 0.0;
};

}  // namespace

bool generateColourKit(const ColourKitOptions& o, ColourKitResult* result, std::string* error) {
  try {
    if (o.output_dir.empty()) return fail(error, "no output folder");
    if (o.name.empty() || o.name.find_first_of("/\\") != std::string::npos)
      return fail(error, "the kit name must be a plain file name");
    if (!(o.duration_s >= 3.0) || o.duration_s > 3600.0) return fail(error, "the duration must lie in 3..3600 s");
    if (o.motor_version < 0 || o.motor_version > 2) return fail(error, "the motor version is 1 or 2");
    if (o.big_coord && !o.alignment) return fail(error, "large coordinates need the alignment");
    if (o.render_width < 360 || kPanoramaWidth % o.render_width != 0)
      return fail(error, "the render width must divide 5760 (at least 360)");
    if (o.lens_side < 64 || o.lens_side > 5952) return fail(error, "the lens side must lie in 64..5952");
    if (o.sample_size < 0 || o.epoch_s < 0) return fail(error, "negative sample size or epoch");

    const std::optional<ColourKitWorld> world = ColourKitWorld::create(o, error);
    if (!world) return false;
    const ColourKitWorld::Impl& w = world->impl();
    const int frames = framesOf(o);
    const Alignment align;
    const bool large_cloud = o.alignment;
    const bool large_table = o.big_coord;

    ColourKitResult r;
    const fs::path root = fs::absolute(ql::common::pathFromUtf8(o.output_dir));
    const fs::path input = root / "input", truth = root / "truth", run = root / "run";
    const fs::path work = root / "work", output = root / "output";
    for (const fs::path& f : {input, truth, run / "share" / "algorithmConfiguration", work, output})
      if (!makeFolder(f, error)) return false;
    r.folder = utf8(root);
    r.work_folder = utf8(work);
    r.output_folder = utf8(output);
    r.run_folder = utf8(run);
    r.frames = frames;
    const fs::path stem = ql::common::pathFromUtf8(o.name);
    auto named = [&](const fs::path& dir, const std::string& suffix) {
      fs::path p = dir / stem;
      p += suffix;
      return p;
    };

    // Cloud and its truth.
    const std::vector<CloudPoint> cloud = simulateCloud(w);
    if (cloud.empty()) return fail(error, "the LiDAR saw nothing");
    std::vector<Eigen::Vector3d> positions;
    std::vector<std::array<std::uint8_t, 3>> colours;
    positions.reserve(cloud.size());
    colours.reserve(cloud.size());
    for (const CloudPoint& c : cloud) {
      positions.push_back(large_cloud ? align.apply(c.p) : c.p);
      const Eigen::Vector3d rgb = surfaceColour(c.surface, c.p);
      colours.push_back({static_cast<std::uint8_t>(std::lround(rgb[0])), static_cast<std::uint8_t>(std::lround(rgb[1])),
                         static_cast<std::uint8_t>(std::lround(rgb[2]))});
    }
    r.points = cloud.size();
    const fs::path las = named(input, ".las"), truth_las = truth / "colour_truth.las";
    if (!writeLas(las, cloud, positions, nullptr, error) || !writeLas(truth_las, cloud, positions, &colours, error))
      return false;
    r.las_path = utf8(las);
    r.truth_las_path = utf8(truth_las);

    // Trajectory table at 10 Hz.
    std::vector<TablePose> table;
    const int tenths = static_cast<int>(std::floor(o.duration_s * 10.0 + 1e-9));
    for (int k = 0; k <= tenths; ++k) {
      const double t = k / 10.0;
      const Eigen::Isometry3d base = w.base(t);
      TablePose tp;
      tp.tenth = k;
      tp.motor_deg = o.motor_version ? w.rig.motor.angleDeg(t) : 0.0;
      const Eigen::Quaterniond m(Eigen::AngleAxisd(tp.motor_deg * kPi / 180.0, Eigen::Vector3d::UnitY()));
      Eigen::Quaterniond q(base.linear());
      if (o.motor_version == 1) q = q * m;
      if (o.motor_version == 2) q = q * m.conjugate();
      tp.p = base.translation();
      if (large_table) {
        tp.p = align.apply(tp.p);
        q = Eigen::Quaterniond(align.R) * q;
      }
      tp.q = q.normalized();
      table.push_back(tp);
    }

    // Calibration.
    const Eigen::Vector3d& a = w.angles;
    const Eigen::Vector3d te = w.e.translation();
    std::string cal = "XS: " + detail::shortest(te.x()) + "\nYS: " + detail::shortest(te.y()) + "\nZS: " + detail::shortest(te.z()) +
                      "\nFAI: " + detail::shortest(a[0]) + "\nOMI: " + detail::shortest(a[1]) + "\nKA: " + detail::shortest(a[2]) + "\n";
    if (o.camera == KitCamera::Fisheye)
      cal += "COLD: " + std::to_string(kFisheyeCol) + "\nROWD: " + std::to_string(kFisheyeRow) + "\n";
    const fs::path cal_path = named(input, ".yaml");
    if (!writeText(cal_path, cal, error)) return false;
    r.calibration_path = utf8(cal_path);

    // Container.
    {
      const std::uint64_t b = static_cast<std::uint64_t>(o.epoch_s);
      const std::uint64_t stamp_ms = b * 1000 + static_cast<std::uint64_t>(kOffsetTenths) * 100;
      Qldata_pack pack;
      Basetime_qldata_pack bt;
      bt.base_time = b;
      Trajectory_info_qldata_pack ti;
      ti.base_time = b;
      for (const TablePose& tp : table) {
        Trajectory_info_file_cell c;
        c.timestamp = tp.tenth / 10.0;
        c.x = tp.p.x();
        c.y = tp.p.y();
        c.z = tp.p.z();
        c.quat = tp.q;
        ti.dq_trajectory_info_data.push_back(c);
        // The basetime table holds the same poses (roll, pitch, yaw); a
        // container without its rows has no basetime record and cannot be
        // written back by the colouring.
        const Eigen::Vector3d ypr = tp.q.toRotationMatrix().eulerAngles(2, 1, 0);
        Basetime_file_cell row;
        row.timestamp = c.timestamp;
        row.x = c.x;
        row.y = c.y;
        row.z = c.z;
        row.roll = ypr[2];
        row.pitch = ypr[1];
        row.yaw = ypr[0];
        bt.dq_basetime_data.push_back(row);
      }
      pack.readd_sub_data_by_copy(&bt);
      pack.readd_sub_data_by_copy(&ti);
      // The start stamp goes into both X3 cells; the container keeps the
      // one of the camera type, which follows the device: the X3 cell on a
      // device with a motor, the K7 layout otherwise (the cells a colouring
      // run reads in each mode).
      Video_info_qldata_pack vi;
      vi.cam_type = o.motor_version ? 0 : 2;
      vi.x3_info.number = stamp_ms;
      vi.x3_k7_info.first_number = stamp_ms;
      vi.x3_k7_info.second_number = stamp_ms;
      pack.readd_sub_data_by_copy(&vi);
      Slam_status_yaml_qldata_pack st;
      st.node = YAML::Node(YAML::NodeType::Map);
      const char* keys[] = {"XS", "YS", "ZS", "FAI", "OMI", "KA"};
      const double values[] = {te.x(), te.y(), te.z(), a[0], a[1], a[2]};
      for (int i = 0; i < 6; ++i) st.node["camera_node"][keys[i]] = values[i];
      st.node["motor_version"] = o.motor_version;
      st.node["post_proc"]["already_convert_to_big_coord"] = o.big_coord;
      pack.readd_sub_data_by_copy(&st);
      if (o.motor_version) {
        Loop_markinfo_qldata_pack lm;
        for (const TablePose& tp : table)
          lm.dq_loop_markinfo_data.push_back({static_cast<double>(b) + tp.tenth / 10.0, tp.motor_deg});
        pack.readd_sub_data_by_copy(&lm);
      }
      if (o.alignment) {
        Rtk_qldata_pack rtk;
        for (const TablePose& tp : table) {
          if (tp.tenth % 10) continue;
          Rtk_file_cell c;
          c.timestamp = static_cast<double>(b) + tp.tenth / 10.0;
          const Eigen::Vector3d p = align.apply(w.base(tp.tenth / 10.0).translation());
          c.x = p.x();
          c.y = p.y();
          c.z = p.z();
          c.status = 4;
          rtk.dq_rtk_data.push_back(c);
        }
        pack.readd_sub_data_by_copy(&rtk);
        Tra_match_mat_qldata_pack tm;
        tm.rt_matrix.setIdentity();
        tm.rt_matrix.topLeftCorner<3, 3>() = align.R;
        tm.rt_matrix.block<3, 1>(0, 3) = align.t;
        tm.slam_shift = align.p;
        pack.readd_sub_data_by_copy(&tm);
      }
      const fs::path qldata = named(input, ".qldata");
      fs::path tmp = qldata;
      tmp += ".part";
      const fs::path pack_work = root / ".pack_work";
      if (!makeFolder(pack_work, error)) return false;
      const bool ok = pack.encode_to_qldata(wide(tmp), wide(pack_work));
      std::error_code ec;
      fs::remove_all(pack_work, ec);
      if (ok) fs::rename(tmp, qldata, ec);
      if (!ok || ec) {
        fs::remove(tmp, ec);
        return fail(error, "cannot write " + utf8(qldata));
      }
      r.qldata_path = utf8(qldata);
    }

    // Videos.
    const int reduction = kPanoramaWidth / o.render_width;
    if (o.camera == KitCamera::Panorama) {
      const fs::path path = named(input, ".mp4");
      VideoOut video(path, cv::Size(kPanoramaWidth, kPanoramaHeight));
      if (!video.ok()) return fail(error, "cannot open a video writer for " + utf8(path));
      // One full-size frame buffer for the whole video: a frame of this size
      // is above the allocator's mapping threshold, and a fresh one per frame
      // would be mapped and faulted in anew each time.
      cv::Mat big;
      for (int k = 0; k < frames; ++k) {
        cv::resize(world->renderPanorama(frameTenth(o, k) / 10.0, o.render_width), big,
                   cv::Size(kPanoramaWidth, kPanoramaHeight), 0, 0, cv::INTER_LINEAR);
        video.write(big);
      }
      if (!video.finish(error)) return false;
      r.video_path = utf8(path);
    }
    if (o.camera == KitCamera::Fisheye) {
      const fs::path path = named(input, ".mp4");
      VideoOut video(path, cv::Size(kFisheyeSide, kFisheyeSide));
      if (!video.ok()) return fail(error, "cannot open a video writer for " + utf8(path));
      const int side = fisheyeRenderSide(reduction);
      const bool tabled = static_cast<std::size_t>(side) * static_cast<std::size_t>(side) <= kMostTabledRays;
      const FisheyeRays rays = tabled ? fisheyeRays(w, side) : FisheyeRays{};
      for (int k = 0; k < frames; ++k)
        video.write(renderFisheyeFrame(w, frameTenth(o, k) / 10.0, reduction, tabled ? &rays : nullptr));
      if (!video.finish(error)) return false;
      r.video_path = utf8(path);
    }
    if (o.camera != KitCamera::Panorama) {
      // The lens pair: the stitching's input in a lens kit, the carrier of
      // the lens calibration in a fisheye kit (small frames suffice there).
      const int side = o.camera == KitCamera::Lenses ? o.lens_side : std::min(o.lens_side, 256);
      ins_metadata::MetaSidecar meta;
      meta.v3Offset = stitch_kit_testkit::lensOffsetText();
      meta.firstTimestamp = 0;
      for (int k = 0; k < frames; ++k) meta.timelapsePtsUs.push_back(static_cast<std::int64_t>(k) * 200000);
      for (int lens = 0; lens < 2; ++lens) {
        const fs::path path = named(input, lens == 0 ? "_00_001.insv" : "_10_001.insv");
        VideoOut video(path, cv::Size(side, side));
        if (!video.ok()) return fail(error, "cannot open a video writer for " + utf8(path));
        const bool tabled = static_cast<std::size_t>(side) * static_cast<std::size_t>(side) <= kMostTabledRays;
        const stitch_kit_testkit::LensFrameRays rays =
            tabled ? stitch_kit_testkit::lensFrameRays(lens, side) : stitch_kit_testkit::LensFrameRays{};
        for (int k = 0; k < frames; ++k) {
          const double t = frameTenth(o, k) / 10.0;
          video.write(tabled ? stitch_kit_testkit::renderLensFrame(rays, lensColours(w, t)) : world->renderLens(lens, t, side));
        }
        if (!video.finish(error)) return false;
        if (!ins_metadata::WriteMetaSidecar(utf8(path), meta)) return fail(error, "cannot write the sidecar of " + utf8(path));
        r.lens_paths.push_back(utf8(path));
      }
      std::error_code ec;
      if (fs::file_size(r.lens_paths[0], ec) == fs::file_size(r.lens_paths[1], ec))
        return fail(error, "the two lens files came out the same size; the stitching would refuse them");
    }

    // Task file, parameters, truth.
    const fs::path save = named(output, "_color.las");
    YAML::Emitter task;
    task << YAML::BeginMap;
    const auto entry = [&](const char* key, const std::string& value) {
      task << YAML::Key << key << YAML::Value << YAML::DoubleQuoted << value;
    };
    const bool lenses = o.camera == KitCamera::Lenses;
    entry("lasPath", r.las_path);
    entry("qlInfoPath", r.qldata_path);
    entry("videoPath", lenses ? "null" : r.video_path);
    entry("caliYamlPath", r.calibration_path);
    entry("savePath", utf8(save));
    entry("insvPath1", r.lens_paths.empty() ? "null" : r.lens_paths[0]);
    entry("insvPath2", r.lens_paths.empty() ? "null" : r.lens_paths[1]);
    entry("tempPath", r.work_folder);
    task << YAML::EndMap;
    const fs::path task_path = root / "cfg.yaml";
    if (!writeText(task_path, std::string(task.c_str()) + "\n", error)) return false;
    r.task_path = utf8(task_path);
    if (!writeText(run / "share" / "algorithmConfiguration" / "coloringConfig.yaml",
                   coloringConfigText(o.camera == KitCamera::Fisheye, r.output_folder), error))
      return false;

    std::string poses = "# t x y z qw qx qy qz motor_deg\n";
    for (const TablePose& tp : table)
      poses += fixedLine({tp.tenth / 10.0, tp.p.x(), tp.p.y(), tp.p.z(), tp.q.w(), tp.q.x(), tp.q.y(), tp.q.z(),
                          tp.motor_deg},
                         12);
    const fs::path poses_path = truth / "poses.txt";
    if (!writeText(poses_path, poses, error)) return false;
    r.poses_path = utf8(poses_path);
    const char* camera_name = o.camera == KitCamera::Fisheye ? "fisheye" : lenses ? "lenses"
                                                                                  : "panorama";
    const std::string camera = std::string("camera: ") + camera_name + "\nvideo_offset_s: " +
                               detail::shortest(kOffsetTenths / 10.0) + "\nbase_time: " + std::to_string(o.epoch_s) +
                               "\nframes: " + std::to_string(frames) + "\nfps: 5\n" +
                               "frame_lead: " + (o.camera == KitCamera::Fisheye ? "-1" : "1") +
                               "\nmotor_version: " + std::to_string(o.motor_version) + "\nlarge_cloud: " +
                               (large_cloud ? "true" : "false") + "\nlarge_trajectory: " +
                               (large_table ? "true" : "false") + "\n";
    const fs::path camera_path = truth / "camera.yaml";
    if (!writeText(camera_path, camera, error)) return false;
    r.camera_path = utf8(camera_path);

    // Check sample: (point, matched frame) pairs whose point the camera sees
    // unoccluded, on one surface all round, where the colour barely changes
    // across the render's pixels; points in the poses' frame.
    std::string sample = "# frame x y z r g b point\n";
    detail::Random rng(detail::mixSeed(o.seed, 0x5A3F1E));
    const int k_lo = o.camera == KitCamera::Fisheye ? 1 : 0;
    const int k_hi = o.camera == KitCamera::Fisheye ? frames - 1 : frames - 2;
    const double nudge = 0.5 * kPi / 180.0;
    std::vector<Eigen::Isometry3d> pans, pans_inverse;  // camera (panorama axes) per matched frame
    for (int k = 0; k < frames; ++k) {
      pans.push_back(w.worldTPan((kOffsetTenths + 2 * k) / 10.0));
      pans_inverse.push_back(pans.back().inverse());
    }
    const Eigen::Matrix3d pan_to_lens = (w.e * w.e_pan.inverse()).linear();
    std::size_t taken = 0;
    // Most random pairs fall outside the view (a fisheye sees half the
    // scene, a street reaches far): many cheap attempts per sample.
    for (long attempt = 0; taken < static_cast<std::size_t>(o.sample_size) && attempt < 5000L * o.sample_size &&
                           k_hi >= k_lo;
         ++attempt) {
      const int k = k_lo + static_cast<int>(rng.next() % static_cast<std::uint64_t>(k_hi - k_lo + 1));
      const std::size_t idx = static_cast<std::size_t>(rng.next() % cloud.size());
      const CloudPoint& c = cloud[idx];
      const double t = (kOffsetTenths + 2 * k) / 10.0;
      const Eigen::Isometry3d& pan = pans[static_cast<std::size_t>(k)];
      const Eigen::Vector3d d_pan = pans_inverse[static_cast<std::size_t>(k)] * c.p;
      const double dist = d_pan.norm();
      if (dist < 0.5 || dist > 30.0 || d_pan.z() < -std::sin(84.0 * kPi / 180.0) * dist) continue;
      if (o.camera == KitCamera::Fisheye) {
        double col = 0, row = 0;
        const Eigen::Vector3d d_lens = pan_to_lens * d_pan;
        if (d_lens.z() < 0.2 * dist || !fisheyePixel(w.lens1, d_lens, &col, &row)) continue;
        if (col < 8 || row < 8 || col > kFisheyeSide - 8 || row > kFisheyeSide - 8) continue;
      } else {
        const double az = std::atan2(d_pan.x(), d_pan.y());
        if (std::abs(az) < 2 * nudge) continue;  // the panorama's wrap column
      }
      const Eigen::Vector3d dir = pan.linear() * d_pan / dist;
      const RayHit hit = w.scene->cast(pan.translation(), dir, t, 1000.0);
      if (!hit.hit || hit.dynamic || hit.surface_id != c.surface || std::abs(hit.range_m - dist) > 0.005) continue;
      const Eigen::Vector3d truth_rgb = surfaceColour(c.surface, c.p);
      Eigen::Vector3d u, v;
      perpendiculars(dir, &u, &v);
      bool steady = true;
      const Eigen::Vector3d sides[4] = {u, -u, v, -v};
      for (const Eigen::Vector3d& side : sides) {
        const RayHit n = w.scene->cast(pan.translation(), dir + nudge * side, t, 1000.0);
        if (!n.hit || n.dynamic || n.surface_id != c.surface ||
            (surfaceColour(n.surface_id, n.point) - truth_rgb).cwiseAbs().maxCoeff() > 8.0) {
          steady = false;
          break;
        }
      }
      if (!steady) continue;
      Eigen::Vector3d p = c.p;
      if (large_table) p = align.apply(p);
      sample += fixedLine({double(k), p.x(), p.y(), p.z(), double(colours[idx][0]), double(colours[idx][1]),
                           double(colours[idx][2]), double(idx)},
                          6);
      ++taken;
    }
    const fs::path sample_path = truth / "sample.txt";
    if (!writeText(sample_path, sample, error)) return false;
    r.sample_path = utf8(sample_path);
    r.samples = taken;
    if (result) *result = std::move(r);
    return true;
  } catch (const std::exception& e) {
    return fail(error, std::string("colour kit generation failed: ") + e.what());
  }
}

}  // namespace ql::survey
