/*
 * Fills the ParamServer members from the job's YAML profile and can afterwards replace the motor
 * transform and the IMU extrinsic with calibrated values. Four small templates do the key reads
 * and signal a bad required value by throwing. load_yaml_params catches that and returns false, so
 * load_back_end_sections, which it calls for the later sections, has no handler of its own.
 * load_calib_params belongs after a profile load, since the profile writes extrinsic_T and
 * extrinsic_R again. Its effects are all or nothing, whereas a failed profile load leaves the
 * members read so far with their new values.
 */
#include "wembo_refine/ParamServer.h"

#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "common/Utf8Path.h"
#include "util/file_utils.h"
#include "wembo_refine/Preprocess.h"

namespace {

// Raised for a list shorter than its readers need; handled like a conversion
// error of the profile.
class ShortListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Key access with the three rules of the profile. Sections are taken by const
// access, so a missing section is an invalid node: required keys then fail,
// defaulted keys give their default, and a scalar section raises yaml-cpp's
// subscript error on the first key read from it.
template <typename T>
T required(const YAML::Node& section, const char* key) {
  // Throws when the section or the key is missing or the text does not convert to T. This one
  // failure ends the whole profile load, so a new required key makes profiles without it unusable.
  return section[key].as<T>();
}

// Gives the key's value, or fallback when the section or key is missing. A value that is present
// but does not convert gives the fallback too, with no message: K written as "abc" is read as 10.
template <typename T>
T with_default(const YAML::Node& section, const char* key, const T& fallback) {
  // Subscripting an invalid node throws in yaml-cpp, so a missing section must be caught before
  // the key is looked up.
  if (!section.IsDefined())
    return fallback;
  // The fallback form of as() does not throw on a missing key or a failed conversion, unlike the
  // plain form in required().
  return section[key].as<T>(fallback);
}

// Reads the key into field only when the key exists; then it must convert.
template <typename T>
bool if_present(const YAML::Node& section, const char* key, T& field) {
  // False tells the caller that field still holds what it held before the call, be it the member's
  // initial value or one from an earlier load.
  if (!section.IsDefined())
    return false;
  const YAML::Node node = section[key];
  if (!node.IsDefined())
    return false;
  // The form without a fallback is deliberate here: a key that is written but does not convert
  // throws and fails the load, where with_default would pass over it.
  field = node.as<T>();
  return true;
}

// Reads a list and throws unless it holds at least min_size values. Later fixed indexes such as
// gpsNoise[2] rely on this check. Extra values are accepted and kept, so size() may be larger than
// min_size.
template <typename T>
std::vector<T> required_list(const YAML::Node& section, const char* key, std::size_t min_size) {
  std::vector<T> values = section[key].as<std::vector<T>>();
  if (values.size() < min_size) {
    // The text names the key and both sizes, because the handler in load_yaml_params logs only the
    // path and this message.
    throw ShortListError("key " + std::string(key) + " holds " + std::to_string(values.size()) +
                         " values, needs " + std::to_string(min_size));
  }
  return values;
}

}  // namespace

// Maps the profile's neighbour number to the code stored in ivox_options.nearby_type: 0 gives 0, 6
// gives 1, 26 gives 3. Every other number gives 2, so 18 does, and so does a mistyped 7; no input
// is rejected.
int ivox_nearby_type_from_key(int key) {
  switch (key) {
    case 0:
      return 0;
    case 6:
      return 1;
    case 26:
      return 3;
    default:
      return 2;
  }
}

ParamServer::ParamServer() = default;
// Copying is memberwise, so a copy shares the Preprocess object behind the shared pointer. Changes
// made through one ParamServer's preprocess show in the other until either of them loads a
// profile, which gives it a new object.
ParamServer::ParamServer(const ParamServer& other) = default;
ParamServer& ParamServer::operator=(const ParamServer& other) = default;
ParamServer::~ParamServer() = default;

