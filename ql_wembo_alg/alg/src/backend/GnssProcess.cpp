/*
 * Loads RTK fixes from a text file, marks doubtful ones invalid, and finds the rigid transform and
 * time offset that lay the GNSS track over the LiDAR SLAM track. Preparation fills gps_buffer;
 * alignment matches it with poses and stores enu_slam_trans and gps_time_offset, which the lookup
 * and conversion methods then use. The mode must be set before preparation, and in mode 1 the
 * motor records before alignment. Lookups move the shared cursors gps_index and motor_index only
 * forward, so a run of queries needs ascending times.
 */
#include "wembo_refine/GnssProcess.h"

#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <stdexcept>

#include "common/Utf8Path.h"
#include "util/file_utils.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Default variances of a fix without GPGST standard deviations, square metres.
constexpr float kDefaultCovXY = 0.0004f;
constexpr float kDefaultCovZ = 0.0025f;

// Cuts at every single space, so two spaces in a row yield an empty field between them and an
// empty line yields one empty field. The field numbers used by read_gps_data depend on this.
std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = line.find(' ', start);
    if (space == std::string::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, space - start));
    start = space + 1;
  }
}

// The whole field must be a number: "12.5m" fails because parsing stops before the end. In that
// case value has already been overwritten with 12.5, so callers must test the result before using
// it.
bool parse_double(const std::string& text, double& value) {
  if (text.empty())
    return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // Non-finite times or positions would break the time order and the
  // variance histogram; such a field counts as unreadable.
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

// As with parse_double, the whole field must match: "4.0" is rejected because the integer ends at
// the dot.
bool parse_int(const std::string& text, int& value) {
  if (text.empty())
    return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && ptr == end;
}

// Of the accepted modes 0 to 3, only mode 1 looks up motor records; the others work with a motor
// angle of 0.
bool known_mode(std::int32_t mode) {
  return mode >= 0 && mode <= 3;
}

// The angle is in degrees and its sign is flipped: 90 becomes a turn of -pi/2 about Y.
Eigen::Quaterniond motor_rotation(double motor_angle_deg) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(-motor_angle_deg * kPi / 180.0, Eigen::Vector3d::UnitY()));
}

// Quaternions are normalised before they rotate; an all-zero one is used as stored.
Eigen::Matrix3d rotation_of(const Eigen::Quaterniond& q) {
  // Dividing by a zero norm would fill the matrix with NaN. Eigen turns an all-zero quaternion
  // into the identity matrix, so that case means no rotation.
  const double norm = q.norm();
  if (norm == 0.0)
    return q.toRotationMatrix();
  return Eigen::Quaterniond(q.coeffs() / norm).toRotationMatrix();
}

Eigen::Vector3f position_of(const GpsData& fix) {
  return Eigen::Vector3f(fix.x, fix.y, fix.z);
}

}  // namespace

GnssProcess::GnssProcess() = default;
GnssProcess::~GnssProcess() = default;

// Clears data, results and cursors but keeps the mode and the settings from prepare_gps_buffer.
// Motor records are dropped too, so set_time_records has to come after this call. An index of -1
// marks a pair as empty, which init_rtk_alignment tests.
void GnssProcess::reset() {
  gps_initialization_flag = 0;
  enu_slam_trans.setIdentity();
  gps_origin.setZero();
  gps_time_offset = 0.0f;
  pair1.index = -1;
  pair2.index = -1;
  gps_buffer.clear();
  motor_data.clear();
  gps_index = 0;
  motor_index = 0;
}

// Records must be in ascending time, because find_record_at_time stops at the first one that is
// too late. The cursor motor_index is not rewound here; reset() does that.
void GnssProcess::set_time_records(std::deque<MarkInfo> records) {
  motor_data = std::move(records);
}

void GnssProcess::set_product_type(std::int32_t product_type) {
  mode_cur = product_type;
}

std::deque<GpsData> GnssProcess::copy_gps_buffer() const {
  return gps_buffer;
}

