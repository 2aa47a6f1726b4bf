/*
 * Builds the text inputs of a legacy mapping run for a synthetic survey and picks the marks that
 * tie the run to coordinates. chooseLegacyMarks samples LiDAR origins along the trajectory and
 * returns three of them; legacyMarkText and legacyControlPointsText then write the same marks,
 * once by time and once by position, joined by their index. The task and tuning writers assemble
 * YAML by hand through small formatting helpers. Pass the same rig to the mark choice and to the
 * tuning, or the mounting written down is not the one the marks were placed with. Results come
 * back as strings; nothing here writes to disk.
 */
#include "survey_synth/LegacySurvey.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace ql::survey {
namespace {

// Prints ten significant digits, then makes sure the text reads as a float: 10 gives "10.0" and
// 2e-6 gives "2.0e-06". The search for 'n' leaves "nan" and "inf" alone, where an added ".0" would
// only make an odd word.
std::string legacyNum(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  std::string s = buf;
  // Float keys keep a decimal point before any exponent: YAML 1.1 readers
  // (PyYAML) take "2e-06" for a text.
  if (s.find_first_of(".n") == std::string::npos) {
    // Without an exponent the ".0" goes at the end; with one it goes in front of it, so 1e10,
    // printed as "1e+10", becomes "1.0e+10".
    const std::size_t e = s.find_first_of("eE");
    s.insert(e == std::string::npos ? s.size() : e, ".0");
  }
  return s;
}

// Makes a YAML flow list. The elements go through legacyNum, so whole numbers stay floats: {1, 0}
// gives "[1.0, 0.0]". An empty vector gives "[]".
std::string legacyList(const std::vector<double>& values) {
  std::string s = "[";
  for (std::size_t i = 0; i < values.size(); ++i) s += (i ? ", " : "") + legacyNum(values[i]);
  return s + "]";
}

// In a double-quoted YAML text a bare quote would end the value and a backslash would start an
// escape, so both get a backslash in front. Other characters pass unchanged.
std::string legacyQuoted(const std::string& text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

}  // namespace

// Swaps x and y and turns z over: (1, 2, 3) becomes (2, 1, -3). The determinant is +1, so this is
// a true rotation and not a mirror image, and the matrix is its own inverse.
Eigen::Matrix3d legacyLidarRotation() {
  Eigen::Matrix3d r;
  r << 0, 1, 0,  //
      1, 0, 0,   //
      0, 0, -1;
  return r;
}

// Replaces only the rotation of the standard mounting; the translation stays as
// SensorRig::standard set it. legacyTuningYaml reads both parts back from body_T_base.
SensorRig legacyRig(LidarType lidar) {
  SensorRig rig = SensorRig::standard(DeviceModel::M2, lidar);
  rig.body_T_base.linear() = legacyLidarRotation();
  return rig;
}

// Applies the same three rules as the search in chooseLegacyMarks: least side, least difference
// between sides, least height. With the limits its error message names (2 m, 2 m, 1 m), sides of
// 4, 7 and 10 m pass: they differ by 3, 3 and 6 m and the height is about 2.19 m. Keep both places
// in step.
bool legacyMarkTriangleValid(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
  const double s[3] = {(a - b).norm(), (b - c).norm(), (c - a).norm()};
  // The index (i + 1) % 3 wraps round, so the three passes compare sides 0-1, 1-2 and 2-0, which
  // is each pair once.
  for (int i = 0; i < 3; ++i) {
    if (s[i] < kLegacyMarkSideMin_m) return false;
    if (std::abs(s[i] - s[(i + 1) % 3]) < kLegacyMarkSideGap_m) return false;
  }
  // The cross product's length is twice the area; divided by the longest side it gives the
  // smallest height. Three marks almost in a line give a height near 0 and fail here even if their
  // sides differ enough.
  return (b - a).cross(c - a).norm() / std::max({s[0], s[1], s[2]}) >= kLegacyMarkHeightMin_m;
}

// Tries the sampled triangles exhaustively and returns the three marks in walking order. If no
// triangle meets the rules, or the walk is too short to sample, it returns nullopt and fills error
// when that pointer is set.
std::optional<std::vector<LegacyMark>> chooseLegacyMarks(const Trajectory& trajectory, const SensorRig& rig,
                                                         std::string* error) {
  // Standing times as the trajectory took them (it may shorten them).
  const TrajectoryOptions& to = trajectory.options();
  // Negative standing times count as 0.
  double stand_start = std::max(0.0, to.static_start_s), stand_end = std::max(0.0, to.static_end_s);
  const double duration = trajectory.endTime();
  if (stand_start + stand_end > 0.5 * duration) {
    // Standing may take at most half of the trajectory, and both ends shrink by the same factor.
    // For 30 s with 10 s of standing at each end, k is 15 / 20 = 0.75 and each end becomes 7.5 s.
    const double k = 0.5 * duration / (stand_start + stand_end);
    stand_start *= k;
    stand_end *= k;
  }
  // A second clear of the standing times: the walk has started (and key
  // frames are made) before the first mark and goes on after the last.
  const double t0 = stand_start + 1.0, t1 = duration - stand_end - 1.0;
  std::vector<LegacyMark> candidates;
  // A walk too short for the two clear seconds leaves the candidates empty; the search then finds
  // nothing and the error below is returned.
  if (t1 > t0) {
    // About one candidate per 0.25 s: a 20 s window gets 80 steps. The lower bound of 2 gives the
    // three candidates a triangle needs; the upper bound of 120 limits the triple loop to 121
    // candidates, or 287,980 triangles, so a 60 s window is sampled at 0.5 s instead.
    const int steps = std::clamp(static_cast<int>((t1 - t0) / 0.25), 2, 120);
    for (int i = 0; i <= steps; ++i) {
      LegacyMark m;
      // Both ends of the window are sampled, as i runs from 0 to steps inclusive.
      m.t_s = t0 + (t1 - t0) * i / steps;
      // Position of the LiDAR origin in the world. The rig is evaluated at the same time as the
      // trajectory, so the motor angle stored next to it belongs to the same instant.
      m.lidar_w = (trajectory.pose(m.t_s).isometry() * rig.bodyTLidar(m.t_s)).translation();
      m.motor_angle_deg = rig.motor.angleDeg(m.t_s);
      candidates.push_back(m);
    }
  }
  // The widest margin over both rules; the first such triangle on a tie.
  double best = -1.0;
  // Indices of the best triangle so far; they mean something only once best has reached 0 or more.
  std::size_t bi = 0, bj = 0, bk = 0;
  const std::size_t n = candidates.size();
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      const double ab = (candidates[i].lidar_w - candidates[j].lidar_w).norm();
      // Such a pair could only give a negative margin, so skipping it here saves the inner loop
      // without changing the result.
      if (ab < kLegacyMarkSideMin_m) continue;
      for (std::size_t k = j + 1; k < n; ++k) {
        const double bc = (candidates[j].lidar_w - candidates[k].lidar_w).norm();
        const double ca = (candidates[k].lidar_w - candidates[i].lidar_w).norm();
        // Smallest height of the triangle: twice its area over its longest
        // side.
        const double area2 =
            (candidates[j].lidar_w - candidates[i].lidar_w).cross(candidates[k].lidar_w - candidates[i].lidar_w).norm();
        // The division is by the longest side, which is at least ab and so has already passed the
        // side limit.
        const double height = area2 / std::max({ab, bc, ca});
        // The smallest of seven slacks, so one tight rule decides. With the limits of the error
        // message, sides 4, 7 and 10 m leave 2, 5 and 8 m on length, 1, 1 and 4 m on difference
        // and about 1.19 m on height: the margin is 1. A negative value means that at least one
        // rule is broken.
        const double margin =
            std::min({ab - kLegacyMarkSideMin_m, bc - kLegacyMarkSideMin_m, ca - kLegacyMarkSideMin_m,
                      std::abs(ab - bc) - kLegacyMarkSideGap_m, std::abs(bc - ca) - kLegacyMarkSideGap_m,
                      std::abs(ca - ab) - kLegacyMarkSideGap_m, height - kLegacyMarkHeightMin_m});
        // A margin of exactly 0 is allowed, matching the limits in legacyMarkTriangleValid. The
        // strict comparison with best keeps the earliest triangle on a tie.
        if (margin >= 0.0 && margin > best) {
          best = margin;
          bi = i;
          bj = j;
          bk = k;
        }
      }
    }
  // best still holds its start value of -1 if no triangle was accepted.
  if (best < 0.0) {
    if (error)
      *error =
          "the route allows no three marks whose triangle has sides of at least 2 m that differ by at least 2 m "
          "and a height of at least 1 m (walk longer)";
    return std::nullopt;
  }
  std::vector<LegacyMark> marks = {candidates[bi], candidates[bj], candidates[bk]};
  // Since i < j < k, the marks are already in time order; the numbering 1, 2, 3 follows it and
  // links the mark file to the control points.
  for (std::size_t i = 0; i < marks.size(); ++i) marks[i].index = static_cast<int>(i) + 1;
  return marks;
}

