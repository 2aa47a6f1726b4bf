/*
 * Simulates a LiDAR survey of a synthetic scene and writes, for each time span, the files of a
 * SLAM result together with the truth to compare them with. generateResults sets up scene,
 * trajectory and sensor rig once, then lays out the frames of each span, gives them a true and a
 * drifted reported pose, and casts rays from them. The vector of frames carries this to the
 * writers of the point map, container and tables. The map is written before the container, which
 * needs the map's offset. Separate readers load transforms and trajectories back.
 */
#include "Fail.h"
#include "survey_synth/ResultsGenerator.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>
#include <sstream>
#include <system_error>

#include <proj.h>
#include <unistd.h>

#include "Random.h"
#include "SurveyLas.h"
#include "SweepRays.h"
#include "TextNumbers.h"
#include "common/FileReplace.h"
#include "common/Utf8Path.h"
#include "platform_lidar_sdk/XtModel.h"
#include "platform_lidar_sdk_testkit/XtPacketEncoder.h"
#include "qldata_codec/Alg_out_mark_points_qldata_pack.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Loop_markinfo_qldata_pack.h"
#include "qldata_codec/Mark_point_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Rtk_qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "qldata_codec/Trajectory_las_qldata_pack.h"
#include "survey_synth/LidarSynth.h"
#include "survey_synth/Scene.h"
#include "survey_synth/Truth.h"

namespace ql::survey {
namespace fs = std::filesystem;
namespace {

// Hits closer than this are dropped, both as cast and after range noise is added; the maximum only
// limits the cast.
constexpr double kMinRange_m = 0.3;
constexpr double kMaxRange_m = 120.0;
// Frames run at 10 Hz; frame instants are whole tenths of a trajectory second.
constexpr int kTenthsPerSecond = 10;
// LAS class of the points on moving objects (the labelled scenes' code).
constexpr std::uint8_t kMovingClass = 18;

using detail::SweepRays;

// The RTK rows' height field is the ellipsoidal height less the geoid
// undulation, which the row's last field holds. The generator has no geoid
// model; a constant stands in for it.
constexpr double kStandInUndulation_m = 1.25;
constexpr int kRtkFixedStatus = 4;
constexpr int kRtkSatellites = 18;

std::string utf8(const fs::path& p) { return ql::common::pathToUtf8(p); }
std::wstring wide(const fs::path& p) { return ql::common::pathToWide(p); }

// Rotation about the y axis by an angle in degrees; generateResults uses it to add the M2's motor
// turn to the LiDAR pose.
Eigen::Isometry3d rotY(double deg) {
  Eigen::Isometry3d r = Eigen::Isometry3d::Identity();
  r.linear() = Eigen::AngleAxisd(deg * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
  return r;
}

// The pose with its tilt dropped: same position, same heading of the x axis.
Eigen::Isometry3d levelled(const Eigen::Isometry3d& pose) {
  const Eigen::Matrix3d R = pose.linear();
  Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
  out.linear() = Eigen::AngleAxisd(std::atan2(R(1, 0), R(0, 0)), Eigen::Vector3d::UnitZ()).toRotationMatrix();
  out.translation() = pose.translation();
  return out;
}

// Roll, pitch and yaw of the basetime table, from the unit quaternion.
Eigen::Vector3d eulerOf(const Eigen::Quaterniond& q) {
  const double x = q.x(), y = q.y(), z = q.z(), w = q.w();
  const double roll = std::atan2(2.0 * (w * x + y * z), 1.0 - 2.0 * (x * x + y * y));
  const double s = 2.0 * (w * y - x * z);
  // Equals asin(s) but stays accurate near the poles: s = 0 gives 2 * atan2(1, 1) - pi/2 = 0, and
  // s = 1 gives pi/2. The max calls keep rounding that pushes s slightly past 1 or -1 from
  // reaching a negative square root.
  double pitch = 2.0 * std::atan2(std::sqrt(std::max(0.0, 1.0 + s)), std::sqrt(std::max(0.0, 1.0 - s))) - M_PI / 2;
  if (pitch < -M_PI) pitch += 2.0 * M_PI;
  if (pitch > M_PI) pitch -= 2.0 * M_PI;
  const double yaw = std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z));
  return {roll, pitch, yaw};
}

struct MapPoint {
  Eigen::Vector3d p;  // data set frame
  std::uint8_t intensity = 0;
  bool dynamic = false;  // on a moving object
};

// Filled in stages: generateResults sets the times, motor angle, lidar and truth, then reported,
// and castFrames adds the points last because it needs both poses.
struct Frame {
  std::int64_t tenth = 0;      // trajectory time in tenths of a second
  double t_s = 0.0;            // trajectory seconds
  // The base time is a whole second, so a span starting at 90.5 s has base second 90 and a first
  // rel_s of 0.5.
  double rel_s = 0.0;          // seconds after the data set's base time
  double motor_deg = 0.0;      // M2
  Eigen::Isometry3d lidar;     // LiDAR pose in the scene (no motor turn)
  Eigen::Isometry3d truth;     // frame pose in the scene
  Eigen::Isometry3d reported;  // F * D * truth
  std::vector<MapPoint> points;
};

std::string workModeText(DeviceModel device, WorkMode mode) {
  switch (mode) {
    case WorkMode::HandHeld: return "hand";
    // The same backpack mode has a different text on the K7 than on the M2.
    case WorkMode::Backpack: return device == DeviceModel::K7 ? "shoulder" : "backpack";
    case WorkMode::Vehicle: return "onboard";
  }
  return "hand";
}

// Depends on the seed and the set index alone, so the same options give the same ids again. The
// text is "SYN" and 16 hex digits, 19 characters, which fits the buffer.
std::string breakpointId(std::uint64_t seed, std::size_t set) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "SYN%016llx",
                static_cast<unsigned long long>(detail::mixSeed(seed, 0xB1D0000 + set)));
  return buf;
}