// Returns true only when every required key of all sections was read. Keys are read in a fixed
// order straight into the members, with no temporary copy, so after false the members are a mix of
// new and earlier values and should not be used for a run.
bool ParamServer::load_yaml_params(const std::string& path) {
  try {
    // A new object for each load, made before the file is even opened: holders of the earlier
    // pointer keep the earlier settings, and a load that fails early still leaves a fresh
    // Preprocess here. Take the pointer from this class after the load, as profile_setup does.
    preprocess = std::make_shared<Preprocess>();

    std::wstring wide;
    try {
      wide = utf8_to_wstring(path);
    } catch (const std::range_error&) {
      return false;  // a path that is not UTF-8 names no file that opens
    }
    // Opened by the wide path so that non-ASCII folder names work on Windows, and in binary mode
    // so the parser gets the bytes unchanged.
    std::ifstream file(ql::common::pathFromWide(wide), std::ios::in | std::ios::binary);
    if (!file.good())
      return false;
    // Up to this return only preprocess has changed; the other members are still as they were
    // before the call.
    if (!yaml_file_parses(wide))
      return false;
    // The const matters: subscripting a non-const node with an unknown key can add to the tree,
    // while a const node answers with an invalid one.
    const YAML::Node root = YAML::Load(file);
    file.close();

    // common, with the preprocess keys read between its keys
    const YAML::Node common = root["common"];
    const YAML::Node pre = root["preprocess"];
    const YAML::Node mapping = root["mapping"];
    vehicleMode = with_default<bool>(common, "vehicleMode", false);
    // The first required key. An empty file parses to a null node and gets as far as this line,
    // where the missing common section throws and the load returns false.
    con_frame = required<bool>(common, "con_frame");
    con_frame_num = required<int>(common, "con_frame_num");
    cut_frame = required<bool>(common, "cut_frame");
    cut_frame_time_interval = required<double>(common, "cut_frame_time_interval");
    time_lag_imu_to_lidar = required<double>(common, "time_lag_imu_to_lidar");
    lidar32_optimize = with_default<bool>(common, "lidar32_optimize", false);
    Init_Map_Motor = with_default<bool>(common, "Init_Map_Motor", false);
    lidar_type = required<int>(pre, "lidar_type");
    M2_indoor_type = with_default<bool>(common, "M2_indoor_type", false);
    RMS_mode = with_default<bool>(common, "RMS_mode", false);
    Tunnel_mode = with_default<bool>(common, "Tunnel_mode", false);
    // The lidar type is held twice, here and in ParamServer::lidar_type. Code that changes one
    // after the load has to change the other as well.
    preprocess->lidar_type = lidar_type;

    preprocess->scan_line = required<int>(pre, "scan_line");
    preprocess->scan_rate = required<int>(pre, "scan_rate");
    preprocess->timestamp_unit = required<int>(pre, "timestamp_unit");
    preprocess->blind = required<double>(pre, "blind");
    filter_size_surf = required<double>(pre, "filter_size_surf");
    filter_size_map = required<double>(pre, "filter_size_map");
    use_imu_as_input = required<bool>(pre, "use_imu_as_input");
    prop_at_freq_of_imu = required<bool>(pre, "prop_at_freq_of_imu");
    filter_params.check_satu = required<bool>(pre, "check_satu");
    init_map_size = required<int>(pre, "init_map_size");
    preprocess->point_filter_num = required<int>(pre, "point_filter_num");
    // The file holds a boolean but the member takes a number, hence the explicit 1 or 0.
    space_down_sample = required<bool>(pre, "space_down_sample") ? 1 : 0;
    cube_side_length = required<double>(pre, "cube_side_length");
    runtime_pos_log_enable = required<bool>(pre, "runtime_pos_log_enable");
    minusImuDelayTime = with_default<bool>(pre, "minusImuDelayTime", false);
    point_filter_flag = with_default<bool>(pre, "point_filter_flag", false);
    intensity_thr = with_default<float>(pre, "intensity_thr", 0.0f);
    set_filter_mode = with_default<int>(pre, "set_filter_mode", 1);

    match_s_th = with_default<double>(mapping, "match_s_th", 0.0);
    // The RMS block is read whenever the key is written, whatever its value.
    if (common["RMS_mode"].IsDefined()) {
      // When RMS_mode is not written at all, these five members keep their earlier values; the
      // defaults given here apply only inside this block. "RMS_mode: false" therefore still sets K
      // to 10 if mapping has no K.
      K = with_default<int>(mapping, "K", 10);
      lambda = with_default<double>(mapping, "lambda", 0.004);
      voxel_input = with_default<double>(mapping, "voxel_input", 0.02);
      voxel_output = with_default<double>(mapping, "voxel_output", 0.02);
      search_rate = with_default<int>(mapping, "search_rate", 2);
    }

    const YAML::Node cloud = root["cloud_filter"];
    setFilterFlag = with_default<bool>(cloud, "setFilterFlag", false);
    filterDensityTh = with_default<double>(cloud, "filterDensityTh", 0.0);
    slam_min_dis = with_default<double>(cloud, "slam_min_dis", 0.0);
    slam_max_dis = with_default<double>(cloud, "slam_max_dis", 0.0);
    initial_filter_dis = with_default<double>(cloud, "initial_filter_dis", 0.02);
    initial_min_points = with_default<int>(cloud, "initial_min_points", 4000);
    // No default stands here because a missing key leaves the member alone. The result is ignored
    // for the same reason: nothing else depends on whether the key was there.
    if_present(cloud, "th_filter_dis_per_ring", th_filter_dis_per_ring);
    if_present(cloud, "th_min_points_after_points_pick", th_min_points_after_points_pick);

    if_present(mapping, "m2_map_save_resolution", m2_map_save_resolution);
    if_present(mapping, "m2_map_save_min_dis", m2_map_save_min_dis);
    if_present(mapping, "m2_map_save_max_dis", m2_map_save_max_dis);
    if_present(mapping, "v_frame_thr", v_frame_thr);
    if_present(mapping, "dis_frame_thr", dis_frame_thr);

    // The line is printed only when the key was really read, which is what the result of
    // if_present tells. The f format always writes six decimals with a point, so 1.5 appears as
    // 1.500000 whatever the locale.
    if (if_present(root["data_params"], "seconds_gap_from_src_begin", seconds_gap_from_src_begin)) {
      const std::string line =
          fmt::format("> seconds_gap_from_src_begin: {:f}\r\n", seconds_gap_from_src_begin);
      std::fwrite(line.data(), 1, line.size(), stdout);
    }

    imu_en = required<bool>(mapping, "imu_en");
    use_imu_quaternion = with_default<bool>(mapping, "use_imu_quaternion", false);
    // From here the filter's own settings go into filter_params, mixed with members of this class
    // in the order of reading. One more filter setting, gps_noise_kf, comes from the gnss section
    // later.
    filter_params.start_in_aggressive_motion = required<bool>(mapping, "start_in_aggressive_motion");
    filter_params.extrinsic_est_en = required<bool>(mapping, "extrinsic_est_en");
    filter_params.imu_time_inte = required<double>(mapping, "imu_time_inte");
    filter_params.satu_acc = required<double>(mapping, "satu_acc");
    filter_params.satu_gyro = required<double>(mapping, "satu_gyro");
    filter_params.acc_norm = required<double>(mapping, "acc_norm");
    filter_params.lidar_meas_cov = required<double>(mapping, "lidar_meas_cov");
    filter_params.acc_cov_output = required<double>(mapping, "acc_cov_output");
    filter_params.gyr_cov_output = required<double>(mapping, "gyr_cov_output");
    filter_params.b_acc_cov = required<double>(mapping, "b_acc_cov");
    filter_params.b_gyr_cov = required<double>(mapping, "b_gyr_cov");
    filter_params.imu_meas_acc_cov = required<double>(mapping, "imu_meas_acc_cov");
    filter_params.imu_meas_omg_cov = required<double>(mapping, "imu_meas_omg_cov");
    filter_params.gyr_cov_input = required<double>(mapping, "gyr_cov_input");
    filter_params.acc_cov_input = required<double>(mapping, "acc_cov_input");
    filter_params.vel_cov = with_default<double>(mapping, "vel_cov", 20.0);
    // Parsed as double and then narrowed to float, so the stored value is the nearest float and
    // need not equal the double written in the file.
    plane_thr = static_cast<float>(required<double>(mapping, "plane_thr"));
    match_s = required<double>(mapping, "match_s");
    fov_degree = required<double>(mapping, "fov_degree");
    det_range = static_cast<float>(required<double>(mapping, "det_range"));
    ivox_options.anti_adhesion_restraint = with_default<bool>(mapping, "anti_adhesion_restraint", false);
    ivox_options.resolution = with_default<float>(mapping, "ivox_grid_resolution", 0.4f);
    // Kept as the number from the file. It becomes ivox_options.nearby_type only in
    // load_back_end_sections; until then that option does not reflect this profile. The default 26
    // ends as code 3.
    ivox_nearby_type = with_default<int>(mapping, "ivox_nearby_type", 26);
    ivox_options.capacity = with_default<std::uint64_t>(mapping, "capacity", 60000);
    filter_params.gravity_align = required<bool>(mapping, "gravity_align");
    // Three values are the minimum for the vectors and nine for the rotation below. A shorter list
    // throws here, with the key's name in the message, instead of failing later at an index.
    filter_params.gravity = required_list<double>(mapping, "gravity", 3);
    filter_params.gravity_init = required_list<double>(mapping, "gravity_init", 3);
    realign_with_gravity = with_default<bool>(mapping, "realign_with_gravity", false);
    use_external_imu_extrin_R = with_default<bool>(mapping, "use_external_imu_extrin_R", true);
    extrinsic_T = required_list<double>(mapping, "extrinsic_T", 3);
    extrinsic_R = required_list<double>(mapping, "extrinsic_R", 9);
    // The two motor lists go together: once dis_lidar_motor is written, dangle_lidar_motor is
    // required as well. With neither key, both members keep what they held.
    if (mapping["dis_lidar_motor"].IsDefined()) {
      dis_lidar_motor = required_list<double>(mapping, "dis_lidar_motor", 3);
      dangle_lidar_motor = required_list<double>(mapping, "dangle_lidar_motor", 3);
    }
    // The block is optional as a whole. With hand_id written as [3, 7], each offset list needs at
    // least two values; with an empty list the three offset keys must still exist, but may be
    // empty too.
    if (mapping["hand_id"].IsDefined()) {
      hand_id = required<std::vector<int>>(mapping, "hand_id");
      // The offsets are read by the index of "hand_id": shorter lists would be read past their end.
      hand_addx = required_list<double>(mapping, "hand_addx", hand_id.size());
      hand_addy = required_list<double>(mapping, "hand_addy", hand_id.size());
      hand_addz = required_list<double>(mapping, "hand_addz", hand_id.size());
    }
    extrinsic_T_PEDESTAL = required_list<double>(mapping, "extrinsic_T_PEDESTAL", 3);

    // Must follow the mapping keys, because it converts the ivox_nearby_type read above. Anything
    // it throws reaches the handlers below and makes this load return false.
    load_back_end_sections(root);

    std::ostringstream summary;
    // The classic locale keeps digit grouping out of the numbers: a capacity of 60000 prints as
    // 60000, not 60,000. The text is built first and then written as one string, so the locale set
    // on std::cout has no effect on it.
    summary.imbue(std::locale::classic());
    summary << "----------------Main Parameters-------------------\n"
            << "voxel size:" << loop_descriptor_config.voxel_size << "\n"
            << "loop detection threshold: " << loop_descriptor_config.icp_threshold << "\n"
            << "sub-frame number: " << loop_descriptor_config.sub_frame_num << "\n"
            << "candidate number: " << loop_descriptor_config.candidate_num << "\n"
            << "maximum corners size: " << loop_descriptor_config.maximum_corner_num << "\n"
            << "hand_id size: " << hand_id.size() << "\n"
            << "ivox capacity: " << ivox_options.capacity << "\n";
    // Reached only after all sections were read, so this block on the console marks a complete
    // load.
    std::cout << summary.str() << std::flush;
    return true;
  } catch (const std::exception& e) {
    // yaml-cpp's exceptions and ShortListError both derive from std::runtime_error, so a missing
    // key, a bad value and a short list all end here with their own message.
    spdlog::error("load_yaml_params: {}: {}", path, e.what());
    return false;
  } catch (...) {
    spdlog::error("load_yaml_params: {}: unknown error", path);
    return false;
  }
}