// One line per mark: index, absolute time in seconds, motor angle in degrees. A mark at 12.5 s
// with an epoch of 1000 and an angle of 90 gives "1 1012.500000 90.000000".
std::string legacyMarkText(const std::vector<LegacyMark>& marks, double epoch_s) {
  std::string out;
  for (const LegacyMark& m : marks) {
    char line[96];
    std::snprintf(line, sizeof line, "%d %.6f %.6f\n", m.index, epoch_s + m.t_s, m.motor_angle_deg);
    out += line;
  }
  return out;
}

// Shifts the marks by the origin without turning them, so the world axes must already run in the
// order of origin_enh. With the origin (100, 200, 10), mark 1 at (1, 2, 3) gives
// "M1,101.000000,202.000000,13.000000".
std::string legacyControlPointsText(const std::vector<LegacyMark>& marks, const Eigen::Vector3d& origin_enh) {
  std::string out;
  for (const LegacyMark& m : marks) {
    const Eigen::Vector3d enh = origin_enh + m.lidar_w;
    char line[128];
    std::snprintf(line, sizeof line, "M%d,%.6f,%.6f,%.6f\n", m.index, enh.x(), enh.y(), enh.z());
    out += line;
  }
  return out;
}

// Paths and names go through legacyQuoted; numbers and flags are literals. The correction table's
// path is made by plain joining of temp_dir and the file name, so temp_dir must end with a
// separator.
std::string legacyTaskYaml(const LegacyTaskFiles& f) {
  std::string y;
  auto key = [&y](const char* k, const std::string& v) { y += std::string(k) + ": " + v + "\n"; };
  key("project_name", legacyQuoted(f.project_name));
  key("project_savePath", legacyQuoted(f.save_dir));
  key("qlslam_filename", legacyQuoted(f.recording_name));
  // The recording (a link of the survey's) is decoded here, into its
  // sections and frames.
  key("project_tempPath", legacyQuoted(f.temp_dir));
  // Key frames with their clouds.
  key("slam_mode", "2");
  // The run writes the final frame count here.
  key("total_pcdNum", "0");
  // Points kept in the map: 1 m to 30 m from the LiDAR, the range the
  // generated scenes fill.
  key("reconstruction_scope_max", "30.0");
  key("reconstruction_scope_min", "1.0");
  key("qlslamfilepath", legacyQuoted(f.tuning_dir));
  // The recording's own correction table, split into the temporary folder.
  key("correctionfilepath", legacyQuoted(f.temp_dir + "correction.csv"));
  // The one switch here that the caller controls. Control points stay enabled either way, so the
  // control file must be supplied with or without GNSS.
  key("gpsEnableFlag", f.gnss ? "true" : "false");
  key("gpsSmoothEnableFlag", "false");
  key("ControlEnableFlag", "true");
  key("ControlFilePath", legacyQuoted(f.control_file));
  return y;
}

