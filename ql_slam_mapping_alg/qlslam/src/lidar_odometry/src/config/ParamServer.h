#pragma once
// The parameter record of the legacy run: the values of the project's task
// file mapconfig.yaml and of the tuning file qlslam.yaml, the values derived
// from them, and the flag through which the PCD conversion tells the scan
// delivery that every frame is written. One record per process, behind
// instance(); the run entry creates and loads it before any other thread
// starts and releases it after they are joined, so nothing here takes a lock.
// Field names are the keys that fill them.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <atomic>
#include <string>
#include <vector>

#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

class QLSLAM_MAPPER_EXPORT ParamServer {
 public:
  // The process-wide record, created empty (numbers zero, texts and lists
  // empty) on the first call after start-up or after releaseInstance.
  static ParamServer* instance();
  // Destroys the record; the next instance() creates a fresh one.
  static void releaseInstance();

  // Fills the record from projectFolder + "mapconfig.yaml" and from the tuning
  // file qlslamfilepath + "qlslam.yaml", then logs it (printParams). A missing
  // required key, a value that does not convert or a list that is too short
  // throws yaml-cpp's exception naming the key; the fields read before it keep
  // their new values. projectFolder ends with a separator.
  void loadParams(const std::string& projectFolder);
  void printParams() const;
  // Sets scanLines to 32 when the status file in the task file's temporary
  // folder names an XT32 LiDAR; otherwise leaves it.
  static void applyLidarScanLines(int& scanLines, const std::string& projectFolder);

  // Set by the PCD conversion once the last frame is written (release), read
  // by the scan delivery (acquire) before it trusts that no frame follows.
  void setPcdConversionDone(bool done) { pcdConversionDone.store(done, std::memory_order_release); }
  bool getPcdConversionDone() const { return pcdConversionDone.load(std::memory_order_acquire); }

  std::atomic<bool> pcdConversionDone{false};