// Reads the sections after mapping and derives the values built from them: the neighbour code, two
// Eigen vectors and the squared distances. It throws on the first missing required key and does
// not undo what it has already stored. ivox_nearby_type must be set before the call.
void ParamServer::load_back_end_sections(const YAML::Node& root) {
  const YAML::Node lc = root["loop_closure"];
  dense_key_cloud = required<bool>(lc, "dense_key_cloud");
  key_frame_dist_threshold = required<double>(lc, "key_frame_dist_threshold");
  key_frame_angle_threshold = required<double>(lc, "key_frame_angle_threshold");
  loop_closure_frequency = required<double>(lc, "loop_closure_frequency");
  // Switching loop closure off does not make the section optional: its required keys, including
  // the descriptor ones further down, are read regardless of this flag.
  loop_closure_enable_flag = with_default<bool>(lc, "loop_closure_enable_flag", true);
  loop_closure_by_descriptor = with_default<bool>(lc, "loop_closure_by_descriptor", true);
  loop_closure_by_euclidean_distance = with_default<bool>(lc, "loop_closure_by_euclidean_distance", false);
  loop_closure_path_angle_check = with_default<bool>(lc, "loop_closure_path_angle_check", true);
  loop_closure_at_head_and_tail = with_default<bool>(lc, "loop_closure_at_head_and_tail", false);
  disable_z_axis_limit = with_default<bool>(lc, "disable_z_axis_limit", false);
  euclidean_lc_search_range = with_default<double>(lc, "euclidean_lc_search_range", 6.0);
  euclidean_lc_process_filter = with_default<int>(lc, "euclidean_lc_process_filter", 1);
  loop_closure_fitness_score = required<double>(lc, "loop_closure_fitness_score");
  near_key_frame_num = required<int>(lc, "near_key_frame_num");
  local_cloud_size = required<int>(lc, "local_cloud_size");
  max_rot_diff_in_roll = with_default<double>(lc, "max_rot_diff_in_roll", 60.0);
  max_rot_diff_in_pitch = with_default<double>(lc, "max_rot_diff_in_pitch", 60.0);
  max_rot_diff_in_yaw = with_default<double>(lc, "max_rot_diff_in_yaw", 60.0);
  max_dist_diff_in_xy_axis = with_default<double>(lc, "max_dist_diff_in_xy_axis", 6.0);
  max_dist_diff_in_z_axis = with_default<double>(lc, "max_dist_diff_in_z_axis", 3.0);
  max_dist_in_xy_axis = with_default<double>(lc, "max_dist_in_xy_axis", 1.5);
  max_dist_in_z_axis = with_default<double>(lc, "max_dist_in_z_axis", 1.5);
  loop_verification_distance_check = with_default<bool>(lc, "loop_verification_distance_check", true);
  matched_points_ratio_threshold = with_default<double>(lc, "matched_points_ratio_threshold", 0.5);
  // Has its own default, 0.3, and does not follow matched_points_ratio_threshold: raising that one
  // in a profile leaves this one unchanged.
  matched_points_ratio_threshold_in_gps =
      with_default<double>(lc, "matched_points_ratio_threshold_in_gps", 0.3);
  near_distance = required<double>(lc, "near_distance");
  loop_closure_duration = required<double>(lc, "loop_closure_duration");
  gps_reconstruct_ikdtree_duration = required<double>(lc, "gps_reconstruct_ikdtree_duration");
  reconstruct_ikdtree_duration = required<double>(lc, "reconstruct_ikdtree_duration");
  filter_size_ikdtree = required<double>(lc, "filter_size_ikdtree");

  // A reference, so each line below writes directly into the member. The keys are in the
  // loop_closure section as well; there is no separate section for the descriptor.
  LoopDescriptorConfig& d = loop_descriptor_config;
  d.ds_size = required<double>(lc, "ds_size");
  d.maximum_corner_num = required<int>(lc, "maximum_corner_num");
  d.plane_merge_normal_thre = required<double>(lc, "plane_merge_normal_thre");
  d.plane_merge_dis_thre = required<double>(lc, "plane_merge_dis_thre");
  d.plane_detection_thre = required<double>(lc, "plane_detection_thre");
  d.voxel_size = required<double>(lc, "voxel_size");
  d.voxel_init_num = required<int>(lc, "voxel_init_num");
  d.proj_image_resolution = required<double>(lc, "proj_image_resolution");
  d.proj_dis_min = required<double>(lc, "proj_dis_min");
  d.proj_dis_max = required<double>(lc, "proj_dis_max");
  d.corner_thre = required<double>(lc, "corner_thre");
  d.descriptor_near_num = required<int>(lc, "descriptor_near_num");
  d.descriptor_min_len = required<double>(lc, "descriptor_min_len");
  d.descriptor_max_len = required<double>(lc, "descriptor_max_len");
  d.non_max_suppression_radius = required<double>(lc, "non_max_suppression_radius");
  d.std_side_resolution = required<double>(lc, "std_side_resolution");
  d.skip_near_num = required<int>(lc, "skip_near_num");
  d.candidate_num = required<int>(lc, "candidate_num");
  d.sub_frame_num = required<int>(lc, "sub_frame_num");
  d.rough_dis_threshold = required<double>(lc, "rough_dis_threshold");
  d.vertex_diff_threshold = required<double>(lc, "vertex_diff_threshold");
  d.icp_threshold = required<double>(lc, "icp_threshold");
  d.normal_threshold = required<double>(lc, "normal_threshold");
  d.dis_threshold = required<double>(lc, "dis_threshold");

  // Derived from the number read in the mapping section. Setting ivox_nearby_type after the load
  // has no effect on this option unless the conversion is repeated.
  ivox_options.nearby_type = ivox_nearby_type_from_key(ivox_nearby_type);

  const YAML::Node gnss = root["gnss"];
  // As with loop closure, a false flag does not excuse the other required gnss keys; a profile
  // without GNSS still has to carry the section.
  gpsEnableFlag = required<bool>(gnss, "gpsEnableFlag");
  useGpsRelativePosition = required<bool>(gnss, "useGpsRelativePosition");
  gpsNoise = required_list<double>(gnss, "gpsNoise", 3);
  // A copy of the first three list values, safe to index because required_list has checked the
  // length. List and vector are not linked afterwards, so a later change to one must be made to
  // both; the same goes for gpsAntennaPos and gpsAntennaPosVec.
  gpsNoiseVec = Eigen::Vector3d(gpsNoise[0], gpsNoise[1], gpsNoise[2]);
  useGpsElevation = required<bool>(gnss, "useGpsElevation");
  gpsCovThreshold = required<float>(gnss, "gpsCovThreshold");
  AdjacentLaserPoseDis = required<float>(gnss, "AdjacentLaserPoseDis");
  AdjacentGpsPoseDis = required<float>(gnss, "AdjacentGpsPoseDis");
  maxGpsInitDuration = required<float>(gnss, "maxGpsInitDuration");
  maxGpsInitDistance = required<float>(gnss, "maxGpsInitDistance");
  straightLineThreshold = required<float>(gnss, "straightLineThreshold");
  gpsAntennaPos = required_list<double>(gnss, "gpsAntennaPos", 3);
  gpsAntennaPosVec = Eigen::Vector3d(gpsAntennaPos[0], gpsAntennaPos[1], gpsAntennaPos[2]);
  icpRegistrationThreshold = required<float>(gnss, "icpRegistrationThreshold");
  gpsOptInterpolationFlag = required<bool>(gnss, "gpsOptInterpolationFlag");
  gpsTimeOffsetFlag = required<bool>(gnss, "gpsTimeOffsetFlag");
  gpsTimeOffsetInterpolationFlag = required<bool>(gnss, "gpsTimeOffsetInterpolationFlag");
  use_gps_in_kf = with_default<bool>(gnss, "use_gps_in_kf", false);
  // Stored with the filter settings although its key is in gnss, whereas use_gps_in_kf stays a
  // member of this class.
  filter_params.gps_noise_kf = with_default<double>(gnss, "gps_noise_kf", 0.05);
  gps_data_error_process_flag = required<bool>(gnss, "gps_data_error_process_flag");
  gps_front_removal_flag = required<bool>(gnss, "gps_front_removal_flag");
  gpgst_percentage1 = with_default<float>(gnss, "gpgst_percentage1", 0.7f);
  gpgst_percentage2 = with_default<float>(gnss, "gpgst_percentage2", 0.4f);
  gpgst_bound1 = with_default<float>(gnss, "gpgst_bound1", 0.0016f);
  gpgst_bound2 = with_default<float>(gnss, "gpgst_bound2", 0.0064f);
  gps_loop_process_flag = required<bool>(gnss, "gps_loop_process_flag");
  gps_loop_relative_position_flag = required<bool>(gnss, "gps_loop_relative_position_flag");
  gps_loop_relative_position_distance = required<float>(gnss, "gps_loop_relative_position_distance");
  change_loop_thresholds_around_gps = required<bool>(gnss, "change_loop_thresholds_around_gps");

  const YAML::Node control = root["Control_points"];
  // All keys of this section have a fallback, so a profile without Control_points loads with
  // control points off and automatic sorting on.
  ControlEnableFlag = with_default<bool>(control, "ControlEnableFlag", false);
  // yaml-cpp gives "null" for a null value and the fallback for a sequence or map.
  ControlFilePath = with_default<std::string>(control, "ControlFilePath", std::string());
  flag_Automatic_sorting = with_default<bool>(control, "flag_Automatic_sorting", true);

  const YAML::Node dyn = root["dynamic_params"];
  // One row of the table below: names[k] is the key whose value goes to *fields[k], and square
  // receives the square of field 0. Names and fields are matched by position only, so both lists
  // must stay in the same order.
  struct Band {
    const char* names[5];
    double* fields[5];
    double* square;
  };
  // The pointers lead to members of this object, so the loop below fills the members themselves. A
  // further band needs its five keys, its five members and the member for the square in one row.
  const Band bands[] = {
      {{"dur0", "dur0_dynamic_num_match_points", "dur0_dynamic_serch_dis",
        "dur0_dynamic_max_match_point_dis", "dur0_dynamic_plane_thr"},
       {&dur0, &dur0_dynamic_num_match_points, &dur0_dynamic_serch_dis, &dur0_dynamic_max_match_point_dis,
        &dur0_dynamic_plane_thr},
       &dur0_sq},
      {{"dur1", "dur1_dynamic_num_match_points", "dur1_dynamic_serch_dis",
        "dur1_dynamic_max_match_point_dis", "dur1_dynamic_plane_thr"},
       {&dur1, &dur1_dynamic_num_match_points, &dur1_dynamic_serch_dis, &dur1_dynamic_max_match_point_dis,
        &dur1_dynamic_plane_thr},
       &dur1_sq},
      {{"dur2", "dur2_dynamic_num_match_points", "dur2_dynamic_serch_dis",
        "dur2_dynamic_max_match_point_dis", "dur2_dynamic_plane_thr"},
       {&dur2, &dur2_dynamic_num_match_points, &dur2_dynamic_serch_dis, &dur2_dynamic_max_match_point_dis,
        &dur2_dynamic_plane_thr},
       &dur2_sq},
      {{"dur3", "dur3_dynamic_num_match_points", "dur3_dynamic_serch_dis",
        "dur3_dynamic_max_match_point_dis", "dur3_dynamic_plane_thr"},
       {&dur3, &dur3_dynamic_num_match_points, &dur3_dynamic_serch_dis, &dur3_dynamic_max_match_point_dis,
        &dur3_dynamic_plane_thr},
       &dur3_sq},
      {{"dur4", "dur4_dynamic_num_match_points", "dur4_dynamic_serch_dis",
        "dur4_dynamic_max_match_point_dis", "dur4_dynamic_plane_thr"},
       {&dur4, &dur4_dynamic_num_match_points, &dur4_dynamic_serch_dis, &dur4_dynamic_max_match_point_dis,
        &dur4_dynamic_plane_thr},
       &dur4_sq},
  };
  // All 25 keys are required and read as double, the match point counts included. The square is
  // taken after the inner loop, when field 0 holds the new value: a dur0 of 1.5 gives dur0_sq
  // 2.25.
  for (const Band& band : bands) {
    for (int k = 0; k < 5; ++k)
      *band.fields[k] = required<double>(dyn, band.names[k]);
    *band.square = *band.fields[0] * *band.fields[0];
  }

  const YAML::Node limit = root["match_limit_param"];
  // The file gives plain distances, but only their squares are kept, so they must be compared with
  // squared distances: 0.5 in the file is stored as 0.25. The sign is lost, and -0.5 gives the
  // same result.
  const double far_near = required<double>(limit, "th_matched_points_far_and_near_dis");
  sq_th_matched_points_far_and_near_dis = far_near * far_near;
  const double point_near = required<double>(limit, "th_matched_point_and_near_dis");
  sq_th_matched_point_and_near_dis = point_near * point_near;

  const YAML::Node ba = root["ba"];
  // Each ba key has a default, and so has each dyn_obj key below; both sections may be left out of
  // a profile entirely.
  ba_enable_flag = with_default<bool>(ba, "ba_enable_flag", false);
  ba_times = with_default<int>(ba, "ba_times", 3);
  ba_layer_num = with_default<int>(ba, "ba_layer_num", 2);
  ba_thread_num = with_default<int>(ba, "ba_thread_num", 16);
  ba_downsample_size = with_default<double>(ba, "ba_downsample_size", 0.1);
  output_multimapba_pcd_pose = with_default<bool>(ba, "output_multimapba_pcd_pose", false);

  const YAML::Node dyn_obj = root["dyn_obj"];
  // Also decides in profile_setup whether the dynamic object filter reads its own settings from
  // the same profile, which has to happen before that file is deleted.
  dyn_enble = with_default<bool>(dyn_obj, "dyn_enble", false);
  remove_dyn_in_odom = with_default<bool>(dyn_obj, "remove_dyn_in_odom", false);

  const YAML::Node rip = root["ripples_up_sample"];
  // The last section is required in full, even when this flag is false. A profile that lacks it
  // fails only here, after nearly all members have been overwritten.
  flag_do_ripples_up_sample = required<bool>(rip, "flag_do_ripples_up_sample");
  th_up_sample_min_range_base = required<double>(rip, "th_up_sample_min_range_base");
  th_up_sample_min_range_rand = required<int>(rip, "th_up_sample_min_range_rand");
  th_up_sample_max_range_base = required<double>(rip, "th_up_sample_max_range_base");
  th_up_sample_max_range_rand = required<int>(rip, "th_up_sample_max_range_rand");
  up_sample_ratio_base = required<double>(rip, "up_sample_ratio_base");
  up_sample_ratio_rand = required<int>(rip, "up_sample_ratio_rand");
  th_up_sample_intensity_diff_base = required<double>(rip, "th_up_sample_intensity_diff_base");
  th_up_sample_intensity_diff_rand = required<int>(rip, "th_up_sample_intensity_diff_rand");
  th_up_sample_intensity_min = required<double>(rip, "th_up_sample_intensity_min");
  th_up_sample_intensity_max = required<double>(rip, "th_up_sample_intensity_max");
  step_up_sample = required<double>(rip, "step_up_sample");
}

