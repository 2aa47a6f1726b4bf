#include "Fail.h"
#include "survey_synth/SurveyGenerator.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/Utf8Path.h"
#include "platform_lidar_sdk/XtModel.h"
#include "survey_synth/DeviceFiles.h"
#include "survey_synth/ImuSynth.h"
#include "survey_synth/LegacySurvey.h"
#include "survey_synth/RecordingPackager.h"
#include "survey_synth/RtkSynth.h"
#include "survey_synth/Scene.h"
#include "survey_synth/Truth.h"
#include "platform_lidar_sdk_testkit/XtPacketEncoder.h"

namespace ql::survey {
namespace fs = std::filesystem;
namespace {

std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

std::string list(std::initializer_list<double> values) {
  std::string s = "[";
  bool first = true;
  for (double v : values) {
    if (!first) s += ", ";
    s += num(v);
    first = false;
  }
  return s + "]";
}

// A YAML double-quoted scalar.
std::string quoted(const std::string& text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

std::string utf8(const fs::path& p) { return ql::common::pathToUtf8(p); }

std::string withSeparator(const fs::path& p) {
  std::string s = utf8(p);
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// Dynamic-object filter settings for the rig's LiDAR head. The depth-map
// cells are no finer than the head's angular steps (0.18 deg azimuth on the
// XT heads, the line spacing vertically), and the fixed grid of 1257 x 628
// cells then covers the whole turn and the head's vertical field. Point
// buffers hold one revolution (0.1 s) with a tenth to spare; the queue holds
// a few of them. The case-1 margins and windows are tighter than the
// filter's own defaults, so that people and carts crossing at walking speed a
// metre in front of a wall are found (measured against the generator's truth
// labels). A depth map spans the filter's own 0.2 s, two frames: a map keeps
// the points of all its frames but sees them from the pose of its first
// frame, so a longer map mixes more viewpoints. Walking past a door jamb, the
// later frame's returns past the edge then share cells with the jamb seen
// from the first frame, and the wall behind the jamb that comes into view a
// metre or two away lies between the two depths of such a cell: with 0.3 s
// maps it was taken for a moving object in hand-held surveys, and its
// surroundings left the map.
template <typename Key>
void dynObjKeys(const SensorRig& rig, const Key& key) {
  struct Head {
    int points_per_frame;
    double ver_resolution, fov_up, fov_down;
  };
  // Grid coverage of a full turn needs cells of at least 2 pi / 1257.
  constexpr double kHorResolution = 0.005;
  Head head{16 * 2000, 2.0 * M_PI / 180.0, 16.0, -16.0};  // XT16: 16 lines 2 deg apart, +-15 deg
  if (rig.device == DeviceModel::K7)
    head = {200000 / 10, 0.02, 53.0, -8.0};  // Mid-360: -7 deg to 52 deg
  else if (rig.lidar == LidarType::XT32)
    head = {32 * 2000, 1.0 * M_PI / 180.0, 16.0, -17.0};  // 15 deg to -16 deg, 1 deg apart
  else if (rig.lidar == LidarType::XT32_300)
    head = {32 * 2000, 1.3 * M_PI / 180.0, 20.5, -21.8};  // 19.5 deg to -20.8 deg, 1.3 deg apart
  const int per_frame = head.points_per_frame + head.points_per_frame / 10;
  key("points_num_perframe", std::to_string(per_frame));
  key("buffer_size", std::to_string(3 * per_frame));
  key("hor_resolution_max", num(kHorResolution));
  key("ver_resolution_max", num(head.ver_resolution));
  key("fov_up", num(head.fov_up));
  key("fov_down", num(head.fov_down));
  key("fov_cut", num(head.fov_down));
  key("fov_left", "180.0");
  key("fov_right", "-180.0");
  // No vehicle body around the sensor: no body boxes, a small self box.
  for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
           {"dataset", "2"}, {"self_x_f", "0.3"}, {"self_x_b", "-0.3"}, {"self_y_l", "0.3"}, {"self_y_r", "-0.3"}, {"blind_dis", "0.5"}, {"frame_dur", "0.1"}, {"buffer_delay", "0.1"}, {"depth_map_dur", "0.2"}, {"max_depth_map_num", "5"}, {"max_pixel_points", "50"}, {"checkneighbor_range", "1"}, {"stop_object_detect", "false"}, {"enter_min_thr1", "0.3"}, {"enter_max_thr1", "0.3"}, {"map_cons_depth_thr1", "0.3"}, {"map_cons_hor_thr1", "0.02"}, {"map_cons_ver_thr1", "0.02"}, {"map_cons_hor_dis1", "0.05"}, {"map_cons_ver_dis1", "0.05"}, {"enlarge_z_thr1", "0.05"}, {"enlarge_angle", "2.0"}, {"enlarge_depth", "3.0"}, {"occluded_map_thr1", "2"}, {"case1_interp_en", "false"}, {"k_depth_min_thr1", "0.0"}, {"d_depth_min_thr1", "50.0"}, {"k_depth_max_thr1", "0.0"}, {"d_depth_max_thr1", "50.0"}, {"v_min_thr2", "0.5"}, {"acc_thr2", "1.0"}, {"map_cons_depth_thr2", "0.15"}, {"map_cons_hor_thr2", "0.02"}, {"map_cons_ver_thr2", "0.02"}, {"occ_depth_thr2", "0.15"}, {"occ_hor_thr2", "0.02"}, {"occ_ver_thr2", "0.02"}, {"depth_cons_depth_thr2", "0.15"}, {"depth_cons_depth_max_thr2", "0.15"}, {"depth_cons_hor_thr2", "0.02"}, {"depth_cons_ver_thr2", "0.02"}, {"k_depth2", "0.005"}, {"occluded_times_thr2", "3"}, {"case2_interp_en", "false"}, {"k_depth_max_thr2", "0.0"}, {"d_depth_max_thr2", "50.0"}, {"v_min_thr3", "0.5"}, {"acc_thr3", "1.0"}, {"map_cons_depth_thr3", "0.15"}, {"map_cons_hor_thr3", "0.02"}, {"map_cons_ver_thr3", "0.02"}, {"occ_depth_thr3", "0.15"}, {"occ_hor_thr3", "0.02"}, {"occ_ver_thr3", "0.02"}, {"depth_cons_depth_thr3", "0.15"}, {"depth_cons_depth_max_thr3", "0.15"}, {"depth_cons_hor_thr3", "0.02"}, {"depth_cons_ver_thr3", "0.02"}, {"k_depth3", "0.005"}, {"occluding_times_thr3", "3"}, {"case3_interp_en", "false"}, {"k_depth_max_thr3", "0.0"}, {"d_depth_max_thr3", "50.0"}, {"interp_hor_thr", "0.02"}, {"interp_ver_thr", "0.02"}, {"interp_thr1", "1.0"}, {"interp_start_depth1", "30.0"}, {"interp_kp1", "0.1"}, {"interp_kd1", "1.0"}, {"interp_thr2", "1.0"}, {"interp_thr3", "1.0"}})
    key(k, v);
}

// The legacy run's project folder: the recording linked into its temporary
// folder (where the run decodes it; a copy where the file system cannot
// link), the control points of the marks, the task and the tuning file.
bool writeLegacyProject(const SurveyOptions& o, const SensorRig& rig, const ImuOptions& io,
                        const std::vector<LegacyMark>& marks, const fs::path& recording, const fs::path& legacy,
                        std::string* error) {
  const fs::path temp = legacy / "temp";
  const fs::path linked = temp / recording.filename();
  std::error_code ec;
  fs::remove(linked, ec);
  fs::create_hard_link(recording, linked, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(recording, linked, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(error, "cannot link or copy " + utf8(recording) + " to " + utf8(linked) + ": " + ec.message());
  }
  const fs::path control = legacy / "control_points.txt";
  if (!writeFileAtomically(utf8(control), legacyControlPointsText(marks, RtkOptions().origin_enh), error)) return false;
  LegacyTaskFiles f;
  f.project_name = o.name;
  f.recording_name = o.name;
  f.save_dir = withSeparator(legacy / "result");
  f.temp_dir = withSeparator(temp);
  f.tuning_dir = withSeparator(legacy);
  f.control_file = utf8(control);
  f.gnss = o.rtk;
  if (!writeFileAtomically(utf8(legacy / "mapconfig.yaml"), legacyTaskYaml(f), error)) return false;
  return writeFileAtomically(utf8(legacy / "qlslam.yaml"), legacyTuningYaml(rig, io.noise, io.gravity_m_s2), error);
}

}  // namespace

std::string profileYaml(const SensorRig& rig, bool gnss_enabled, bool moving_objects) {
  const bool k7 = rig.device == DeviceModel::K7;
  int lines = 16;
  if (rig.lidar == LidarType::XT32 || rig.lidar == LidarType::XT32_300) lines = 32;
  if (k7) lines = 4;
  const Eigen::Matrix3d R = rig.body_T_base.linear();
  const Eigen::Vector3d t = rig.body_T_base.translation();
  std::string y;
  auto section = [&y](const char* name) { y += std::string(name) + ":\n"; };
  auto key = [&y](const char* k, const std::string& v) { y += std::string("  ") + k + ": " + v + "\n"; };

  section("common");
  key("vehicleMode", "false");
  key("con_frame", "false");
  key("con_frame_num", "1");
  key("cut_frame", "false");
  key("cut_frame_time_interval", "0.1");
  key("time_lag_imu_to_lidar", "0.0");
  key("Init_Map_Motor", rig.lidar_on_motor ? "true" : "false");
  key("Tunnel_mode", "false");
  section("preprocess");
  key("lidar_type", k7 ? "1" : "2");
  key("scan_line", std::to_string(lines));
  key("scan_rate", "10");
  key("timestamp_unit", "0");
  key("blind", "0.5");
  key("filter_size_surf", "0.3");
  key("filter_size_map", "0.3");
  key("use_imu_as_input", "false");
  key("prop_at_freq_of_imu", "true");
  key("check_satu", "true");
  key("init_map_size", "10");
  key("point_filter_num", "2");
  key("space_down_sample", "true");
  key("cube_side_length", "1000");
  key("runtime_pos_log_enable", "false");
  key("minusImuDelayTime", "false");
  section("mapping");
  key("m2_map_save_min_dis", "0.5");
  key("m2_map_save_max_dis", "30.0");
  // The jump test of M2 and M4 runs drops a scan whose pose moved more than
  // 1 m at more than 20 m/s since the last frame; without the keys both
  // limits are 0 and every moving scan would be dropped.
  key("v_frame_thr", "20.0");
  key("dis_frame_thr", "1.0");
  key("imu_en", "true");
  key("start_in_aggressive_motion", "false");
  key("extrinsic_est_en", "false");
  // The device IMU's sample period, for which the noise values below are
  // stated; with imu_en off, a run also steps the output filter's covariance
  // at most once per this interval, as the samples would.
  constexpr double kImuPeriod_s = 0.005;
  key("imu_time_inte", num(kImuPeriod_s));
  key("satu_acc", "3.0");
  key("satu_gyro", "35");
  // Accelerations are recorded in units of g.
  key("acc_norm", "1.0");
  key("lidar_meas_cov", "0.01");
  // Velocity noise of the output filter beyond what the IMU's acceleration
  // explains. The generated IMU samples at 50 to 1000 Hz (200 Hz unless set
  // otherwise) with an accelerometer noise density of 2e-3 m/s^2/sqrt(Hz), so
  // the velocity can follow the samples closely at any of these rates.
  // Without the key the run takes 20, under which the velocity may wander by
  // about 0.3 m/s within a second. On an M4, whose vertical scan plane stands
  // across a corridor for about a second of every half turn and then sees
  // nothing along it, a few matches at the start of such a stretch then
  // moved the velocity by 0.3 to 0.9 m/s, and the pose ran up to 0.5 m along
  // the walk before the sweep caught it again.
  key("vel_cov", "0.1");
  key("acc_cov_output", "500");
  key("gyr_cov_output", "1000");
  key("b_acc_cov", "0.0001");
  key("b_gyr_cov", "0.0001");
  // The output filter's IMU measurement noise: the variance of one sample of
  // the generated IMU (its white noise density squared over the sample
  // period), the same for every recording, with or without the noise.
  // Stated as 0.1 for both, the filter took one accelerometer sample for 11
  // times and one gyro sample for 130 times its real spread, so the velocity
  // and attitude leaned on the LiDAR alone where its view is poor: z in the
  // rooms, whose floor and ceiling a level 16-line head sees only at a
  // grazing 15 degrees, and the M4 where its scan plane runs along a
  // corridor. A noise-free recording then did no better than a noisy one.
  const ImuNoise device_imu = defaultImuNoise();
  key("imu_meas_acc_cov", num(device_imu.accel_noise_density * device_imu.accel_noise_density / kImuPeriod_s));
  key("imu_meas_omg_cov", num(device_imu.gyro_noise_density * device_imu.gyro_noise_density / kImuPeriod_s));
  key("gyr_cov_input", "0.01");
  key("acc_cov_input", "0.1");
  key("plane_thr", "0.1");
  key("match_s", "81");
  key("fov_degree", "360");
  key("det_range", "100.0");
  key("gravity_align", "true");
  key("gravity", "[0.0, 0.0, -9.810]");
  key("gravity_init", "[0.0, 0.0, -9.810]");
  key("extrinsic_T", list({t.x(), t.y(), t.z()}));
  key("extrinsic_R", list({R(0, 0), R(0, 1), R(0, 2), R(1, 0), R(1, 1), R(1, 2), R(2, 0), R(2, 1), R(2, 2)}));
  if (rig.lidar_on_motor) {
    const Eigen::Vector3d d = rig.mount_offset_m, a = rig.mount_angles_deg;
    key("dis_lidar_motor", list({d.x(), d.y(), d.z()}));
    key("dangle_lidar_motor", list({a.x(), a.y(), a.z()}));
  }
  key("extrinsic_T_PEDESTAL", "[0.0, 0.0, 0.0]");
  section("cloud_filter");
  key("setFilterFlag", "false");
  // Range of the points map saving keeps: as the host writes its
  // reconstruction scope (the mapping keys), and the same for M2 and M4 runs,
  // which take the narrower of the two.
  key("slam_min_dis", "0.5");
  key("slam_max_dis", "30.0");
  section("loop_closure");
  // Loops a generated walk can close: the head-and-tail search needs
  // 2 near_key_frame_num + 1 key frames (a 30 s walk has about 22), the
  // searches during the run look skip_near_num key frames back, and the
  // distance search runs beside the descriptor search.
  key("loop_closure_at_head_and_tail", "true");
  key("loop_closure_by_euclidean_distance", "true");
  for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
           {"dense_key_cloud", "true"}, {"key_frame_dist_threshold", "1.0"}, {"key_frame_angle_threshold", "0.2"}, {"loop_closure_frequency", "1.0"}, {"loop_closure_fitness_score", "0.3"}, {"near_key_frame_num", "5"}, {"local_cloud_size", "50"}, {"near_distance", "15.0"}, {"loop_closure_duration", "10.0"}, {"gps_reconstruct_ikdtree_duration", "60.0"}, {"reconstruct_ikdtree_duration", "100.0"}, {"filter_size_ikdtree", "0.2"}, {"ds_size", "0.25"}, {"maximum_corner_num", "100"}, {"plane_merge_normal_thre", "0.2"}, {"plane_merge_dis_thre", "0.02"}, {"plane_detection_thre", "0.02"}, {"voxel_size", "2"}, {"voxel_init_num", "12"}, {"proj_image_resolution", "0.4"}, {"proj_dis_min", "0.3"}, {"proj_dis_max", "6.0"}, {"corner_thre", "12.0"}, {"descriptor_near_num", "15"}, {"descriptor_min_len", "2.0"}, {"descriptor_max_len", "30.0"}, {"non_max_suppression_radius", "2.5"}, {"std_side_resolution", "0.3"}, {"skip_near_num", "8"}, {"candidate_num", "60"}, {"sub_frame_num", "12"}, {"rough_dis_threshold", "0.04"}, {"vertex_diff_threshold", "0.8"}, {"icp_threshold", "0.35"}, {"normal_threshold", "0.2"}, {"dis_threshold", "0.4"}})
    key(k, v);
  section("gnss");
  key("gpsEnableFlag", gnss_enabled ? "true" : "false");
  for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
           {"useGpsRelativePosition", "false"}, {"gpsNoise", "[0.02, 0.02, 0.05]"}, {"useGpsElevation", "true"}, {"gpsCovThreshold", "2.0"}, {"AdjacentLaserPoseDis", "1.0"}, {"AdjacentGpsPoseDis", "1.5"}, {"maxGpsInitDuration", "60"}, {"maxGpsInitDistance", "30"}, {"straightLineThreshold", "0.5"},
           // The antenna sits at the LiDAR origin, so no lever arm remains.
           {"gpsAntennaPos", "[0.0, 0.0, 0.0]"},
           {"icpRegistrationThreshold", "0.3"},
           {"gpsOptInterpolationFlag", "true"},
           {"gpsTimeOffsetFlag", "false"},
           {"gpsTimeOffsetInterpolationFlag", "false"},
           {"gps_data_error_process_flag", "true"},
           {"gps_front_removal_flag", "true"},
           {"gps_loop_process_flag", "false"},
           {"gps_loop_relative_position_flag", "false"},
           {"gps_loop_relative_position_distance", "20.0"},
           {"change_loop_thresholds_around_gps", "false"}})
    key(k, v);
  section("Control_points");
  key("ControlEnableFlag", "false");
  section("dynamic_params");
  const double dur[5] = {10, 20, 40, 60, 100};
  for (int b = 0; b < 5; ++b) {
    const std::string p = "dur" + std::to_string(b);
    y += "  " + p + ": " + num(dur[b]) + "\n";
    y += "  " + p + "_dynamic_num_match_points: 5\n";
    y += "  " + p + "_dynamic_serch_dis: " + num(1.0 + 0.5 * b) + "\n";
    y += "  " + p + "_dynamic_max_match_point_dis: " + num(0.5 + 0.1 * b) + "\n";
    y += "  " + p + "_dynamic_plane_thr: 0.1\n";
  }
  section("match_limit_param");
  key("th_matched_points_far_and_near_dis", "3.0");
  key("th_matched_point_and_near_dis", "0.5");
  section("dyn_obj");
  key("dyn_enble", moving_objects ? "true" : "false");
  dynObjKeys(rig, key);
  section("ripples_up_sample");
  for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
           {"flag_do_ripples_up_sample", "false"}, {"th_up_sample_min_range_base", "1.0"}, {"th_up_sample_min_range_rand", "2"}, {"th_up_sample_max_range_base", "30.0"}, {"th_up_sample_max_range_rand", "5"}, {"up_sample_ratio_base", "0.5"}, {"up_sample_ratio_rand", "3"}, {"th_up_sample_intensity_diff_base", "10.0"}, {"th_up_sample_intensity_diff_rand", "4"}, {"th_up_sample_intensity_min", "5.0"}, {"th_up_sample_intensity_max", "200.0"}, {"step_up_sample", "0.05"}})
    key(k, v);
  return y;
}