  // Texts are UTF-8; the folders end with a separator.
  std::string project_name, project_savePath, qlslam_filename, project_tempPath, qlslamfilepath, correctionfilepath, ControlFilePath;
  int slam_mode{};
  int total_pcdNum{};
  int Cell_Size_scan2map_x{}, Cell_Size_scan2map_y{}, Cell_Size_scan2map_z{};
  float dis_indoor{};
  float reconstruction_scope_min{}, reconstruction_scope_max{};  // metres; the maximum clamped to [30, 90]
  float scan_match_mindis{}, scan_match_maxdis{};
  // Derived: min(scan_match_mindis, reconstruction_scope_min) and
  // max(scan_match_maxdis, reconstruction_scope_max).
  float lidar_min_dis{}, lidar_max_dis{};
  int N_SCAN{}, Horizon_SCAN{}, Frequency_Lidar{};  // N_SCAN is 32 when the status file names an XT32
  bool useImuHeadingInitialization{};
  bool gpsEnableFlag{}, gpsSmoothEnableFlag{}, ControlEnableFlag{};
  bool useGpsElevation{};
  float gpsCovThreshold{}, poseCovThreshold{}, AdjacentLaserPoseDis{}, AdjacentGpsPoseDis{}, gpsInitTime{}, maxGpsInitDuration{};
  std::vector<double> gpsAntennaPos;
  Eigen::Vector3d gpsAntennaXyz = Eigen::Vector3d::Zero();  // derived: the first three numbers of gpsAntennaPos
  float lineFittingThreshold{}, icpRegistrationThreshold{};
  bool gpsOptInterpolationFlag{}, gpsTimeOffsetInterpolationFlag{};
  int minTrajectoryLength{};
  float imu_tp{}, time_log_th{};
  bool imuInterpolationFlag{}, imuAberrationFlag{};
  float cloudSizeRatio{}, cloudSizeRatio1{}, initTime_th{}, fast_mapping_hz{}, slow_mapping_hz{};
  int imuPreKey{}, readCloud_add{};
  int cloud_add{};  // derived: readCloud_add when slam_mode is 1, else 0
  float imuAccNoise{}, imuGyrNoise{}, imuAccBiasN{}, imuGyrBiasN{}, imuGravity{};
  std::vector<double> extrinsicRot, extrinsicRPY, extrinsicTrans;
  // Derived from the lists: matrices read row by row, vectors from the first
  // three numbers, the quaternion (x, y, z, w) converted from extrinsicRpyMatrix.
  Eigen::Matrix3d extrinsicRotMatrix = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d extrinsicRpyMatrix = Eigen::Matrix3d::Zero();
  Eigen::Vector3d extrinsicTransVector = Eigen::Vector3d::Zero();
  Eigen::Quaterniond extrinsicRpyQuaternion = Eigen::Quaterniond(0.0, 0.0, 0.0, 0.0);
  std::vector<double> L_B_Trans;
  Eigen::Vector3d lbTranslation = Eigen::Vector3d::Zero();
  std::vector<double> L_B_RPY;
  Eigen::Matrix3d lbRotation = Eigen::Matrix3d::Zero();
  std::vector<double> L_P_Trans;
  Eigen::Vector3d extLPTrans = Eigen::Vector3d::Zero();
  float edgeThreshold{}, surfThreshold{};
  int edgeFeatureMinValidNum{}, surfFeatureMinValidNum{};
  float odometrySurfLeafSize{}, mappingCornerLeafSize{}, mappingSurfLeafSize{};
  float d_mins{}, d_sa{}, d_sb{}, d_ma{}, d_mb{}, d_la{}, d_lb{}, d_lla{}, d_llb{}, d_i{}, d_is{}, downsampleMatchPointTH{}, farPointsTH{};
  float submap_corner_d{}, submap_surf_d{}, submap_lr{}, submap_ss{}, submap_mi{}, submap_li{};
  float cur_a{}, cur_b{}, cur_i{}, cur_cdis{}, far_laserdis{}, spec_zmax{}, spec_zmin{}, spec_2d{}, min_s{}, dis_s{}, dis_m{}, dis_l{}, match_dis{}, match_rt{}, match_tt{}, match_z{}, init_roll_bias{}, init_pitch_bias{};
  float corner_d{}, c_rn{}, s_rn{}, surf_dis{}, sdis2_as{}, sdis2_bs{}, savg_a{}, sdis_a{}, small_b{}, middle_a{}, middle_b{}, large2_a{}, large2_b{}, dz{}, dis_ratio{}, far_match_th{}, avg_ratio{};
  int corner_r{}, surf_r{};
  float dis_matchs{}, dis_matchc{}, res_w{}, dis_si{}, dis_mi{}, small_si{}, small_ci{}, s_r{};
  int submap_nub{};
  float submap_dis{};
  int nub{}, surf_nub{}, opt_num{}, setMeanK_nub{}, corner_num{}, surf_num{};
  float setStddevMulThresh_nub{};
  int fixed_num{};
  float imuWeight_nub{}, imuWeight_roll{}, imu_err{};
  bool imu_odom{};
  int numberOfCores{};
  float min_motion_hreshold{}, max_motion_hreshold{}, d_dis{}, d_rat{};
  float cloudKeyIndexThreshold{}, surroundingkeyframeAddingDistThreshold{}, surroundingkeyframeAddingAngleThreshold{}, surroundingKeyframeDensity{}, surroundingKeyframeSearchRadius{}, cloudcoreandsurfSearchRadius{}, surroundingKeyframeSearchTime{};
  int surroundingKeyframeSearchnum{};
  bool setFilterMode{};
  float map_filter_th{}, filterDensityTh{};
  int PC_NUM_RING{}, PC_NUM_SECTOR{};
  float PC_MAX_RADIUS{};
  int NUM_EXCLUDE_RECENT{}, NUM_CANDIDATES_FROM_TREE{};
  float SEARCH_RATIO{}, SC_DIST_THRES{};
  float loop_submap_downsample_pa{}, loop_submap_downsample_pb{}, loop_sence_small_th{}, loop_sence_middle_th{};
  bool loopClosureEnableFlag{};
  float loopfreq{};
  int surroundingKeyframeSize{};
  bool setSearchRadius{};
  float historyKeyframeSearchRadius{}, historyKeyframeSearchTimeDiff{};
  int historyKeyframeSearchNum{}, currentKeyframeSearchNum{};
  float historyKeyframeFitnessScore{}, setMaxCorrespondenceDistance{};
  int setMaximumIterations{};
  double setTransformationEpsilon{}, setEuclideanFitnessEpsilon{};
  float setAngelThreshold{};
  int searchNumForComputeCent{}, fittingPlanePointNum{};
  float disToAngelThreshold{}, icpMatchPointsRatioTh{}, MinInitialresidualTh{}, loopCloudMatchMaxDis{};
  float scan_c_rat{}, scan_s_rat{}, scan_line_rat{}, scan_dis_rat{};
  int scan_c_search_n{}, scan_s_search_n{}, corner_size{};
  float avgcurature_th{}, map_filter_dis_th{}, map_filter_ratio_th{}, tra_filter_dis_th{}, tra_filter_ang_th{}, map_filter_setMeanK{}, map_filter_setStddevMulThresh{};
  float cell_size{};
  int chunkFliterPoseSizeTh{};
};

}  // namespace ql::qlslam_mapper