// Casts the thinned sweep of every frame and stores its points in the data
// set frame (through the frame's reported pose).
void castFrames(const Scene& scene, const SweepRays& rays, const ResultsOptions& o, std::size_t set,
                std::vector<Frame>* frames) {
  // The count is cast to a signed type to match the loop variable of the parallel loop. Each
  // iteration writes only to its own frame.
  const long n = static_cast<long>(frames->size());
#pragma omp parallel for num_threads(std::max(1, o.threads)) schedule(dynamic, 4) if (o.threads > 1)
  for (long f = 0; f < n; ++f) {
    Frame& fr = (*frames)[static_cast<std::size_t>(f)];
    // A stream per frame, seeded from set and tenth, makes the points independent of the thread
    // count and scheduling. The set occupies the bits above 32 and tenths stay at or below 72000,
    // so a frame shared by two spans still gets two different streams.
    detail::Random rng(detail::mixSeed(o.seed, (set + 1) * 0x100000000ull + static_cast<std::uint64_t>(fr.tenth)));
    // Rays in random order (a partial shuffle) until enough have hit: the
    // same as thinning the whole sweep's hits at random.
    std::vector<std::uint32_t> order(rays.count());
    std::iota(order.begin(), order.end(), 0u);
    // Takes scene coordinates to the data set frame. As reported is F * D * truth, this product is
    // F * D, so the points carry the same drift as the pose.
    const Eigen::Isometry3d to_set = fr.reported * fr.truth.inverse();
    const Eigen::Vector3d origin = fr.lidar.translation();
    const Eigen::Matrix3d R = fr.lidar.linear();
    // Ends when the frame has its points or the rays run out, so a frame with few hits may hold
    // fewer than points_per_frame.
    for (std::size_t j = 0; j < order.size() && fr.points.size() < static_cast<std::size_t>(o.points_per_frame); ++j) {
      // One step of a Fisher-Yates shuffle: with 10 rays and j = 3, the pick lies in 3 to 9, so a
      // ray is not drawn twice.
      const std::size_t pick = j + static_cast<std::size_t>(rng.next() % (order.size() - j));
      std::swap(order[j], order[pick]);
      const Eigen::Vector3d dir = R * rays.direction(fr.tenth, order[j]);
      const RayHit hit = scene.cast(origin, dir, fr.t_s, kMaxRange_m);
      if (!hit.hit || hit.range_m < kMinRange_m) continue;
      const double range = hit.range_m + (o.range_noise_m > 0.0 ? o.range_noise_m * rng.normal() : 0.0);
      // Noise may pull a hit just beyond the minimum to below it, or even behind the sensor, so
      // the range is tested again.
      if (range <= kMinRange_m) continue;
      fr.points.push_back({to_set * (origin + range * dir), returnIntensity(hit, dir), hit.dynamic});
    }
  }
}

// Writes the points of all frames through a sink callback. offset receives the LAS offset, which
// writeContainer later subtracts from its trajectory points.
bool writeLasMap(const fs::path& path, const std::vector<Frame>& frames, std::size_t set, Eigen::Vector3d* offset,
                 std::string* error) {
  return detail::writeLasPoints(
      path,
      [&](const detail::LasPointSink& sink) {
        for (const Frame& f : frames) {
          for (const MapPoint& m : f.points) {
            ql::las::LasPoint p;
            p.intensity = m.intensity;
            p.return_number = 1;
            p.number_of_returns = 1;
            // Source ids count from 1, so points of several sets can be told apart by the set
            // number used in the folder names.
            p.point_source_ID = static_cast<std::uint16_t>(set + 1);
            p.classification = m.dynamic ? kMovingClass : 0;
            // All points of a frame share the frame's time, which is also the first column of the
            // pose rows, so points and poses can be joined on it.
            p.gps_time = f.rel_s;
            // Spreads 8 bits over 16 without a gap at the top: 255 * 257 = 65535, and 128 * 257 =
            // 32896. Equal channels make a grey.
            p.rgb[0] = p.rgb[1] = p.rgb[2] = static_cast<std::uint16_t>(m.intensity * 257);
            sink(m.p, p);
          }
        }
      },
      "synthetic SLAM result", "qlx_survey results", offset, error);
}

// The value as the container's six-decimal tables hold it.
double sixDecimals(double v) {
  // Goes through text and back, so the result is the very double a reader of the table gets: 1/3
  // becomes 0.333333. If the text did not parse, v would be returned unchanged.
  std::string text;
  detail::appendFixed(text, v, 6);
  double r = v;
  std::from_chars(text.data(), text.data() + text.size(), r);
  return r;
}