std::string taskYaml(DeviceModel device, const std::string& project_name, const std::string& profile_path,
                     const std::string& recording_path, const std::string& save_dir, const std::string& temp_dir) {
  std::string y;
  y += "QLXOrvikK7ProfilePath: " + quoted(profile_path) + "\n";
  y += "product_type: " + std::to_string(productTypeCode(device)) + "\n";
  y += "project_name: " + quoted(project_name) + "\n";
  y += "project_savePath: " + quoted(save_dir) + "\n";
  y += "project_tempPath: " + quoted(temp_dir) + "\n";
  y += "QLXOrvikK7QlSlamPath: " + quoted(recording_path) + "\n";
  return y;
}

bool generateSurvey(const SurveyOptions& o, SurveyResult* result, std::string* error, const EmittedPointSink& sink) {
  try {
    if (o.output_dir.empty()) return fail(error, "no output folder");
    if (o.name.empty() || o.name.find_first_of("/\\") != std::string::npos)
      return fail(error, "the survey name must be a plain file name");
    if (!(o.duration_s > 0.0)) return fail(error, "the duration must be positive");
    if (!(o.imu_rate_hz > 0.0) || !(o.motor_rate_hz > 0.0)) return fail(error, "rates must be positive");
    if (!(o.speed_factor > 0.0)) return fail(error, "the speed factor must be positive");
    if (!std::isfinite(o.motor_start_deg)) return fail(error, "the motor start angle must be a number");
    if (!(o.rtk_rate_hz >= 0.0 && o.rtk_rate_hz <= 100.0)) return fail(error, "the RTK rate must be 0 to 100 Hz");
    if (o.legacy && (o.device != DeviceModel::M2 || (o.lidar != LidarType::XT16 && o.lidar != LidarType::XT32)))
      return fail(error, "a legacy survey needs the M2 with an XT16 or XT32 head");

    const fs::path out = fs::absolute(ql::common::pathFromUtf8(o.output_dir));
    const fs::path sections = out / "sections";
    const fs::path truth = out / "truth";
    const fs::path work = out / "work";
    // The legacy run's project folder; a legacy survey has no standard job.
    const fs::path legacy = out / "legacy";
    const fs::path job = o.legacy ? legacy : work;
    std::error_code ec;
    for (const auto& d : {out, sections, truth, job / "temp", job / "result"}) {
      fs::create_directories(d, ec);
      if (ec) return fail(error, "cannot create " + utf8(d) + ": " + ec.message());
    }

    SceneOptions so;
    so.preset = o.preset;
    so.seed = o.seed;
    so.moving_objects = o.moving_objects;
    so.duration_s = o.duration_s;
    std::string why;
    std::optional<Scene> scene = Scene::create(so, &why);
    if (!scene) return fail(error, why);
    TrajectoryOptions to;
    to.mode = o.mode;
    to.duration_s = o.duration_s;
    to.seed = o.seed;
    to.static_start_s = o.static_start_s;
    to.static_end_s = o.static_end_s;
    to.speed_m_s = o.speed_factor * defaultCruiseSpeed(o.mode);
    to.pitch_deg = o.pitch_deg;
    std::optional<Trajectory> trajectory = Trajectory::create(*scene, to, &why);
    if (!trajectory) return fail(error, why);

    SensorRig rig = o.legacy ? legacyRig(o.lidar) : SensorRig::standard(o.device, o.lidar);
    // Before anything reads the rig, so that the motor records and the LiDAR
    // pose on the M4's motor follow the one start angle.
    rig.motor = MotorAngle(rig.motor.rateDegPerSec(), o.motor_start_deg);
    SurveyResult r;
    std::vector<LegacyMark> legacy_marks;
    if (o.legacy) {
      std::optional<std::vector<LegacyMark>> marks = chooseLegacyMarks(*trajectory, rig, &why);
      if (!marks) return fail(error, why);
      legacy_marks = std::move(*marks);
    }

    ImuOptions io;
    io.rate_hz = o.imu_rate_hz;
    io.seed = o.seed;
    if (o.imu_noise) io.noise = defaultImuNoise();
    const ImuSynth imu(*trajectory, io);
    const std::vector<ImuSample> imu_samples = imu.generate();
    r.imu_samples = imu_samples.size();

    LidarSynthOptions lo;
    lo.epoch_s = o.epoch_s;
    lo.duration_s = o.duration_s;
    lo.range_noise_m = o.range_noise_m;
    lo.seed = o.seed;
    lo.threads = o.threads;
    lo.gravity_m_s2 = io.gravity_m_s2;
    const double epoch = static_cast<double>(o.epoch_s);

    const fs::path pcap = sections / "post_data.lidar.pcap";
    if (rig.device == DeviceModel::K7) {
      lo.imu_samples = imu_samples;
      if (!synthesizeLivoxCapture(utf8(pcap), *scene, *trajectory, rig, lo, sink, &r.lidar, error)) return false;
    } else {
      if (!synthesizeXtCapture(utf8(pcap), *scene, *trajectory, rig, lo, sink, &r.lidar, error)) return false;
    }

    std::vector<std::pair<std::string, std::string>> files;  // section name, contents
    // The legacy run integrates the accelerations as they stand against its
    // gravity parameter, so a legacy survey writes them in m/s^2.
    if (rig.device != DeviceModel::K7)
      files.emplace_back("post_data.imudata.txt", imuDataText(imu_samples, epoch, o.legacy ? 1.0 : io.gravity_m_s2));
    if (rig.has_motor) {
      std::vector<MotorSample> motor;
      const auto n = static_cast<std::size_t>(std::floor(o.duration_s * o.motor_rate_hz)) + 1;
      for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / o.motor_rate_hz;
        motor.push_back({t, rig.motor.angleDeg(t)});
      }
      r.motor_samples = motor.size();
      files.emplace_back("loop_markinfo.txt", motorText(motor, epoch));
    }
    if (o.rtk) {
      RtkOptions ro;
      ro.rate_hz = o.rtk_rate_hz > 0.0 ? o.rtk_rate_hz : (o.legacy ? 10.0 : 1.0);
      ro.seed = o.seed;
      ro.outages = o.rtk_outages;
      // The antenna sits at the LiDAR (motor base) origin.
      ro.antenna_b = rig.body_T_base.translation();
      const std::vector<RtkFix> fixes = synthesizeRtk(*trajectory, ro);
      r.rtk_fixes = fixes.size();
      files.emplace_back("post_data.rtk.txt", rtkText(fixes, epoch));
    }
    if (o.legacy) {
      files.emplace_back("markinfo.txt", legacyMarkText(legacy_marks, epoch));
    } else {
      std::vector<MarkEvent> marks;
      for (int i = 1; i <= 3; ++i) marks.push_back({"M" + std::to_string(i), o.duration_s * i / 4.0});
      files.emplace_back("markinfo.txt", markText(marks, epoch));
    }
    files.emplace_back("slam_status_log.yaml", statusYaml(lidarTypeName(rig.lidar), rig.has_motor ? 1 : 2, 1));
    if (rig.device != DeviceModel::K7) {
      ql::lidar::XtModelId id = ql::lidar::XtModelId::XT16;
      if (rig.lidar == LidarType::XT32) id = ql::lidar::XtModelId::XT32;
      if (rig.lidar == LidarType::XT32_300) id = ql::lidar::XtModelId::XT32_300;
      files.emplace_back("correction.csv", ql::lidar::testkit::XtChannelAngles::of(ql::lidar::XtModel::get(id), std::nullopt).correctionCsv());
    }
    if (rig.device == DeviceModel::M4) files.emplace_back("calib_params.yaml", calibParamsYaml(rig.motorTLidar().matrix(), rig.body_T_base));
    if (rig.device == DeviceModel::K7) files.emplace_back("imu_calibration.txt", imuCalibrationText(rig.body_T_base.linear()));
    for (const auto& [name, bytes] : files)
      if (!writeFileAtomically(utf8(sections / name), bytes, error)) return false;
    auto sec = [&](const std::string& name) {
      for (const auto& f : files)
        if (f.first == name) return utf8(sections / name);
      return name == "post_data.lidar.pcap" ? utf8(pcap) : std::string();
    };

    fs::path recording;
    switch (rig.device) {
      case DeviceModel::M2: {
        recording = out / (o.name + ".qlslam");
        QlslamSections s;
        s.lidar_pcap = sec("post_data.lidar.pcap");
        s.imu_text = sec("post_data.imudata.txt");
        s.gnss_text = sec("post_data.rtk.txt");
        s.correction_csv = sec("correction.csv");
        s.markinfo = sec("markinfo.txt");
        s.loop_markinfo = sec("loop_markinfo.txt");
        s.status_yaml = sec("slam_status_log.yaml");
        if (!writeQlslam(utf8(recording), s, error)) return false;
        break;
      }
      case DeviceModel::M4: {
        recording = out / (o.name + ".qlxslam");
        NamedParts parts;
        const std::pair<const char*, const char*> kinds[] = {
            {"hesai_lidar_data", "post_data.lidar.pcap"}, {"imu_raw", "post_data.imudata.txt"}, {"motor_raw_data", "loop_markinfo.txt"}, {"rtk", "post_data.rtk.txt"}, {"mark_points", "markinfo.txt"}, {"hesai_correction", "correction.csv"}, {"slam_status_log", "slam_status_log.yaml"}, {"calib_params", "calib_params.yaml"}};
        for (const auto& [kind, name] : kinds)
          if (!sec(name).empty()) parts.emplace_back(kind, sec(name));
        if (!writeDeviceDataFile(utf8(recording), "M4", "SYN-M4-" + std::to_string(o.seed), parts, error)) return false;
        break;
      }
      case DeviceModel::K7: {
        recording = out / (o.name + ".qlxslam");
        NamedParts parts;
        for (const char* name : {"post_data.lidar.pcap", "imu_calibration.txt", "slam_status_log.yaml",
                                 "post_data.rtk.txt", "markinfo.txt"})
          if (!sec(name).empty()) parts.emplace_back(name, sec(name));
        if (!writeQlxslam(utf8(recording), parts, error)) return false;
        break;
      }
    }
    r.recording_path = utf8(recording);

    if (o.legacy) {
      if (!writeLegacyProject(o, rig, io, legacy_marks, recording, legacy, error)) return false;
      r.legacy_dir = withSeparator(legacy);
      r.task_path = utf8(legacy / "mapconfig.yaml");
      r.profile_path = utf8(legacy / "qlslam.yaml");
    } else {
      const fs::path profile = out / (o.name + ".profile.yaml");
      const fs::path task = out / (o.name + ".task.yaml");
      if (!writeFileAtomically(utf8(profile), profileYaml(rig, o.rtk, o.moving_objects), error)) return false;
      if (!writeFileAtomically(utf8(task), taskYaml(rig.device, o.name, utf8(profile), utf8(recording), withSeparator(work / "result"), withSeparator(work / "temp")),
                               error))
        return false;
      r.profile_path = utf8(profile);
      r.task_path = utf8(task);
    }

    const fs::path truth_traj = truth / "trajectory.txt";
    const std::vector<Pose> body_truth = trajectory->sample(o.truth_rate_hz);
    if (!writeTrajectoryText(truth_traj, body_truth, epoch, error)) return false;
    r.truth_trajectory_path = utf8(truth_traj);
    // The same truth in the frame of the poses a SLAM run writes (body pose x
    // the LiDAR base extrinsic), so run results compare without a conversion.
    const fs::path lidar_truth_traj = truth / "lidar_trajectory.txt";
    if (!writeTrajectoryText(lidar_truth_traj, lidarFramePoses(body_truth, rig), epoch, error)) return false;
    r.truth_lidar_trajectory_path = utf8(lidar_truth_traj);
    if (o.truth_spacing_m > 0.0) {
      const std::vector<SurfacePoint> surface = scene->sampleSurfaces(o.truth_spacing_m, o.seed);
      const fs::path cloud = truth / "scene.pcd";
      if (!writeScenePcd(cloud, surface, error)) return false;
      r.truth_cloud_path = utf8(cloud);
      r.truth_points = surface.size();
    }

    if (o.keep_sections) {
      r.sections_dir = utf8(sections);
    } else {
      fs::remove_all(sections, ec);
    }
    if (result) *result = r;
    return true;
  } catch (const std::exception& e) {
    return fail(error, std::string("survey generation failed: ") + e.what());
  }
}

}  // namespace ql::survey