// Stores the settings, reads the fixes and runs the enabled filters. Reading appends to
// gps_buffer, so call reset() first when loading a new data set.
void GnssProcess::prepare_gps_buffer(double lidar_base_time_in, const std::string& data_path_in,
                                     const Eigen::Vector3d& extrinsic_t_in, const Eigen::Matrix3d& extrinsic_r_in,
                                     const Eigen::Vector3d& gpsAntennaPos_in, bool gpsOptInterpolationFlag_in,
                                     bool gps_data_error_process_flag_in, bool gps_front_removal_flag_in,
                                     float gpgst_percentage1_in, float gpgst_percentage2_in, float gpgst_bound1_in,
                                     float gpgst_bound2_in) {
  lidar_base_time = lidar_base_time_in;
  data_path = data_path_in;
  extrinsic_t = extrinsic_t_in;
  extrinsic_r = extrinsic_r_in;
  gpsAntennaPos = gpsAntennaPos_in;
  gpsOptInterpolationFlag = gpsOptInterpolationFlag_in;
  gps_data_error_process_flag = gps_data_error_process_flag_in;
  gps_front_removal_flag = gps_front_removal_flag_in;
  gpgst_percentage1 = gpgst_percentage1_in;
  gpgst_percentage2 = gpgst_percentage2_in;
  gpgst_bound1 = gpgst_bound1_in;
  gpgst_bound2 = gpgst_bound2_in;
  spdlog::info("gpsAntennaPos: {0} {1} {2}", gpsAntennaPos.x(), gpsAntennaPos.y(), gpsAntennaPos.z());

  // An unknown mode returns before anything is read, leaving the buffer and
  // gps_initialization_flag as they were.
  if (!known_mode(mode_cur)) {
    spdlog::info("mode_cur error: {0}", mode_cur);
    return;
  }
  read_gps_data();
  // The filters only clear valid and never set it, so a fix rejected once stays rejected. No fix
  // is erased, which lets each pass still see the true neighbours and time gaps.
  if (gps_data_error_process_flag)
    gps_data_error_process();
  if (gps_front_removal_flag)
    front_removal();

  const auto usable = std::count_if(gps_buffer.begin(), gps_buffer.end(), [](const GpsData& g) { return g.valid; });
  spdlog::info("gps buffer available size final: {0}", usable);
  // The flag reads -1 when no usable fix is left, 0 after reset, 1 after a failed alignment and 2
  // after a successful one.
  if (usable == 0) {
    gps_initialization_flag = -1;
    spdlog::info("gps_initialization_flag = -1");
  }
}

// Turns each accepted line into a fix relative to the first accepted position. Bad lines are
// skipped one by one without ending the read; the result is false if the file can't be opened or
// the buffer is empty afterwards.
bool GnssProcess::read_gps_data() {
  const std::string path = data_path + "post_data" + ".rtk.txt";
  std::ifstream file;
  try {
    file.open(ql::common::pathFromWide(utf8_to_wstring(path)), std::ios::in | std::ios::binary);
  } catch (const std::range_error&) {
    // A path that is not UTF-8 names no file that opens.
  }
  if (!file.is_open()) {
    spdlog::info("can not open gps file: {0}", path);
    return false;
  }
  if (!file.good()) {
    spdlog::info("no gps file.");
    return false;
  }

  double last_time = 0.0;
  bool gpgst_present = false;
  bool origin_set = false;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const std::vector<std::string> fields = split_fields(line);
    // Fields 0-3 and 7 are needed; shorter lines (an empty last line, a
    // cut-off record) carry no usable fix.
    if (fields.size() < 11)
      continue;
    double time = 0.0;
    if (!parse_double(fields[0], time))
      continue;
    // Keeps the buffer in non-decreasing time, which the forward-only lookups rely on. After an
    // accepted 10.0, a line at 9.9 is dropped but a second 10.0 is kept, so equal neighbouring
    // times can occur. Skipped lines do not advance last_time.
    if (last_time > time) {
      spdlog::info("gps time error: {0} {1}", last_time, time);
      continue;
    }
    int status = 0;
    if (!parse_int(fields[7], status) || status != 4)
      continue;
    Eigen::Vector3d raw;
    if (!parse_double(fields[1], raw.x()) || !parse_double(fields[2], raw.y()) || !parse_double(fields[3], raw.z()))
      continue;
    Eigen::Vector3d sd;
    // Standard deviations are read only from lines with exactly 15 fields; any other accepted
    // length falls back to the default variances.
    const bool has_sd = fields.size() == 15 && parse_double(fields[12], sd.x()) &&
                        parse_double(fields[13], sd.y()) && parse_double(fields[14], sd.z());
    if (!origin_set) {
      // The origin is subtracted in double before the cast to float. A float near 4000000 has
      // steps of 0.25, so casting the raw coordinate first would lose the centimetres.
      gps_origin = raw;
      origin_set = true;
    }
    GpsData fix;
    fix.time = time;
    fix.x = static_cast<float>(raw.x() - gps_origin.x());
    fix.y = static_cast<float>(raw.y() - gps_origin.y());
    fix.z = static_cast<float>(raw.z() - gps_origin.z());
    fix.cov_x = kDefaultCovXY;
    fix.cov_y = kDefaultCovXY;
    fix.cov_z = kDefaultCovZ;
    if (has_sd) {
      // Variance is the squared deviation: 0.02 m gives 0.0004 m^2.
      fix.cov_x = static_cast<float>(sd.x() * sd.x());
      fix.cov_y = static_cast<float>(sd.y() * sd.y());
      fix.cov_z = static_cast<float>(sd.z() * sd.z());
      gpgst_present = true;
    }
    fix.segment = 0;
    fix.valid = 1;
    gps_buffer.push_back(fix);
    last_time = time;
  }
  spdlog::info("gps_buffer size after read and basic filter: {0}", gps_buffer.size());
  file.close();
  // With default variances alone there is nothing to tell fixes apart, so the filter needs at
  // least one line with deviations. Fixes with defaults still take part once it runs.
  if (gpgst_present)
    gpgst_filter();
  return !gps_buffer.empty();
}