// One row per frame: the LAS GPS time, then the position and roll, pitch,
// yaw of the reported pose as the container's trajectory table holds it (six
// decimals, the quaternion normalised as its readers do), so that the rows
// and the container agree to the last bit of the rotation.
bool writePoseRows(const fs::path& path, const std::vector<Frame>& frames, std::string* error) {
  std::string text;
  for (const Frame& f : frames) {
    const Eigen::Vector3d t = f.reported.translation();
    const Eigen::Quaterniond q = Eigen::Quaterniond(f.reported.linear()).normalized();
    // Rounding the four components leaves the quaternion slightly off unit length, so it is
    // normalised again before the angles are taken from it.
    const Eigen::Quaterniond stored =
        Eigen::Quaterniond(sixDecimals(q.w()), sixDecimals(q.x()), sixDecimals(q.y()), sixDecimals(q.z())).normalized();
    const Eigen::Vector3d e = eulerOf(stored);
    // The time is not rounded here, since a frame time is a whole number of tenths and already
    // fits six decimals.
    const double row[] = {f.rel_s, sixDecimals(t.x()), sixDecimals(t.y()), sixDecimals(t.z()), e[0], e[1], e[2]};
    for (std::size_t i = 0; i < 7; ++i) text += (i ? " " : "") + detail::shortest(row[i]);
    text += '\n';
  }
  return ql::common::replaceFileContents(path, text, ".part", error);
}

// Writes one point per frame at its reported position, with the frame time as GPS time. No caller
// needs the offset of this file, hence the null pointer.
bool writeTrajectoryLas(const fs::path& path, const std::vector<Frame>& frames, std::string* error) {
  return detail::writeLasPoints(
      path,
      [&](const detail::LasPointSink& sink) {
        for (const Frame& f : frames) {
          ql::las::LasPoint p;
          p.return_number = 1;
          p.number_of_returns = 1;
          p.gps_time = f.rel_s;
          sink(f.reported.translation(), p);
        }
      },
      "synthetic SLAM trajectory", "qlx_survey results", nullptr, error);
}

// WGS 84 / UTM zone 50N (EPSG:32650) easting and northing to WGS 84
// longitude and latitude, through PROJ in a context of its own (so that no
// other user of PROJ in the process shares its state).
class UtmToGeodetic {
 public:
  // Each step that fails returns with pj_ still null, which is what ready() tests. The context is
  // kept in that case so that why() can ask it for the error.
  UtmToGeodetic() {
    ctx_ = proj_context_create();
    if (!ctx_) return;
    PJ* raw = proj_create_crs_to_crs(ctx_, "EPSG:32650", "EPSG:4326", nullptr);
    if (!raw) return;
    // Longitude first, degrees, whatever the axis order of EPSG:4326.
    pj_ = proj_normalize_for_visualization(ctx_, raw);
    // The normalised object is a new one, so the raw transformation is released here whether or
    // not normalising worked.
    proj_destroy(raw);
  }
  // The transformation belongs to the context and must go first; the null checks cover a
  // constructor that stopped half-way.
  ~UtmToGeodetic() {
    if (pj_) proj_destroy(pj_);
    if (ctx_) proj_context_destroy(ctx_);
  }
  // The class owns raw PROJ handles, and a copy would destroy them a second time.
  UtmToGeodetic(const UtmToGeodetic&) = delete;
  UtmToGeodetic& operator=(const UtmToGeodetic&) = delete;

  bool ready() const { return pj_ != nullptr; }
  std::string why() const {
    const int code = ctx_ ? proj_context_errno(ctx_) : 0;
    return std::string("cannot set up the UTM zone 50N to WGS 84 conversion") +
           (code ? std::string(" (PROJ: ") + proj_context_errno_string(ctx_, code) + ")" : std::string());
  }
  // Latitude and longitude in radians; false when PROJ cannot convert.
  bool convert(double easting, double northing, double* lat_rad, double* lon_rad) const {
    // Needs ready() to be true, as pj_ is used without a check. The input is in metres and the
    // height is passed as zero.
    PJ_COORD c = proj_coord(easting, northing, 0.0, 0.0);
    c = proj_trans(pj_, PJ_FWD, c);
    // PROJ marks a failed conversion with infinite coordinates, so this test catches it before the
    // outputs are touched.
    if (!std::isfinite(c.v[0]) || !std::isfinite(c.v[1])) return false;
    *lon_rad = c.v[0] * M_PI / 180.0;
    *lat_rad = c.v[1] * M_PI / 180.0;
    return true;
  }

 private:
  PJ_CONTEXT* ctx_ = nullptr;
  PJ* pj_ = nullptr;
};