// Only the rig mounting, the gravity and the four IMU noise figures come from the arguments; the
// other values are fixed texts. Those bypass legacyNum, so a float typed here needs its own
// decimal point, as in "1.0e-04".
std::string legacyTuningYaml(const SensorRig& rig, const ImuNoise& noise, double gravity_m_s2) {
  const Eigen::Matrix3d R = rig.body_T_base.linear();
  const Eigen::Vector3d t = rig.body_T_base.translation();
  using Keys = std::vector<std::pair<const char*, std::string>>;
  std::string y;
  // Writes a blank line, the explanation and then the keys in the given order. The explanation has
  // to start each line with '#' and end with a newline, or the first key would be lost in the
  // comment.
  auto group = [&y](const char* why, const Keys& keys) {
    y += std::string("\n") + why;
    for (const auto& [k, v] : keys) y += std::string(k) + ": " + v + "\n";
  };
  const std::string identity9 = legacyList({1, 0, 0, 0, 1, 0, 0, 0, 1});
  const std::string zero3 = legacyList({0, 0, 0});

  // The rotation is listed element by element because Eigen stores matrices by column by default,
  // and copying its memory would write the transpose. The rotation of legacyRig is symmetric and
  // would hide such a mistake; another mounting would not.
  group(
      "# Rig. A 16-line head (the status file's \"XT32\" makes it 32 lines), 2000\n"
      "# firings a turn for the 0.18 degree firing step, 10 turns a second. A scan\n"
      "# is mapped in the body frame by L_B_RPY (row by row) and L_B_Trans: the\n"
      "# LiDAR mounting of the rig. The antenna sits at the LiDAR origin, and the\n"
      "# control points are LiDAR origins, so both offsets are 0. The IMU is the\n"
      "# body frame, so the preintegration's extrinsic is the identity.\n",
      {{"N_SCAN", "16"},
       {"Horizon_SCAN", "2000"},
       {"Frequency_Lidar", "10"},
       {"L_B_RPY", legacyList({R(0, 0), R(0, 1), R(0, 2), R(1, 0), R(1, 1), R(1, 2), R(2, 0), R(2, 1), R(2, 2)})},
       {"L_B_Trans", legacyList({t.x(), t.y(), t.z()})},
       {"L_P_Trans", zero3},
       {"gpsAntennaPos", zero3},
       {"extrinsicRot", identity9},
       {"extrinsicRPY", identity9},
       {"extrinsicTrans", zero3}});
  // A noise figure of 0 or less, as for a noise-free recording, is replaced by a small positive
  // default, so these four keys do not carry a zero. Gravity has no such fallback and is written
  // as given.
  group(
      "# IMU. Accelerations are recorded in m/s^2 and integrated against this\n"
      "# gravity. Noise densities and bias walks are the generator's IMU model,\n"
      "# its samples 0.005 s apart (200 Hz). The IMU odometry is used once the\n"
      "# walk is faster than 0.3 m/s (standing is 0, walking 1.2 m/s); every\n"
      "# point is taken at its own time, so the scan is de-skewed by the IMU\n"
      "# orientation.\n",
      {{"imuGravity", legacyNum(gravity_m_s2)},
       {"imuAccNoise", legacyNum(noise.accel_noise_density > 0 ? noise.accel_noise_density : 2.0e-3)},
       {"imuGyrNoise", legacyNum(noise.gyro_noise_density > 0 ? noise.gyro_noise_density : 1.7e-4)},
       {"imuAccBiasN", legacyNum(noise.accel_bias_walk > 0 ? noise.accel_bias_walk : 1.0e-4)},
       {"imuGyrBiasN", legacyNum(noise.gyro_bias_walk > 0 ? noise.gyro_bias_walk : 2.0e-6)},
       {"imu_odom", "true"},
       {"imuPreKey", "100"},
       {"imuWeight_nub", "0.1"},
       {"imuWeight_roll", "0.1"},
       {"imu_err", "0.1"},
       {"imu_tp", "0.005"},
       {"time_log_th", "0.1"},
       {"imuInterpolationFlag", "false"},
       {"imuAberrationFlag", "true"},
       {"useImuHeadingInitialization", "false"},
       {"init_roll_bias", "0.0"},
       {"init_pitch_bias", "0.0"}});
  // The 1.0 and 30.0 limits repeat the reconstruction scope of legacyTaskYaml; change them
  // together, or matching and map would cover different ranges.
  group(
      "# Ranges. The scenes are rooms and streets within 30 m; points nearer than\n"
      "# 1 m are the operator. No point lies beyond farPointsTH, so the far cloud\n"
      "# stays empty.\n",
      {{"scan_match_mindis", "1.0"},
       {"scan_match_maxdis", "30.0"},
       {"dis_indoor", "10.0"},
       {"farPointsTH", "30.0"},
       {"far_laserdis", "30.0"},
       {"min_motion_hreshold", "0.3"},
       {"max_motion_hreshold", "2.0"},
       {"d_dis", "0.1"},
       {"d_rat", "0.5"}});
  // Example for the leaf rule in the text: a mean range of 4 m gives 4 * 0.05 + 0.1 = 0.3 m. With
  // 8000 points the factor is 8000 * 0.0001 = 0.8 and the leaf 0.24 m; below 5000 points it is
  // halved to 0.15 m.
  group(
      "# Scan matching. Every 10 Hz scan is matched (fast_mapping_hz is the least\n"
      "# gap in seconds). The scan is thinned to a leaf of about 0.15 m to 0.3 m\n"
      "# in rooms (mean range m under dis_s: m * d_sa + d_sb, halved below 5000\n"
      "# points, count * downsampleMatchPointTH up to 10000) and 0.4 m in\n"
      "# streets. A point matches a plane of 5 map neighbours whose mean squared\n"
      "# distance is under 1 m^2 at any range (the t terms are flat), with every\n"
      "# neighbour within 0.1 m of the plane; it is kept while its score\n"
      "# 1 - 0.9 |e| exceeds 0.1, as in LOAM. 30 Gauss-Newton steps at most,\n"
      "# converged under 0.05 degrees and 1 mm; density cells of 10 m.\n",
      {{"Cell_Size_scan2map_x", "10"},
       {"Cell_Size_scan2map_y", "10"},
       {"Cell_Size_scan2map_z", "10"},
       {"edgeThreshold", "1.0"},
       {"surfThreshold", "0.1"},
       {"edgeFeatureMinValidNum", "10"},
       {"surfFeatureMinValidNum", "100"},
       {"odometrySurfLeafSize", "0.4"},
       {"mappingCornerLeafSize", "0.2"},
       {"mappingSurfLeafSize", "0.4"},
       {"d_mins", "1.0"},
       {"d_sa", "0.05"},
       {"d_sb", "0.1"},
       {"d_ma", "0.02"},
       {"d_mb", "0.1"},
       {"d_la", "30.0"},
       {"d_lb", "0.3"},
       {"d_lla", "60.0"},
       {"d_llb", "0.5"},
       {"d_i", "0.2"},
       {"d_is", "1.0"},
       {"dz", "0.1"},
       {"downsampleMatchPointTH", "1.0e-04"},
       {"cur_a", "0.1"},
       {"cur_b", "0.2"},
       {"cur_i", "0.1"},
       {"cur_cdis", "1.0"},
       {"res_w", "30.0"},
       {"spec_zmax", "3.0"},
       {"spec_zmin", "-3.0"},
       {"spec_2d", "2.0"},
       {"dis_s", "5.0"},
       {"dis_m", "15.0"},
       {"dis_l", "30.0"},
       {"min_s", "0.1"},
       {"match_dis", "1.0"},
       {"match_rt", "0.1"},
       {"match_tt", "0.001"},
       {"match_z", "0.1"},
       {"sdis2_as", "0.0"},
       {"sdis2_bs", "1.0"},
       {"savg_a", "0.1"},
       {"sdis_a", "0.0"},
       {"small_b", "1.0"},
       {"middle_a", "0.0"},
       {"middle_b", "1.0"},
       {"large2_a", "0.0"},
       {"large2_b", "1.0"},
       {"dis_ratio", "1.0"},
       {"far_match_th", "30.0"},
       {"avg_ratio", "0.5"},
       {"corner_r", "5"},
       {"surf_r", "5"},
       {"c_rn", "5.0"},
       {"s_rn", "0.05"},
       {"corner_d", "1.0"},
       {"surf_dis", "0.1"},
       {"dis_matchs", "0.1"},
       {"dis_matchc", "1.0"},
       {"small_si", "1.0"},
       {"small_ci", "0.1"},
       {"dis_si", "1.0"},
       {"dis_mi", "0.3"},
       {"nub", "5"},
       {"corner_num", "5"},
       {"surf_num", "5"},
       {"surf_nub", "5"},
       {"opt_num", "30"},
       {"s_r", "0.9"},
       {"fixed_num", "4"},
       {"cloudSizeRatio", "0.5"},
       {"cloudSizeRatio1", "0.3"},
       {"initTime_th", "1.0"},
       {"slow_mapping_hz", "0.1"},
       {"fast_mapping_hz", "0.05"},
       {"readCloud_add", "0"},
       {"scan_c_rat", "0.5"},
       {"scan_s_rat", "1.0"},
       {"scan_line_rat", "0.5"},
       {"scan_dis_rat", "0.2"},
       {"scan_c_search_n", "5"},
       {"scan_s_search_n", "5"},
       {"corner_size", "5"},
       {"numberOfCores", "3"}});
  // This spacing belongs with the clear second in chooseLegacyMarks: at 1.2 m/s one second covers
  // 1.2 m, more than the 1.0 m between key frames. A wider spacing needs a longer clear time
  // there.
  group(
      "# Key frames every metre or 0.2 rad (about a second of walking), so that\n"
      "# every mark during the walk lies between two of them.\n",
      {{"cloudKeyIndexThreshold", "1.0"},
       {"surroundingkeyframeAddingDistThreshold", "1.0"},
       {"surroundingkeyframeAddingAngleThreshold", "0.2"},
       {"surroundingKeyframeDensity", "2.0"},
       {"surroundingKeyframeSearchRadius", "50.0"},
       {"cloudcoreandsurfSearchRadius", "50.0"},
       {"surroundingKeyframeSearchTime", "30.0"},
       {"surroundingKeyframeSearchnum", "50"},
       {"surroundingKeyframeSize", "50"}});
  // For rooms the rule gives (25 + 20) * 2 = 90 key frames. The coarser leaves are multiples of
  // 0.2 m: times submap_mi it is 0.3 m, times submap_li 0.4 m.
  group(
      "# Local map: 50 to 100 key frames by scene size (rooms under dis_s take\n"
      "# submap_nub + 20, doubled), thinned to 0.2 m in rooms (mean range under\n"
      "# 5 m), 0.3 m to 15 m and 0.4 m beyond.\n",
      {{"submap_nub", "25"},
       {"submap_dis", "50.0"},
       {"submap_corner_d", "0.2"},
       {"submap_surf_d", "0.2"},
       {"submap_ss", "5.0"},
       {"submap_lr", "15.0"},
       {"submap_mi", "1.5"},
       {"submap_li", "2.0"}});
  // filterDensityTh is a squared distance: 0.05 m * 0.05 m = 0.0025, the 5 cm of the text.
  group(
      "# Map saving: cells of 30 m (the reconstruction scope). The scenes carry\n"
      "# no outliers, so the point filter and the key-pose thinning are off; their\n"
      "# values are the ones a filtered run would take (points 0.1 m from their\n"
      "# neighbours' centroid, neighbours within 5 cm absorbed, duplicate key\n"
      "# poses within 0.1 m and 0.1 rad, windows of cells beyond 1000 key poses).\n",
      {{"setFilterMode", "false"},
       {"map_filter_th", "0.1"},
       {"filterDensityTh", "0.0025"},
       {"setMeanK_nub", "10"},
       {"setStddevMulThresh_nub", "1.0"},
       {"avgcurature_th", "0.1"},
       {"map_filter_dis_th", "0.1"},
       {"map_filter_ratio_th", "0.5"},
       {"tra_filter_dis_th", "0.1"},
       {"tra_filter_ang_th", "0.1"},
       {"map_filter_setMeanK", "10.0"},
       {"map_filter_setStddevMulThresh", "1.0"},
       {"cell_size", "30.0"},
       {"chunkFliterPoseSizeTh", "1000"}});
  // At a mean range of 3 m the leaf is 3 * 0.02 + 0.1 = 0.16 m. The grid makes rings 30 / 20 = 1.5
  // m deep and sectors 360 / 60 = 6 degrees wide. A ratio of 3.0 stands for the third of the
  // points that must match.
  group(
      "# Loop closure: a pass a second, Scan Context over 20 rings and 60 sectors\n"
      "# within 30 m, candidates 2 m away (7 m or more in larger scenes) and 30 s\n"
      "# apart, accepted by ICP with a\n"
      "# fitness score of 0.3. The local maps are thinned to 0.02 m per metre of\n"
      "# mean range plus 0.1 m (0.16 m in the rooms); the registration fits planes\n"
      "# through 10 neighbours and needs a match for at least a third of the\n"
      "# points.\n",
      {{"loopClosureEnableFlag", "true"},
       {"loopfreq", "1.0"},
       {"loop_submap_downsample_pa", "0.02"},
       {"loop_submap_downsample_pb", "0.1"},
       {"loop_sence_small_th", "10.0"},
       {"loop_sence_middle_th", "20.0"},
       {"PC_NUM_RING", "20"},
       {"PC_NUM_SECTOR", "60"},
       {"PC_MAX_RADIUS", "30.0"},
       {"NUM_EXCLUDE_RECENT", "30"},
       {"NUM_CANDIDATES_FROM_TREE", "3"},
       {"SEARCH_RATIO", "0.1"},
       {"SC_DIST_THRES", "0.2"},
       {"minTrajectoryLength", "10"},
       {"setSearchRadius", "true"},
       {"historyKeyframeSearchRadius", "2.0"},
       {"historyKeyframeSearchTimeDiff", "30.0"},
       {"historyKeyframeSearchNum", "25"},
       {"currentKeyframeSearchNum", "5"},
       {"historyKeyframeFitnessScore", "0.3"},
       {"searchNumForComputeCent", "10"},
       {"fittingPlanePointNum", "5"},
       {"disToAngelThreshold", "0.1"},
       {"icpMatchPointsRatioTh", "3.0"},
       {"MinInitialresidualTh", "0.5"},
       {"loopCloudMatchMaxDis", "1.0"},
       {"setMaxCorrespondenceDistance", "30.0"},
       {"setMaximumIterations", "100"},
       {"setTransformationEpsilon", "1.0e-06"},
       {"setEuclideanFitnessEpsilon", "1.0e-06"},
       {"setAngelThreshold", "0.1"}});
  // Written for runs without GNSS too; gpsEnableFlag in the task file makes the choice. Starting
  // at 10 s leaves 8 s of walking, about 9.6 m at 1.2 m/s, for the alignment to work with.
  group(
      "# GNSS: RTK heights used; fixes with a variance up to 2 m^2 accepted (the\n"
      "# reader gives fixed solutions 0.0004); a factor once the key positions span\n"
      "# 1 m and the fixes lie 1 m apart. The GNSS-to-LiDAR alignment is tried\n"
      "# from 10 s into the recording (the walk starts after 2 s) over at most\n"
      "# 60 s, accepted at an ICP fitness up to 0.5.\n",
      {{"useGpsElevation", "true"},
       {"gpsCovThreshold", "2.0"},
       {"poseCovThreshold", "25.0"},
       {"AdjacentLaserPoseDis", "1.0"},
       {"AdjacentGpsPoseDis", "1.0"},
       {"gpsInitTime", "10.0"},
       {"maxGpsInitDuration", "60.0"},
       {"lineFittingThreshold", "0.1"},
       {"icpRegistrationThreshold", "0.5"},
       {"gpsOptInterpolationFlag", "false"},
       {"gpsTimeOffsetInterpolationFlag", "false"}});
  // Drops the newline that the first group put in front, so the text starts with its comment. The
  // groups above have always written something by now, so the string is not empty.
  return y.substr(1);
}

}  // namespace ql::survey