// Derives one threshold from the distribution of vertical variances, keeps it within limits set by
// gpgst_bound1 and gpgst_bound2, and applies it to all three axes.
void GnssProcess::gpgst_filter() {
  const std::size_t n = gps_buffer.size();
  if (n == 0)
    return;
  // Histogram of the vertical variance in units of 1e-4 m^2, rounded up.
  std::map<long long, long long> histogram;
  for (const GpsData& fix : gps_buffer) {
    // Bounded so that an absurd variance cannot overflow the key.
    const float scaled = std::min(fix.cov_z * 10000.0f, 1e15f);
    // A variance of 0.00043 scales to 4.3 and is counted under key 5.
    ++histogram[static_cast<long long>(std::ceil(scaled))];
  }
  // Starts from the largest key, which stands if no running share exceeds gpgst_percentage1, for
  // example when that is 1.0. The early return for an empty buffer makes rbegin() valid.
  float threshold = static_cast<float>(static_cast<double>(histogram.rbegin()->first) / 10000.0);
  long long running = 0;
  for (const auto& [key, count] : histogram) {
    running += count;
    spdlog::info("it->first: {}, it->second: {}, temp_num1: {}", key, count, running);
    // With 60 fixes at key 4, 30 at key 9, 10 at key 25 and a percentage of 0.8, the share is 0.6
    // and then 0.9, so key 9 is chosen and the threshold is 0.0009.
    if (static_cast<double>(running) / static_cast<double>(n) > gpgst_percentage1) {
      threshold = static_cast<float>(static_cast<double>(key) / 10000.0);
      break;
    }
  }
  if (threshold < gpgst_bound1) {
    threshold = gpgst_bound1;
  } else if (threshold > gpgst_bound2) {
    // A threshold above the upper bound is chosen again with the second percentage, but never
    // below gpgst_bound2: key 80 gives 0.008, which a bound of 0.01 raises to 0.01. If no share
    // exceeds the percentage, the first threshold stays.
    running = 0;
    for (const auto& [key, count] : histogram) {
      running += count;
      spdlog::info("it->first: {}, it->second: {}, temp_num2: {}", key, count, running);
      if (static_cast<double>(running) / static_cast<double>(n) > gpgst_percentage2) {
        threshold = std::max(gpgst_bound2, static_cast<float>(static_cast<double>(key) / 10000.0));
        break;
      }
    }
  }
  spdlog::info("threshold_gpgst: {}", threshold);
  std::size_t cleared = 0;
  for (GpsData& fix : gps_buffer) {
    // One axis above the threshold is enough to reject the fix.
    if (fix.cov_x > threshold || fix.cov_y > threshold || fix.cov_z > threshold) {
      fix.valid = 0;
      ++cleared;
    }
  }
  spdlog::info("gps buffer available size after gpgst filter: {0}", n - cleared);
}