// One fixed row per whole second inside the frames' span, at the antenna:
// the body pose (the LiDAR pose before its motor turn) applied to the lever
// arm, in the geo frame, with the seeded noise added.
bool makeRtkRows(const ResultsOptions& o, std::size_t set, const std::vector<Frame>& frames,
                 const Eigen::Isometry3d& geo, const std::function<Eigen::Isometry3d(double)>& lidar_at,
                 const UtmToGeodetic& geodetic, std::vector<Rtk_file_cell>* rows, std::string* error) {
  detail::Random rng(detail::mixSeed(o.seed, 0x27C0000 + set));
  // Rounds the first frame up to a whole second: tenth 905 gives (905 + 9) / 10 = 91, while 900
  // gives 90. A span that contains no whole second yields no rows.
  for (std::int64_t s = (frames.front().tenth + kTenthsPerSecond - 1) / kTenthsPerSecond;
       s * kTenthsPerSecond <= frames.back().tenth; ++s) {
    // Drawn for every row, also without noise, so that the rows of a seed
    // do not depend on anything but their own second.
    const double ne = rng.normal(), nn = rng.normal(), nu = rng.normal();
    Eigen::Vector3d p = geo * (lidar_at(static_cast<double>(s)) * o.rtk_lever);
    // The height gets twice the noise of the horizontal axes: 0.02 m of noise means a standard
    // deviation of 0.04 m upwards.
    if (o.rtk_noise_m > 0.0) p += Eigen::Vector3d(ne, nn, 2.0 * nu) * o.rtk_noise_m;
    Rtk_file_cell c;
    // The row time is absolute, epoch plus trajectory second, unlike the frame times, which count
    // from the set's base time.
    c.timestamp = static_cast<double>(o.epoch_s + s);
    c.x = p.x();
    c.y = p.y();
    c.z = p.z();
    if (!geodetic.convert(p.x(), p.y(), &c.latitude, &c.longitude))
      return fail(error, "the RTK position " + detail::shortest(p.x()) + ", " + detail::shortest(p.y()) +
                             " has no WGS 84 latitude and longitude in UTM zone 50N");
    // The two height fields add up to the z of the antenna: 50 m is stored as 48.75 and 1.25.
    c.height = p.z() - kStandInUndulation_m;
    c.height_offset = kStandInUndulation_m;
    c.status = kRtkFixedStatus;
    c.extra_int = kRtkSatellites;
    c.extra_real = 0.0;
    rows->push_back(c);
  }
  return true;
}

// Bundles what writeContainer needs. The pointers are borrowed, so the options, frames and RTK
// rows must live until that call returns.
struct ContainerInput {
  const ResultsOptions* o = nullptr;
  const std::vector<Frame>* frames = nullptr;
  std::uint64_t base_time = 0;
  Eigen::Vector3d las_offset = Eigen::Vector3d::Zero();
  Eigen::Isometry3d frame = Eigen::Isometry3d::Identity();  // F
  std::string cur_id, ref_id;
  double match_succeed_time = -1.0;
  std::function<Eigen::Isometry3d(double)> lidar_at;  // LiDAR pose in the scene at a trajectory time
  std::function<double(double)> motor_at;
  const std::vector<Rtk_file_cell>* rtk = nullptr;  // null: no RTK table
};

