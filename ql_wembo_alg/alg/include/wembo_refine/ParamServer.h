#pragma once
// The tuning record of one SLAM run, filled from the parameter profile.
// Field names are the profile keys that fill them.
#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wembo_refine/MatchRangeBands.h"
#include "wembo_refine_export.h"

class Preprocess;
namespace YAML {
class Node;
}

// Filter settings copied as a whole into the Estimator.
struct FilterParams {
  bool check_satu = false;
  bool start_in_aggressive_motion = false;
  bool extrinsic_est_en = false;
  double imu_time_inte = 0.0;  // seconds
  double satu_acc = 0.0;
  double satu_gyro = 0.0;
  double lidar_meas_cov = 0.0;
  double acc_norm = 0.0;
  double acc_cov_input = 0.0;
  double gyr_cov_input = 0.0;
  double vel_cov = 0.0;
  double gyr_cov_output = 0.0;
  double acc_cov_output = 0.0;
  double b_gyr_cov = 0.0;
  double b_acc_cov = 0.0;
  double imu_meas_acc_cov = 0.0;
  double imu_meas_omg_cov = 0.0;
  double gps_noise_kf = 0.0;
  bool gravity_align = false;
  std::vector<double> gravity_init;  // 3 values after a successful load
  std::vector<double> gravity;       // 3 values after a successful load
};

// Front-end switches and matcher settings, copied as a whole into the
// Estimator. The profile keys of the same names fill them.
struct FrontEndSwitches {
  float plane_thr = 0.0f;
  double match_s = 0.0;
  double match_s_th = 0.0;
  bool use_imu_as_input = false;
  bool prop_at_freq_of_imu = false;
  bool imu_en = false;
  bool M2_indoor_type = false;
  bool RMS_mode = false;
  bool gpsEnableFlag = false;
  bool use_gps_in_kf = false;
  bool use_imu_quaternion = false;
};

// Options of the incremental voxel map, copied whole when the map is created.
struct IvoxOptions {
  float resolution = 0.2f;       // cell edge, metres
  float inv_resolution = 10.0f;  // recomputed when the map is created
  int nearby_type = 1;           // 0..3, derived from ivox_nearby_type
  std::uint64_t capacity = 60000;
  bool anti_adhesion_restraint = false;
};

// Settings of the loop-descriptor database.
struct LoopDescriptorConfig {
  double ds_size = 0.5;
  int maximum_corner_num = 30;
  double plane_merge_normal_thre = 0.0;
  double plane_merge_dis_thre = 0.0;
  double plane_detection_thre = 0.01;
  double voxel_size = 1.0;
  int voxel_init_num = 10;
  double proj_image_resolution = 0.5;
  double proj_dis_min = 0.2;
  double proj_dis_max = 5.0;
  double corner_thre = 10.0;
  int descriptor_near_num = 10;
  double descriptor_min_len = 1.0;
  double descriptor_max_len = 10.0;
  double non_max_suppression_radius = 3.0;
  double std_side_resolution = 0.2;
  int skip_near_num = 50;
  int candidate_num = 50;
  int sub_frame_num = 10;
  double rough_dis_threshold = 0.03;
  double vertex_diff_threshold = 0.7;
  double icp_threshold = 0.5;
  double normal_threshold = 0.1;
  double dis_threshold = 0.3;
};

// The run's settings. The front-end switches and the matcher's range bands
// are records of their own (the Estimator and its matcher take them whole);
// their fields are ParamServer's fields as well.
class WEMBO_REFINE_EXPORT ParamServer : public FrontEndSwitches, public MatchRangeBands {
 public:
  ParamServer();
  // Deep copy of lists and texts; the Preprocess object is shared.
  ParamServer(const ParamServer& other);
  ParamServer& operator=(const ParamServer& other);
  virtual ~ParamServer();