// Takes the motor transform from T_m_l and, if that is calibrated, the IMU extrinsic from T_i_l.
// On any problem it returns with transform and the extrinsic unchanged. There is no result to tell
// the caller which case occurred, so transform must hold a usable value before the call.
void ParamServer::load_calib_params(const std::string& path, Eigen::Matrix4d& transform) {
  try {
    std::wstring wide;
    try {
      wide = utf8_to_wstring(path);
    } catch (const std::range_error&) {
      // A bad path, a file that does not open and one that does not parse all end without a
      // message: calibration is optional, and the profile's values stay in force.
      return;
    }
    std::ifstream file(ql::common::pathFromWide(wide), std::ios::in | std::ios::binary);
    if (!file.good())
      return;
    if (!yaml_file_parses(wide))
      return;
    const YAML::Node root = YAML::Load(file);
    file.close();
    if (!root.IsMap())
      return;  // no entries: nothing is calibrated

    const YAML::Node tml = root["T_m_l"];
    const YAML::Node til = root["T_i_l"];
    // The order of the tests matters: IsMap throws on an invalid node, so IsDefined comes first,
    // and subscripting a scalar would throw, so IsMap comes before the key. A missing or
    // unreadable "calibrated" counts as false.
    const bool motor_calibrated = tml.IsDefined() && tml.IsMap() && tml["calibrated"].as<bool>(false);
    const bool imu_calibrated = til.IsDefined() && til.IsMap() && til["calibrated"].as<bool>(false);
    // The motor flag governs both: an IMU block marked as calibrated is not used when the motor
    // block is not.
    if (!motor_calibrated)
      return;

    // Both lists are checked before anything changes, so a bad entry
    // leaves the transform and the extrinsic as the profile gave them.
    std::vector<double> motor_data;
    std::vector<double> imu_data;
    try {
      motor_data = tml["data"].as<std::vector<double>>();
      if (motor_data.size() < 16)
        throw std::runtime_error("T_m_l data holds fewer than 16 values");
      // The IMU list is converted only when it will be used. If it is then too short, the throw
      // also discards the motor values already read, so the two calibrations are never applied
      // half.
      if (imu_calibrated) {
        imu_data = til["data"].as<std::vector<double>>();
        if (imu_data.size() < 12)
          throw std::runtime_error("T_i_l data holds fewer than 12 values");
      }
    } catch (const std::exception& e) {
      spdlog::info("calib params not used, {}: {}", path, e.what());
      return;
    }

    transform.setIdentity();
    // The list is row by row: value 6 goes to row 1, column 2. Values after the sixteenth are
    // ignored.
    for (int i = 0; i < 16; ++i)
      transform(i / 4, i % 4) = motor_data[static_cast<std::size_t>(i)];
    if (imu_calibrated) {
      // Both lists are emptied first because the loop appends; otherwise the calibrated values
      // would follow those of the profile, and readers of the first entries would still get the
      // old ones.
      extrinsic_T.clear();
      extrinsic_R.clear();
      // Splits a 3 by 4 matrix stored row by row. Indexes 3, 7 and 11, the last column, become
      // extrinsic_T; the other nine go to extrinsic_R in the same row order. The sizes 3 and 9
      // match the minimum the profile load demands.
      for (std::size_t i = 0; i < 12; ++i) {
        if (i % 4 == 3)
          extrinsic_T.push_back(imu_data[i]);
        else
          extrinsic_R.push_back(imu_data[i]);
      }
    }
  } catch (const std::exception& e) {
    spdlog::info("calib params not used, {}: {}", path, e.what());
  }
}