// Fills one table after another and adds each to the pack once its rows are complete, then encodes
// the pack to path. work is a scratch folder that is created here and removed again, so it must
// not hold anything else.
bool writeContainer(const fs::path& path, const fs::path& work, const ContainerInput& in, std::string* error) {
  const ResultsOptions& o = *in.o;
  const std::vector<Frame>& frames = *in.frames;
  const double base = static_cast<double>(in.base_time);
  Qldata_pack pack;

  Basetime_qldata_pack bt;
  bt.base_time = in.base_time;
  Trajectory_info_qldata_pack ti;
  ti.base_time = in.base_time;
  Trajectory_las_qldata_pack tl;
  tl.offset_x = in.las_offset.x();
  tl.offset_y = in.las_offset.y();
  tl.offset_z = in.las_offset.z();
  for (const Frame& f : frames) {
    const Eigen::Vector3d t = f.reported.translation();
    const Eigen::Quaterniond q(f.reported.linear());
    // Both tables take their rotation from the same normalised quaternion, one as angles and one
    // as the quaternion, so their rows describe the same pose.
    const Eigen::Vector3d e = eulerOf(q.normalized());
    bt.dq_basetime_data.push_back({f.rel_s, t.x(), t.y(), t.z(), e[0], e[1], e[2]});
    Trajectory_info_file_cell c;
    c.timestamp = f.rel_s;
    c.x = t.x();
    c.y = t.y();
    c.z = t.z();
    c.quat = q.normalized();
    ti.dq_trajectory_info_data.push_back(c);
    // Value-initialised, so the fields that are not set below are zero.
    Point_qldata_cell p{};
    p.gps_time = f.rel_s;
    // These cells hold positions relative to the offset of the point map, which keeps the numbers
    // small when the geo frame has large coordinates.
    p.x = t.x() - tl.offset_x;
    p.y = t.y() - tl.offset_y;
    p.z = t.z() - tl.offset_z;
    tl.dq_point_cell.push_back(p);
  }
  // Comes after the last point has been pushed and before the table joins the pack, so that the
  // bounds can cover all points.
  tl.flush_min_max();
  pack.readd_sub_data_by_copy(&bt);
  pack.readd_sub_data_by_copy(&ti);
  pack.readd_sub_data_by_copy(&tl);

  Slam_status_yaml_qldata_pack st;
  st.node = YAML::Node(YAML::NodeType::Map);
  st.node["work_mode"] = workModeText(o.device, o.mode);
  st.node["product_type"] = o.device == DeviceModel::K7 ? "k7" : "m2";
  st.node["motor_version"] = 1;
  st.node["breakpoint"]["cur_id"] = in.cur_id;
  st.node["breakpoint"]["ref_id"] = in.ref_id;
  st.node["breakpoint"]["match_succeed_time"] = in.match_succeed_time;
  if (in.rtk) {
    // The lever arm the rows were made with, as a calibrated device records
    // it (shortest decimal text, read back exactly).
    YAML::Node lever(YAML::NodeType::Sequence);
    // The numbers are stored as text rather than as doubles, so the YAML emitter's own number
    // formatting does not touch them.
    for (int k = 0; k < 3; ++k) lever.push_back(detail::shortest(o.rtk_lever[k]));
    lever.SetStyle(YAML::EmitterStyle::Flow);
    st.node["rtk_calib_xyz"] = lever;
  }
  pack.readd_sub_data_by_copy(&st);

  // Only the M2 has a turning motor here, so other devices get no motor table. Its times are
  // absolute, base plus rel_s.
  if (o.device == DeviceModel::M2) {
    Loop_markinfo_qldata_pack lm;
    for (const Frame& f : frames) lm.dq_loop_markinfo_data.push_back({base + f.rel_s, f.motor_deg});
    pack.readd_sub_data_by_copy(&lm);
  }

  // Three marks at the quarters of the span, each half-way between two
  // frames; the algorithm's mark points are the reported positions there,
  // with the mark lever arm the merge applies when it rewrites them.
  Mark_point_qldata_pack mk;
  Alg_out_mark_points_qldata_pack am;
  const std::size_t n = frames.size();
  std::size_t last = 0;
  for (std::size_t q = 1; o.marks && q <= 3 && n >= 2; ++q) {
    // With 901 frames the marks follow frames 225, 450 and 675. With two frames k is 0 for each q,
    // so the repeat test below leaves a single mark.
    const std::size_t k = (n - 1) * q / 4;
    if (k + 1 >= n || (q > 1 && k == last)) continue;
    last = k;
    // Half a tenth past the frame: tenth 225 gives 22.55 s. The mark then falls between two poses
    // and its position has to be interpolated.
    const double t_s = (static_cast<double>(frames[k].tenth) + 0.5) / kTenthsPerSecond;
    const double angle = o.device == DeviceModel::M2 ? in.motor_at(t_s) : 0.0;
    // Numbered by the marks stored so far, so names run M1, M2, M3 without gaps even when a
    // repeated k is skipped.
    const std::string name = "M" + std::to_string(mk.dq_mark_point_data.size() + 1);
    mk.dq_mark_point_data.push_back({name, static_cast<double>(o.epoch_s) + t_s, angle});
  }
  if (!mk.dq_mark_point_data.empty()) {
    // The angle of the first mark decides the lever arm for all marks. Angles within one degree of
    // 0 or 360 take the first vector, for example 359.5; a K7 has angle 0 and takes it too.
    const double a0 = mk.dq_mark_point_data.front().angle;
    Eigen::Isometry3d lever = Eigen::Isometry3d::Identity();
    lever.translation() = (std::abs(a0) < 1.0 || std::abs(a0 - 360.0) < 1.0) ? Eigen::Vector3d(0, 0.120209, -0.245021)
                                                                             : Eigen::Vector3d(0.213862, 0, -0.033872);
    for (const Mark_point_file_cell& m : mk.dq_mark_point_data) {
      const double rel = m.timestamp - base;
      // Finds the frame at or before the mark. The bound k + 2 < n keeps k + 1 a valid index even
      // for a mark at the very end.
      std::size_t k = 0;
      while (k + 2 < n && frames[k + 1].rel_s <= rel) ++k;
      // Fraction of the way between the two frames: rel = 22.55 between 22.5 and 22.6 gives 0.5.
      // Frame times rise strictly, so the divisor is not zero.
      const double s = (rel - frames[k].rel_s) / (frames[k + 1].rel_s - frames[k].rel_s);
      // The lever arm is applied to both neighbouring poses before the positions are blended, so
      // their rotations enter the result as well.
      const Eigen::Vector3d A = (frames[k + 1].reported * lever).translation();
      const Eigen::Vector3d B = (frames[k].reported * lever).translation();
      const Eigen::Vector3d p = B + s * (A - B);
      am.dq_control_point_data.push_back({m.name, p.x(), p.y(), p.z()});
    }
    pack.readd_sub_data_by_copy(&mk);
    pack.readd_sub_data_by_copy(&am);
  }

  if (in.rtk) {
    Rtk_qldata_pack rtk;
    rtk.dq_rtk_data.assign(in.rtk->begin(), in.rtk->end());
    pack.readd_sub_data_by_copy(&rtk);
  }

  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return fail(error, "cannot create " + utf8(work) + ": " + ec.message());
  const bool ok = pack.encode_to_qldata(wide(path), wide(work));
  // Runs before ok is tested, so the scratch folder goes after a failed encode too. Its own
  // failure is ignored, as the container is what matters.
  fs::remove_all(work, ec);
  if (!ok) return fail(error, "cannot write " + utf8(path));
  return true;
}

}  // namespace

// Writes all 16 matrix elements row by row in their shortest decimal form, the layout
// readTransformText expects.
bool writeTransformText(const fs::path& path, const Eigen::Isometry3d& t, std::string* error) {
  std::string text;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) text += (c ? " " : "") + detail::shortest(t.matrix()(r, c));
    text += '\n';
  }
  return ql::common::replaceFileContents(path, text, ".part", error);
}