  // Loads the parameter profile (UTF-8 path). False when the file does not
  // open or parse, or when a required key is missing or does not convert
  // (the reason is logged); no exception leaves. A new Preprocess replaces
  // the previous one first, also when the load then fails. On success the
  // parameter summary goes to standard output.
  bool load_yaml_params(const std::string& path);

  // Reads calib_params.yaml (UTF-8 path): calibrated motor-LiDAR transform
  // into transform, calibrated IMU-LiDAR transform into extrinsic_T and
  // extrinsic_R. Anything missing, unreadable or unconvertible changes
  // nothing; a bad calibrated entry is logged. Never throws.
  void load_calib_params(const std::string& path, Eigen::Matrix4d& transform);

  // Run mode and frame selection
  bool vehicleMode = false;
  bool con_frame = false;
  int con_frame_num = 0;
  bool cut_frame = false;
  double cut_frame_time_interval = 0.0;  // seconds
  double time_lag_imu_to_lidar = 0.0;    // seconds
  int lidar_type = 0;

  // Front-end sampling
  double filter_size_surf = 0.0;  // metres
  double filter_size_map = 0.0;   // metres
  int init_map_size = 0;
  int space_down_sample = 0;  // 0 or 1
  double cube_side_length = 0.0;
  bool runtime_pos_log_enable = false;
  bool minusImuDelayTime = false;
  bool point_filter_flag = false;
  float intensity_thr = 0.0f;
  int set_filter_mode = 0;

  // Cloud filter and map-saving limits
  bool setFilterFlag = false;
  double filterDensityTh = 0.0;
  double slam_max_dis = 0.0;
  double slam_min_dis = 0.0;
  double initial_filter_dis = 0.0;
  int initial_min_points = 0;
  double m2_map_save_resolution = 0.0;
  double m2_map_save_min_dis = 0.0;
  double m2_map_save_max_dis = 0.0;
  double v_frame_thr = 0.0;
  double dis_frame_thr = 0.0;
  std::uint32_t th_min_points_after_points_pick = 0;
  double th_filter_dis_per_ring = 0.0;
  int K = 0;
  int search_rate = 0;
  double lambda = 0.0;
  double voxel_input = 0.0;
  double voxel_output = 0.0;

  FilterParams filter_params;

  // Matching and modes
  std::shared_ptr<Preprocess> preprocess;
  double fov_degree = 0.0;
  float det_range = 0.0f;

  IvoxOptions ivox_options;

  // Map neighbourhood, motor, hand and mounting geometry
  int ivox_nearby_type = 0;  // as written: 0, 6, 18 or 26
  bool realign_with_gravity = false;
  bool use_external_imu_extrin_R = false;
  std::vector<double> extrinsic_T;         // 3 values, metres
  std::vector<double> extrinsic_R;         // 9 values, row by row
  std::vector<double> dis_lidar_motor;     // 3 values, metres
  std::vector<double> dangle_lidar_motor;  // 3 angles about x, y, z, degrees
  bool external_imu_extrin_R_applied = false;
  std::vector<int> hand_id;
  std::vector<double> hand_addx;
  std::vector<double> hand_addy;
  std::vector<double> hand_addz;
  std::vector<double> extrinsic_T_PEDESTAL;

  // Loop closure
  bool dense_key_cloud = false;
  double key_frame_dist_threshold = 0.0;
  double key_frame_angle_threshold = 0.0;
  double loop_closure_frequency = 0.0;
  bool loop_closure_enable_flag = false;
  bool loop_closure_by_descriptor = false;
  bool loop_closure_by_euclidean_distance = false;
  bool loop_closure_path_angle_check = false;
  bool loop_closure_at_head_and_tail = false;
  bool disable_z_axis_limit = false;
  double loop_closure_fitness_score = 0.0;
  int near_key_frame_num = 0;
  int local_cloud_size = 0;
  double max_rot_diff_in_roll = 0.0;   // degrees
  double max_rot_diff_in_pitch = 0.0;  // degrees
  double max_rot_diff_in_yaw = 0.0;    // degrees
  double max_dist_diff_in_xy_axis = 0.0;
  double max_dist_diff_in_z_axis = 0.0;
  double near_distance = 0.0;
  double loop_closure_duration = 0.0;  // seconds
  double gps_reconstruct_ikdtree_duration = 0.0;
  double reconstruct_ikdtree_duration = 0.0;
  double filter_size_ikdtree = 0.0;