// Splits the track into segments wherever the position moves more than 0.5 m in less than 0.25 s,
// then invalidates short segments and the stretches next to a jump.
void GnssProcess::gps_data_error_process() {
  spdlog::info("gps_data_error_process.");
  const std::size_t n = gps_buffer.size();
  if (n < 2)
    return;
  std::int32_t segment = 0;
  std::size_t begin = 0;
  const std::size_t last = n - 1;
  for (std::size_t j = 1; j <= last; ++j) {
    const GpsData& prev = gps_buffer[j - 1];
    const GpsData& cur = gps_buffer[j];
    const bool jump = (cur.time - prev.time) < 0.25 && (position_of(cur) - position_of(prev)).norm() > 0.5f;
    // The last index also closes a segment, since no later jump would do it.
    if (jump || j == last) {
      if (begin < j) {
        const double start_time = gps_buffer[begin].time;
        const double end_time = gps_buffer[j - 1].time;
        const bool too_short = end_time - start_time < 30.0;
        for (std::size_t k = begin; k < j; ++k) {
          GpsData& fix = gps_buffer[k];
          fix.segment = segment;
          // A segment under 30 s is rejected whole. Otherwise 10 s are cut from its end and,
          // except in the first segment, from its start: a later segment from 100 to 160 s keeps
          // 110 to 150 s.
          if (too_short || (segment > 0 && fix.time - start_time < 10.0) || end_time - fix.time < 10.0)
            fix.valid = 0;
        }
      }
      if (jump) {
        begin = j;
        ++segment;
      }
    }
  }
  // The loop handles fixes up to j - 1, so the very last one gets its segment number here and is
  // always invalid.
  gps_buffer[last].segment = segment;
  gps_buffer[last].valid = 0;
}

// Invalidates the first 3 s after each pause of more than 30 s. With fixes at 50 s and next at 90
// s, those from 90 s to just before 93 s are cleared. The start of the buffer is not treated as a
// pause.
void GnssProcess::front_removal() {
  spdlog::info("gps_front_removal.");
  if (gps_buffer.size() < 2)
    return;
  bool gap_seen = false;
  double gap_start_time = 0.0;
  for (std::size_t j = 1; j < gps_buffer.size(); ++j) {
    if (gps_buffer[j].time - gps_buffer[j - 1].time > 30.0) {
      gap_seen = true;
      gap_start_time = gps_buffer[j].time;
    }
    if (gap_seen && gps_buffer[j].time - gap_start_time < 3.0)
      gps_buffer[j].valid = 0;
  }
}