std::optional<Eigen::Isometry3d> readTransformText(const fs::path& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail(error, "cannot open " + utf8(path));
    return std::nullopt;
  }
  std::string line;
  std::vector<double> row, all;
  while (std::getline(in, line)) {
    // The first line that does not parse ends the reading; the count below decides whether enough
    // numbers came before it.
    if (!detail::parseNumbers(line, &row)) break;
    all.insert(all.end(), row.begin(), row.end());
  }
  if (all.size() != 16) {
    fail(error, utf8(path) + ": a transform needs four lines of four numbers");
    return std::nullopt;
  }
  // The fourth row is needed for the count but not copied: the matrix keeps the 0 0 0 1 of the
  // identity. Elements are stored row by row, so row 1, column 3 is number 7.
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) t.matrix()(r, c) = all[static_cast<std::size_t>(r * 4 + c)];
  return t;
}

std::optional<std::vector<Pose>> readContainerTrajectory(const fs::path& path, std::string* error) {
  if (!fs::is_regular_file(path)) {
    fail(error, "cannot open " + utf8(path));
    return std::nullopt;
  }
  // The container is decoded in a scratch folder of its own.
  static std::atomic<int> counter{0};
  // Process id and counter keep parallel processes and repeated calls apart. A folder left under
  // the same name by an earlier process is removed before use.
  const fs::path work = fs::temp_directory_path() /
                        ("qlx_survey_decode_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work, ec);
  if (ec) {
    fail(error, "cannot create " + utf8(work) + ": " + ec.message());
    return std::nullopt;
  }
  std::optional<std::vector<Pose>> poses;
  try {
    Qldata_pack pack;
    // Throws filesystem_error when its decoding folder cannot be made (a
    // full disk).
    pack.reload_data_from_qldata_file(wide(path), wide(work));
    // A table that is absent or of another type gives a null pointer, which the branches below
    // treat like an empty table.
    const auto* ti = dynamic_cast<const Trajectory_info_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_TRAJECTORY_INFO));
    // A legacy run's container has no trajectory table; its key poses are
    // the base-time table (angles in radians, rotation Rz(yaw) Ry(pitch)
    // Rx(roll)).
    const auto* bt = dynamic_cast<const Basetime_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_BASETIME));
    // The base-time table is used only when the trajectory table is missing or empty and it has
    // rows itself.
    if ((!ti || ti->dq_trajectory_info_data.empty()) && bt && !bt->dq_basetime_data.empty()) {
      poses.emplace();
      for (const Basetime_file_cell& c : bt->dq_basetime_data) {
        Pose p;
        // Rows hold seconds after the table's base time, so adding it gives absolute times in both
        // branches.
        p.t_s = static_cast<double>(bt->base_time) + c.timestamp;
        p.position = Eigen::Vector3d(c.x, c.y, c.z);
        p.orientation = Eigen::Quaterniond(Eigen::AngleAxisd(c.yaw, Eigen::Vector3d::UnitZ()) *
                                           Eigen::AngleAxisd(c.pitch, Eigen::Vector3d::UnitY()) *
                                           Eigen::AngleAxisd(c.roll, Eigen::Vector3d::UnitX()));
        poses->push_back(p);
      }
    } else if (!ti || ti->dq_trajectory_info_data.empty()) {
      fail(error, utf8(path) + " holds no trajectory table");
    } else {
      poses.emplace();
      for (const Trajectory_info_file_cell& c : ti->dq_trajectory_info_data) {
        Pose p;
        p.t_s = static_cast<double>(ti->base_time) + c.timestamp;
        p.position = Eigen::Vector3d(c.x, c.y, c.z);
        // A quaternion of almost zero length has no direction to normalise, so it is read as no
        // rotation instead of dividing by a tiny norm.
        p.orientation = c.quat.norm() > 1e-9 ? c.quat.normalized() : Eigen::Quaterniond::Identity();
        poses->push_back(p);
      }
    }
  } catch (const fs::filesystem_error& e) {
    fail(error, "cannot decode " + utf8(path) + ": " + e.what());
    poses.reset();
  }
  // Reached after success, after a missing table and after a filesystem error, so the scratch
  // folder is removed in these cases alike.
  fs::remove_all(work, ec);
  return poses;
}

std::optional<std::vector<Pose>> readPoses(const fs::path& path, std::string* error) {
  std::string ext = path.extension().string();
  // Lower-casing lets .QLDATA match as well. The lambda takes unsigned char because tolower is
  // undefined for negative char values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".qldata") return readContainerTrajectory(path, error);
  return readTrajectoryText(path, error);
}