  LoopDescriptorConfig loop_descriptor_config;

  // GNSS
  bool useGpsRelativePosition = false;
  std::vector<double> gpsNoise;
  Eigen::Vector3d gpsNoiseVec = Eigen::Vector3d::Zero();
  bool useGpsElevation = false;
  float gpsCovThreshold = 0.0f;
  float AdjacentLaserPoseDis = 0.0f;
  float AdjacentGpsPoseDis = 0.0f;
  float maxGpsInitDuration = 0.0f;
  float maxGpsInitDistance = 0.0f;
  float straightLineThreshold = 0.0f;
  std::vector<double> gpsAntennaPos;
  Eigen::Vector3d gpsAntennaPosVec = Eigen::Vector3d::Zero();
  float icpRegistrationThreshold = 0.0f;
  bool gpsOptInterpolationFlag = false;
  bool gpsTimeOffsetFlag = false;
  bool gpsTimeOffsetInterpolationFlag = false;
  bool gps_data_error_process_flag = false;
  bool gps_front_removal_flag = false;
  float gpgst_percentage1 = 0.0f;
  float gpgst_percentage2 = 0.0f;
  float gpgst_bound1 = 0.0f;
  float gpgst_bound2 = 0.0f;
  bool gps_loop_process_flag = false;
  bool gps_loop_relative_position_flag = false;
  float gps_loop_relative_position_distance = 0.0f;
  bool change_loop_thresholds_around_gps = false;

  // Source skip, control points and dynamic matcher
  double seconds_gap_from_src_begin = 0.0;
  bool ControlEnableFlag = false;
  std::string ControlFilePath;
  bool flag_Automatic_sorting = false;

  // Bundle adjustment, Euclidean loop search and flags
  bool ba_enable_flag = false;
  int ba_times = 0;
  int ba_layer_num = 0;
  int ba_thread_num = 0;
  double ba_downsample_size = 0.0;
  bool output_multimapba_pcd_pose = false;
  double euclidean_lc_search_range = 0.0;
  int euclidean_lc_process_filter = 0;
  double max_dist_in_xy_axis = 0.0;
  double max_dist_in_z_axis = 0.0;
  bool loop_verification_distance_check = false;
  double matched_points_ratio_threshold = 0.0;
  double matched_points_ratio_threshold_in_gps = 0.0;
  bool lidar32_optimize = false;
  bool Init_Map_Motor = false;
  bool Tunnel_mode = false;
  bool dyn_enble = false;
  bool remove_dyn_in_odom = false;
  bool flag_do_ripples_up_sample = false;

  // Ripple up-sampling
  double th_up_sample_min_range_base = 0.0;
  int th_up_sample_min_range_rand = 0;
  double th_up_sample_max_range_base = 0.0;
  int th_up_sample_max_range_rand = 0;
  double up_sample_ratio_base = 0.0;
  int up_sample_ratio_rand = 0;
  double th_up_sample_intensity_diff_base = 0.0;
  int th_up_sample_intensity_diff_rand = 0;
  double th_up_sample_intensity_min = 0.0;
  double th_up_sample_intensity_max = 0.0;
  double step_up_sample = 0.0;

 private:
  // Sections read after the front-end ones: loop closure to ripple up-sampling.
  void load_back_end_sections(const YAML::Node& root);
};

// Neighbourhood type of the voxel map for the profile's ivox_nearby_type:
// 0 gives 0, 6 gives 1, 26 gives 3, anything else 2.
WEMBO_REFINE_EXPORT int ivox_nearby_type_from_key(int key);