// Finds the GNSS position for time T, either interpolated between two fixes or as the first fix
// within 0.05 s. Interpolation needs both the argument and gpsOptInterpolationFlag. Passed fixes
// are left behind through gps_index, so an earlier T needs the cursor rewound. Result is untouched
// when false is returned.
bool GnssProcess::interpolate_gps(double T, GpsData& result, bool check_valid, bool interpolate) {
  const std::int32_t count = static_cast<std::int32_t>(std::min<std::size_t>(gps_buffer.size(), INT32_MAX));
  const double offset = static_cast<double>(gps_time_offset);
  if (gps_index < 0)
    gps_index = 0;
  std::int32_t i = gps_index;
  if (interpolate && gpsOptInterpolationFlag) {
    while (i < count - 1) {
      const GpsData& a = gps_buffer[static_cast<std::size_t>(i)];
      const GpsData& b = gps_buffer[static_cast<std::size_t>(i) + 1];
      const double h0 = a.time + offset;
      if (T - 0.1 > h0) {
        gps_index = ++i;
        continue;
      }
      // T has not reached this pair yet; the cursor stays so that a later T can still use it.
      if (T <= h0)
        return false;
      const double h1 = b.time + offset;
      if (T > h1) {
        gps_index = ++i;
        continue;
      }
      // Together with the test above, both fixes must lie close to T: the earlier at most 0.1 s
      // before it and the later less than 0.1 s after it.
      if (h1 >= T + 0.1) {
        gps_index = i + 1;
        return false;
      }
      if (check_valid && (!a.valid || !b.valid)) {
        gps_index = ++i;
        continue;
      }
      // With fixes at 10.00 and 10.10 s and T at 10.04, u is 0.4, so x values 2 and 3 give 2.4 and
      // a velocity of 10 m/s. Only time, position and velocity are written; the other fields of
      // result keep the caller's values.
      const float u = static_cast<float>((T - h0) / (h1 - h0));
      result.time = T;
      result.x = static_cast<float>(a.x + static_cast<double>(u) * (static_cast<double>(b.x) - a.x));
      result.y = static_cast<float>(a.y + static_cast<double>(u) * (static_cast<double>(b.y) - a.y));
      result.z = static_cast<float>(a.z + static_cast<double>(u) * (static_cast<double>(b.z) - a.z));
      const double span = h1 - h0;
      result.set_velocity(static_cast<float>((static_cast<double>(b.x) - a.x) / span),
                          static_cast<float>((static_cast<double>(b.y) - a.y) / span),
                          static_cast<float>((static_cast<double>(b.z) - a.z) / span));
      return true;
    }
    return false;
  }
  while (i < count - 1) {
    const GpsData& a = gps_buffer[static_cast<std::size_t>(i)];
    const GpsData& b = gps_buffer[static_cast<std::size_t>(i) + 1];
    const double h0 = a.time + offset;
    // Takes the first fix in the window, not the nearest: with fixes at 10.00 and 10.04 and T at
    // 10.04, the one at 10.00 is returned.
    if (T - 0.05 > h0) {
      gps_index = ++i;
      continue;
    }
    if (h0 > T + 0.05)
      return false;
    // The following fix must be valid as well, because the velocity is computed from it.
    if (check_valid && (!a.valid || !b.valid)) {
      gps_index = ++i;
      continue;
    }
    // The time returned is that of the fix with the offset added, not T.
    result.time = h0;
    result.x = a.x;
    result.y = a.y;
    result.z = a.z;
    result.segment = a.segment;
    result.valid = a.valid;
    const double span = b.time - a.time;
    // The reader keeps fixes with equal times, so the span can be 0; the velocity is then set to 0
    // instead of dividing by it.
    if (span > 0.0) {
      result.set_velocity(static_cast<float>((static_cast<double>(b.x) - a.x) / span),
                          static_cast<float>((static_cast<double>(b.y) - a.y) / span),
                          static_cast<float>((static_cast<double>(b.z) - a.z) / span));
    } else {
      result.set_velocity(0.0f, 0.0f, 0.0f);
    }
    return true;
  }
  return false;
}

// Returns the first motor record within 0.005 s of T. Older records are passed for good, while a
// record that is too late leaves the cursor in place for a later T. Result is untouched on
// failure.
bool GnssProcess::find_record_at_time(double T, MarkInfo& result) {
  if (motor_index < 0)
    motor_index = 0;
  std::size_t k = static_cast<std::size_t>(motor_index);
  while (k < motor_data.size()) {
    const MarkInfo& sample = motor_data[k];
    if (sample.time < T - 0.005) {
      ++k;
      motor_index = static_cast<std::int32_t>(k);
      continue;
    }
    if (sample.time > T + 0.005)
      return false;
    result = sample;
    return true;
  }
  return false;
}

// Converts an antenna fix into a body position in the SLAM frame by subtracting the lever arms. It
// relies on enu_slam_trans, which is the identity until alignment succeeds. In mode 1 it fails
// without a motor record near fix.time.
bool GnssProcess::transform_gps_to_slam(const Eigen::Quaterniond& body_orientation, const GpsData& fix,
                                        GpsData& result) {
  double motor_angle = 0.0;
  if (mode_cur == 1) {
    MarkInfo sample;
    if (!find_record_at_time(fix.time, sample))
      return false;
    motor_angle = sample.value;
  } else if (!known_mode(mode_cur)) {
    spdlog::info("mode_cur error: {0}", mode_cur);
    return false;
  }
  const Eigen::Vector3d g =
      (enu_slam_trans * Eigen::Vector4d(fix.x, fix.y, fix.z, 1.0)).head<3>();
  const Eigen::Quaterniond q_e(extrinsic_r);
  const Eigen::Quaterniond q_m = motor_rotation(motor_angle);
  const Eigen::Quaterniond q_b = body_orientation;
  // The antenna offset is turned by motor, then mount, then body. With all rotations identity,
  // extrinsic_t zero and the antenna at (0, 0, 0.2), a fix at (5, 1, 2.2) gives (5, 1, 2).
  const Eigen::Vector3d p =
      g - rotation_of(q_b * q_e * q_m) * gpsAntennaPos - rotation_of(q_b) * extrinsic_t;
  // Copying first keeps the time, variances and flags of the fix; only the position is replaced.
  result = fix;
  result.x = static_cast<float>(p.x());
  result.y = static_cast<float>(p.y());
  result.z = static_cast<float>(p.z());
  return true;
}