bool generateResults(const ResultsOptions& o, ResultsSummary* summary, std::string* error) {
  try {
    if (o.output_dir.empty()) return fail(error, "no output folder");
    if (o.name.empty() || o.name.find_first_of("/\\") != std::string::npos)
      return fail(error, "the data set name must be a plain file name");
    if (o.device != DeviceModel::M2 && o.device != DeviceModel::K7)
      return fail(error, "results are written for the M2 and the K7 only");
    if (o.points_per_frame < 1) return fail(error, "points per frame must be positive");
    if (o.epoch_s < 0) return fail(error, "the epoch must not be negative");
    // Written as a negated comparison so that NaN is refused along with negative noise.
    if (!(o.rtk_noise_m >= 0.0) || !std::isfinite(o.rtk_noise_m) || !o.rtk_lever.allFinite())
      return fail(error, "the RTK noise and lever arm must be finite, the noise not negative");
    std::vector<ResultsSpan> spans = o.spans;
    // The default spans meet at 90 s, so the second set is linked to the first further down.
    if (spans.empty()) spans = {{0.0, 90.0}, {90.0, 150.0}};
    double end = 0.0;
    for (const ResultsSpan& s : spans) {
      if (!(s.t0_s >= 0.0) || !(s.t1_s > s.t0_s) || s.t1_s > 7200.0)
        return fail(error, "a span must satisfy 0 <= t0 < t1 <= 7200 s");
      // Scene and trajectory are made once for the latest end of all spans, so each span lies
      // inside their duration.
      end = std::max(end, s.t1_s);
    }

    SceneOptions so;
    so.preset = o.preset;
    so.seed = o.seed;
    so.duration_s = end;
    so.moving_objects = o.moving;
    std::string why;
    const std::optional<Scene> scene = Scene::create(so, &why);
    if (!scene) return fail(error, why);
    TrajectoryOptions to;
    to.mode = o.mode;
    to.duration_s = end;
    to.seed = o.seed;
    const std::optional<Trajectory> trajectory = Trajectory::create(*scene, to, &why);
    if (!trajectory) return fail(error, why);
    const SensorRig rig = SensorRig::standard(o.device, o.lidar);
    const SweepRays rays(rig);
    // The explicit Isometry3d makes the lambda return a value and not an Eigen expression that
    // could refer to temporaries. Both lambdas capture by reference and are used only within this
    // function's calls.
    auto lidarAt = [&](double t) { return Eigen::Isometry3d(trajectory->pose(t).isometry() * rig.bodyTLidar(t)); };
    auto motorAt = [&](double t) { return rig.motor.angleDeg(t); };

    const fs::path out = fs::absolute(ql::common::pathFromUtf8(o.output_dir));
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) return fail(error, "cannot create " + utf8(out) + ": " + ec.message());

    Eigen::Isometry3d geo = Eigen::Isometry3d::Identity();
    geo.translation() = o.geo_offset;
    std::optional<UtmToGeodetic> geodetic;
    // Set up once before the first span, so that a missing PROJ database is reported before any
    // set has been written.
    if (o.rtk) {
      geodetic.emplace();
      if (!geodetic->ready()) return fail(error, geodetic->why());
    }
    ResultsSummary sum;
    Eigen::Isometry3d output_frame = geo;  // scene -> output frame
    std::int64_t prev_last_tenth = -1;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      // Rounds the span inwards to whole tenths: 12.34 s starts at tenth 124. The small tolerance
      // keeps a start meant as a whole tenth from moving up by one through rounding error.
      const std::int64_t k0 = static_cast<std::int64_t>(std::ceil(spans[i].t0_s * kTenthsPerSecond - 1e-6));
      const std::int64_t k1 = static_cast<std::int64_t>(std::floor(spans[i].t1_s * kTenthsPerSecond + 1e-6));
      // Two frames are the least that the interpolation of the mark points can work with.
      if (k1 - k0 < 1) return fail(error, "a span must hold at least two frames");
      DataSetResult ds;
      ds.base_time = static_cast<std::uint64_t>(o.epoch_s + k0 / kTenthsPerSecond);
      const std::int64_t base_tenth = (k0 / kTenthsPerSecond) * kTenthsPerSecond;

      std::vector<Frame> frames;
      frames.reserve(static_cast<std::size_t>(k1 - k0 + 1));
      for (std::int64_t k = k0; k <= k1; ++k) {
        Frame f;
        f.tenth = k;
        // Both are the doubles nearest to their decimal values, as the
        // six-decimal table text reads back.
        f.t_s = static_cast<double>(k) / kTenthsPerSecond;
        f.rel_s = static_cast<double>(k - base_tenth) / kTenthsPerSecond;
        f.lidar = lidarAt(f.t_s);
        f.motor_deg = o.device == DeviceModel::M2 ? motorAt(f.t_s) : 0.0;
        // The M2's frame turns with its motor, while f.lidar stays without that turn; for the K7
        // the two poses are the same.
        f.truth = o.device == DeviceModel::M2 ? Eigen::Isometry3d(f.lidar * rotY(f.motor_deg)) : f.lidar;
        frames.push_back(std::move(f));
      }
      // In the own frame the first LiDAR position is the origin and its heading is zero, but its
      // tilt remains. In the geo frame all sets share one shift.
      const Eigen::Isometry3d F = o.frame == ResultsFrame::Geo ? geo : levelled(frames.front().lidar).inverse();
      // With own frames the first set defines the output frame, so its frame_to_output comes out
      // as the identity up to rounding.
      if (i == 0 && o.frame == ResultsFrame::Own) output_frame = F;
      const Eigen::Vector3d p0 = frames.front().lidar.translation();
      for (Frame& f : frames) {
        const double tau = f.t_s - frames.front().t_s;
        Eigen::Isometry3d D = Eigen::Isometry3d::Identity();
        D.linear() = Eigen::AngleAxisd(o.drift_heading_deg_s * tau * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
        // Turns about the first position p0 and then shifts: D maps p0 to p0 + drift * tau. At
        // 0.01 m/s the shift is 0.9 m after 90 s, and the first frame has tau = 0 and no drift.
        D.translation() = p0 + o.drift_m_s * tau - D.linear() * p0;
        f.reported = F * D * f.truth;
      }
      // Has to follow the loop above, because the points are stored through the reported poses.
      castFrames(*scene, rays, o, i, &frames);

      const std::string set_name = o.name + std::to_string(i + 1);
      const fs::path folder = out / ql::common::pathFromUtf8(set_name);
      fs::create_directories(folder, ec);
      if (ec) return fail(error, "cannot create " + utf8(folder) + ": " + ec.message());
      ds.folder = utf8(folder);
      ds.frames = frames.size();
      for (const Frame& f : frames) ds.points += f.points.size();

      Eigen::Vector3d las_offset;
      const fs::path las = folder / (set_name + ".las");
      if (!writeLasMap(las, frames, i, &las_offset, error)) return false;
      ds.las_path = utf8(las);
      if (o.moving) {
        for (const Frame& f : frames)
          ds.moving_points += static_cast<std::size_t>(
              std::count_if(f.points.begin(), f.points.end(), [](const MapPoint& m) { return m.dynamic; }));
        const fs::path poses = folder / (set_name + ".poses.txt");
        if (!writePoseRows(poses, frames, error)) return false;
        ds.poses_path = utf8(poses);
        const fs::path trajectory = folder / (set_name + ".trajectory.las");
        if (!writeTrajectoryLas(trajectory, frames, error)) return false;
        ds.trajectory_las_path = utf8(trajectory);
      }

      ds.cur_id = breakpointId(o.seed, i);
      // Whole tenths are compared, so no tolerance is needed: spans 0 to 90 and 90 to 150 meet at
      // tenth 900. Only the set directly before is considered.
      const bool chained = i > 0 && k0 == prev_last_tenth;
      if (chained) {
        ds.ref_id = sum.sets.back().cur_id;
        // Matched a second into the recording (or at its end when shorter).
        ds.match_succeed_time = std::min(frames.front().rel_s + 1.0, frames.back().rel_s);
      }
      prev_last_tenth = k1;

      ContainerInput ci;
      ci.o = &o;
      ci.frames = &frames;
      ci.base_time = ds.base_time;
      ci.las_offset = las_offset;
      ci.frame = F;
      ci.cur_id = ds.cur_id;
      ci.ref_id = ds.ref_id;
      ci.match_succeed_time = ds.match_succeed_time;
      ci.lidar_at = lidarAt;
      ci.motor_at = motorAt;
      // Declared outside the if because ci.rtk points to it until writeContainer is done.
      std::vector<Rtk_file_cell> rtk_rows;
      if (o.rtk) {
        if (!makeRtkRows(o, i, frames, geo, lidarAt, *geodetic, &rtk_rows, error)) return false;
        ci.rtk = &rtk_rows;
      }
      const fs::path qldata = folder / (set_name + ".qldata");
      if (!writeContainer(qldata, folder / ".qldata_work", ci, error)) return false;
      ds.qldata_path = utf8(qldata);

      std::vector<Pose> truth;
      for (const Frame& f : frames) {
        // The truth uses f.truth without drift, in the common output frame, so sets with different
        // own frames can be compared directly.
        const Eigen::Isometry3d t = output_frame * f.truth;
        Pose p;
        p.t_s = f.t_s;
        p.position = t.translation();
        p.orientation = Eigen::Quaterniond(t.linear());
        truth.push_back(p);
      }
      const fs::path truth_path = folder / (set_name + ".truth.txt");
      if (!writeTrajectoryText(truth_path, truth, static_cast<double>(o.epoch_s), error)) return false;
      ds.truth_path = utf8(truth_path);
      if (o.rtk) {
        // The truth in the geo frame, where the rows lie.
        std::vector<Pose> truth_geo;
        for (const Frame& f : frames) {
          const Eigen::Isometry3d t = geo * f.truth;
          Pose p;
          p.t_s = f.t_s;
          p.position = t.translation();
          p.orientation = Eigen::Quaterniond(t.linear());
          truth_geo.push_back(p);
        }
        const fs::path truth_geo_path = folder / (set_name + ".truth_geo.txt");
        if (!writeTrajectoryText(truth_geo_path, truth_geo, static_cast<double>(o.epoch_s), error)) return false;
        ds.truth_geo_path = utf8(truth_geo_path);
        ds.rtk_fixes = rtk_rows.size();
      }
      // Undoes the set's own F and applies the output frame. Drift is not part of it, so points
      // moved by this transform still carry their drift.
      ds.frame_to_output = output_frame * F.inverse();
      const fs::path transform_path = folder / (set_name + ".frame_to_output.txt");
      if (!writeTransformText(transform_path, ds.frame_to_output, error)) return false;
      ds.frame_to_output_path = utf8(transform_path);
      sum.sets.push_back(std::move(ds));
    }
    // output_frame maps scene to output, so the file for the opposite direction needs its inverse.
    sum.output_to_scene = output_frame.inverse();
    const fs::path scene_path = out / "output_to_scene.txt";
    if (!writeTransformText(scene_path, sum.output_to_scene, error)) return false;
    sum.output_to_scene_path = utf8(scene_path);
    // The caller's summary is replaced only after everything has been written; on an earlier
    // failure it keeps its old value.
    if (summary) *summary = std::move(sum);
    return true;
  } catch (const std::exception& e) {
    return fail(error, std::string("results generation failed: ") + e.what());
  }
}

}  // namespace ql::survey