// Adds the lever arm that transform_gps_to_slam removes, but applies the motor turn directly to
// the pose, without extrinsic_r or extrinsic_t.
Eigen::Vector3d GnssProcess::antenna_point(const Eigen::Matrix4d& pose, double motor_angle_deg) const {
  const Eigen::Quaterniond q(Eigen::Matrix3d(pose.topLeftCorner<3, 3>()));
  return pose.topRightCorner<3, 1>() + rotation_of(q * motor_rotation(motor_angle_deg)) * gpsAntennaPos;
}

void GnssProcess::fail_alignment(double last_pose_time) {
  gps_initialization_flag = 1;
  spdlog::info("rtk init failed. time: {0}", last_pose_time);
}

// Picks two pose and fix pairs, derives the transform from them, checks it roughly, then refines
// the time offset on the whole track. Failures set the flag to 1 and leave enu_slam_trans and
// gps_time_offset unchanged; the early returns for too little data leave the flag alone as well.
void GnssProcess::init_rtk_alignment(const PoseList& lidar_poses, const std::vector<double>& poses_time) {
  // Both lists are needed in step; a caller with mismatched lists has nothing to align.
  const std::size_t n = std::min(lidar_poses.size(), poses_time.size());
  if (n == 0)
    return;
  const double last_time = poses_time[n - 1];
  auto translation = [&](std::size_t j) -> Eigen::Vector3d { return lidar_poses[j].topRightCorner<3, 1>(); };
  // This is the straight distance of the last pose from the map origin, not the path length: a 200
  // m loop ending 5 m from the origin returns here.
  if (translation(n - 1).norm() < 10.0)
    return;

  // Pairs: the first and the last pose that meet a fix within 0.05 s.
  for (std::size_t j = 0; j < n; ++j) {
    // Pose times are relative to lidar_base_time while fixes and motor records use absolute time:
    // base 1000 and pose time 2.5 look up 1002.5.
    const double T = lidar_base_time + poses_time[j];
    GpsData fix;
    const bool fix_found = interpolate_gps(T, fix, false, false);
    double motor_angle = 0.0;
    bool motor_found = true;
    if (mode_cur == 1) {
      MarkInfo sample;
      motor_found = find_record_at_time(T, sample);
      motor_angle = sample.value;
    } else if (!known_mode(mode_cur)) {
      spdlog::info("mode_cur error: {0}", mode_cur);
      fail_alignment(last_time);
      return;
    }
    if (!fix_found || !motor_found)
      continue;
    PairPoint pair;
    pair.slam_antenna_point = antenna_point(lidar_poses[j], motor_angle).cast<float>();
    pair.gps_point = Eigen::Vector3f(fix.x, fix.y, fix.z);
    pair.index = static_cast<std::int32_t>(j);
    // The first match stays in pair1 and each later one overwrites pair2, which therefore ends as
    // the last match.
    if (pair1.index == -1)
      pair1 = pair;
    else
      pair2 = pair;
  }
  if (pair2.index == -1) {
    spdlog::info("get pair_points failed");
    fail_alignment(last_time);
    return;
  }
  spdlog::info("rtk get pair_points pair1. time: {0}", poses_time[static_cast<std::size_t>(pair1.index)]);
  spdlog::info("rtk get pair_points pair2. time: {0}", poses_time[static_cast<std::size_t>(pair2.index)]);

  Eigen::Vector3d before = (pair2.gps_point - pair1.gps_point).cast<double>();
  Eigen::Vector3d after = (pair2.slam_antenna_point - pair1.slam_antenna_point).cast<double>();
  // A short baseline gives a poor direction: an error of 5 cm over 5 m already turns it by about
  // 0.6 degrees.
  if (before.norm() < 5.0 || after.norm() < 5.0) {
    spdlog::info("before.norm(): {}, after.norm(): {}", before.norm(), after.norm());
    fail_alignment(last_time);
    return;
  }
  before.normalize();
  after.normalize();
  // The heading difference is wrapped into -pi to pi: 170 minus -170 degrees gives 340, which
  // becomes -20.
  double yaw = std::atan2(after.y(), after.x()) - std::atan2(before.y(), before.x());
  if (yaw > kPi)
    yaw -= 2.0 * kPi;
  else if (yaw < -kPi)
    yaw += 2.0 * kPi;
  const Eigen::Matrix3d R1 = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  const Eigen::Vector3d b = R1 * before;
  // After the yaw both directions share a heading, so R2 only has to correct the tilt. Two points
  // can't determine the roll about the line between them.
  const Eigen::Matrix3d R2 = Eigen::Quaterniond::FromTwoVectors(b, after).toRotationMatrix();
  const Eigen::Matrix3d R = R2 * R1;
  const Eigen::Vector3d a1 = pair1.slam_antenna_point.cast<double>();
  const Eigen::Vector3d g1 = pair1.gps_point.cast<double>();
  Eigen::Matrix4d P = Eigen::Matrix4d::Identity();
  P.topLeftCorner<3, 3>() = R;
  // Maps the first pair exactly onto each other, so the remaining error shows up at the second
  // pair.
  P.topRightCorner<3, 1>() = a1 - R * g1;

  // Rough check: the residual of the second pair, in seconds of the fastest motion.
  auto speed = [&](std::size_t j) -> double {
    // Reads pose j + 1, so callers must keep j + 1 below n.
    const double dt = poses_time[j + 1] - poses_time[j];
    if (!(dt > 0.0))
      return -1.0;  // repeated or disordered times give no speed
    return (translation(j + 1) - translation(j)).norm() / dt;
  };
  double v_max = -1.0;
  for (std::size_t j = 0; j + 1 < n; ++j)
    v_max = std::max(v_max, speed(j));
  const Eigen::Vector3d a2 = pair2.slam_antenna_point.cast<double>();
  const Eigen::Vector3d g2 = pair2.gps_point.cast<double>();
  // A residual of 0.5 m at a top speed of 2 m/s equals 0.25 s and passes; at 1 m/s it equals 0.5 s
  // and fails.
  const double rough = (a2 - (R * g2 + P.topRightCorner<3, 1>())).norm() / v_max;
  spdlog::info("rough_time_offset_check: {0}", rough);
  // A NaN (no motion at all) fails as well.
  if (!(rough >= 0.0 && rough <= 0.3)) {
    spdlog::info("rough time offset check failed");
    fail_alignment(last_time);
    return;
  }

  // Time offset: match the SLAM antenna track against a 1 ms dense GNSS track.
  motor_index = 0;
  // Intensity carries the time relative to lidar_base_time in these clouds. The PCL search
  // compares x, y and z only, so time does not influence which point is nearest.
  pcl::PointCloud<pcl::PointXYZI> slam_track;
  for (std::size_t j = 0; j + 1 < n; ++j) {
    // Position says little about time at low speed: 1 cm of error at 0.2 m/s is already 50 ms.
    if (speed(j) < 0.2)
      continue;
    double motor_angle = 0.0;
    if (mode_cur == 1) {
      MarkInfo sample;
      if (!find_record_at_time(lidar_base_time + poses_time[j], sample))
        continue;
      motor_angle = sample.value;
    }
    const Eigen::Vector3d a = antenna_point(lidar_poses[j], motor_angle);
    pcl::PointXYZI p;
    p.x = static_cast<float>(a.x());
    p.y = static_cast<float>(a.y());
    p.z = static_cast<float>(a.z());
    p.intensity = static_cast<float>(poses_time[j]);
    slam_track.push_back(p);
  }
  pcl::PointCloud<pcl::PointXYZI> gnss_track;
  for (const GpsData& fix : gps_buffer) {
    const Eigen::Vector3d g = R * Eigen::Vector3d(fix.x, fix.y, fix.z) + P.topRightCorner<3, 1>();
    pcl::PointXYZI p;
    p.x = static_cast<float>(g.x());
    p.y = static_cast<float>(g.y());
    p.z = static_cast<float>(g.z());
    // Subtracted in double before the cast, since a float near 100000 has steps of about 8 ms, too
    // coarse for this match.
    p.intensity = static_cast<float>(fix.time - lidar_base_time);
    gnss_track.push_back(p);
  }
  pcl::PointCloud<pcl::PointXYZI>::Ptr dense(new pcl::PointCloud<pcl::PointXYZI>);
  for (std::size_t i = 0; i + 1 < gnss_track.size(); ++i) {
    const pcl::PointXYZI& d0 = gnss_track[i];
    const pcl::PointXYZI& d1 = gnss_track[i + 1];
    dense->push_back(d0);
    const float delta = d1.intensity - d0.intensity;
    // Longer gaps are not bridged, as a straight line might not follow the real path. The second
    // test also stops repeated times, which would divide by zero below.
    if (delta > 0.2f || !(delta > 0.0f))
      continue;
    // A delta of 0.0035 s gives 4 steps and thus points at 1, 2 and 3 ms; d1 itself is added as d0
    // of the next round.
    const int steps = static_cast<int>(std::ceil(delta / 0.001f));
    for (int k = 1; k < steps; ++k) {
      const float w = static_cast<float>(k) * 0.001f / delta;
      pcl::PointXYZI p;
      p.x = d0.x + w * (d1.x - d0.x);
      p.y = d0.y + w * (d1.y - d0.y);
      p.z = d0.z + w * (d1.z - d0.z);
      p.intensity = d0.intensity + static_cast<float>(k) * 0.001f;
      dense->push_back(p);
    }
  }

  std::vector<float> samples;
  if (!dense->empty() && !slam_track.empty()) {
    pcl::KdTreeFLANN<pcl::PointXYZI> tree;
    tree.setInputCloud(dense);
    std::vector<int> index(1);
    std::vector<float> sq_dist(1);
    for (const pcl::PointXYZI& p : slam_track) {
      if (p.getVector3fMap().norm() < 1.0f)
        continue;
      if (tree.nearestKSearch(p, 1, index, sq_dist) < 1)
        continue;
      const pcl::PointXYZI& e = (*dense)[static_cast<std::size_t>(index[0])];
      const float dt = p.intensity - e.intensity;
      // The search returns squared distances, hence the root. The limit on dt drops matches with
      // another pass over the same place, such as a crossing a minute later.
      if (std::sqrt(sq_dist[0]) < 0.05f && std::fabs(dt) <= 0.5f)
        samples.push_back(dt);
    }
  }
  if (samples.size() >= 10) {
    std::sort(samples.begin(), samples.end());
    // Trims a tenth, rounded up, from both ends to remove outliers: 25 samples lose 3 on each side
    // and 19 are averaged. The minimum of 10 samples leaves 8, so used is never 0.
    const std::size_t m = static_cast<std::size_t>(std::ceil(0.1 * static_cast<double>(samples.size())));
    float sum = 0.0f;
    for (std::size_t i = m; i + m < samples.size(); ++i)
      sum += samples[i];
    const std::size_t used = samples.size() - 2 * m;
    const float mean = sum / static_cast<float>(used);
    spdlog::info("gps_time_offset_temp: {0}", mean);
    spdlog::info("calculate gps_time_offset_temp use num : {0}", used);
    // The offset is added to fix times: a pose at 12.30 that meets a GNSS point of 12.25
    // contributes 0.05, moving the fixes later by that much.
    if (mean <= 0.3f)
      gps_time_offset = mean;
  }
  spdlog::info("gps_time_offset: {0}", gps_time_offset);

  enu_slam_trans = P;
  gps_initialization_flag = 2;
  // The searches above have moved the cursors, so later lookups must start again from the first
  // fix and record.
  gps_index = 0;
  motor_index = 0;
  spdlog::info("rtk init succeeded. time: {0}", last_time);
}
