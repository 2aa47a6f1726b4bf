/*
 * Writes the loaded parameter record to the log as one block of labelled lines, so that a run's
 * settings can be read back later. The block holds the texts, the numbers and switches, and the
 * vectors and matrices derived from the YAML lists. Three local helpers convert what the log
 * stream cannot take directly: one turns UTF-8 texts into Qt strings, the other two append the
 * items of a list or an Eigen object to a line already begun. Nothing in the record changes here,
 * so the output shows the fields as they stand at the moment of the call.
 */
#include <QtCore/QString>

#include "config/ParamServer.h"
#include "util/qlslam_log.h"

namespace ql::qlslam_mapper {

namespace {

// Decodes the bytes as UTF-8, which keeps project names and folders with non-ASCII characters
// readable. An empty text gives an empty string, and its line then carries little more than the
// label.
QString text(const std::string& value) { return QString::fromStdString(value); }

// The numbers of a list or of a derived vector, one item each.
QDebug numbers(QDebug line, const std::vector<double>& values) {
  // Copies of a QDebug share one buffer, and the message goes out when the last copy is destroyed.
  // The values therefore join the label that the caller has already streamed, and callers may
  // ignore the returned copy. An empty list leaves the label alone on its line.
  for (const double v : values) line << v;
  return line;
}

// Works for any Eigen object with rows(), cols() and (r, c) access, so one template serves both
// Matrix3d and Vector3d. In Qt's default number format a double keeps six significant digits:
// 0.9999999 prints as 1, so a rotation copied from the log is not exact.
template <typename Matrix>
QDebug coefficients(QDebug line, const Matrix& m) {
  // Rows form the outer loop because Eigen stores columns first by default, and walking the
  // storage would print the transpose. A 3x3 matrix gives (0,0), (0,1), (0,2), (1,0) and so on,
  // the order in which its YAML list is read; a Vector3d has one column and gives its three
  // numbers in order.
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) line << m(r, c);
  return line;
}

}  // namespace

// Each QLSLAM_LOG statement makes one message. The labels are written by hand, so a field added to
// the class stays out of the log until it is added here too. The raw extrinsic lists,
// gpsAntennaXyz, extrinsicRpyQuaternion and pcdConversionDone are not printed.
void ParamServer::printParams() const {
  QLSLAM_LOG << "==== QLSLAM Parameters ====";
  QLSLAM_LOG << "project_name: " << text(project_name);
  QLSLAM_LOG << "project_savePath: " << text(project_savePath);
  QLSLAM_LOG << "qlslam_filename: " << text(qlslam_filename);
  // File names are appended to this folder without a separator: "/run/tmp/" gives
  // "/run/tmp/2.pcd", while "/run/tmp" would give "/run/tmp2.pcd". The trailing separator in this
  // line is therefore worth checking when frames are not found.
  QLSLAM_LOG << "project_tempPath: " << text(project_tempPath);
  QLSLAM_LOG << "qlslamfilepath: " << text(qlslamfilepath);
  QLSLAM_LOG << "correctionfilepath: " << text(correctionfilepath);
  QLSLAM_LOG << "ControlFilePath: " << text(ControlFilePath);
  // cloud_add is the number of frames skipped after each loaded one. With 2, frame loading, which
  // starts at number 2, goes on to 5 and 8; zero or a negative value loads every number.
  QLSLAM_LOG << "slam_mode: " << slam_mode << "total_pcdNum: " << total_pcdNum << "cloud_add: " << cloud_add;
  // The first two labels differ from their fields: slam_min_dis and slam_max_dis show
  // reconstruction_scope_min and reconstruction_scope_max. The two lidar limits follow the values
  // they are derived from, so they can be checked on the same line.
  QLSLAM_LOG << "slam_min_dis: " << reconstruction_scope_min << "slam_max_dis: " << reconstruction_scope_max
             << "scan_match_mindis: " << scan_match_mindis << "scan_match_maxdis: " << scan_match_maxdis
             << "lidar_min_dis: " << lidar_min_dis << "lidar_max_dis: " << lidar_max_dis << "dis_indoor: " << dis_indoor;
  QLSLAM_LOG << "Cell_Size_scan2map_x: " << Cell_Size_scan2map_x << "Cell_Size_scan2map_y: " << Cell_Size_scan2map_y
             << "Cell_Size_scan2map_z: " << Cell_Size_scan2map_z;
  // Frequency_Lidar sets the expected scan period: 10 gives 0.1 s. With 0 the period stays unknown
  // until the first scan measures it.
  QLSLAM_LOG << "N_SCAN: " << N_SCAN << "Horizon_SCAN: " << Horizon_SCAN << "Frequency_Lidar: " << Frequency_Lidar;
  QLSLAM_LOG << "gpsEnableFlag: " << gpsEnableFlag << "gpsSmoothEnableFlag: " << gpsSmoothEnableFlag
             << "ControlPointsEnableFlag: " << ControlEnableFlag << "useGpsElevation: " << useGpsElevation
             << "useImuHeadingInitialization: " << useImuHeadingInitialization;
  QLSLAM_LOG << "gpsCovThreshold: " << gpsCovThreshold << "poseCovThreshold: " << poseCovThreshold
             << "AdjacentLaserPoseDis: " << AdjacentLaserPoseDis << "AdjacentGpsPoseDis: " << AdjacentGpsPoseDis
             << "gpsInitTime: " << gpsInitTime << "maxGpsInitDuration: " << maxGpsInitDuration;
  // Prints the whole list as loaded, so entries beyond the three that gpsAntennaXyz takes show up
  // as well.
  numbers(QLSLAM_LOG << "gpsAntennaPos: ", gpsAntennaPos);
  QLSLAM_LOG << "lineFittingThreshold: " << lineFittingThreshold << "icpRegistrationThreshold: " << icpRegistrationThreshold
             << "gpsOptInterpolationFlag: " << gpsOptInterpolationFlag
             << "gpsTimeOffsetInterpolationFlag: " << gpsTimeOffsetInterpolationFlag;
  // imu_tp is the step in seconds for filling gaps between IMU samples, used only when
  // imuInterpolationFlag is true. A gap of 0.01 s with a step of 0.004 gives ceil(2.5) = 3 parts,
  // hence two inserted samples; a step of zero or one longer than the gap inserts none.
  QLSLAM_LOG << "imuWeight_nub: " << imuWeight_nub << "imuWeight_roll: " << imuWeight_roll << "imu_err: " << imu_err
             << "imu_tp: " << imu_tp << "time_log_th: " << time_log_th << "imuInterpolationFlag: " << imuInterpolationFlag
             << "imuAberrationFlag: " << imuAberrationFlag << "imu_odom: " << imu_odom;
  QLSLAM_LOG << "cloudSizeRatio: " << cloudSizeRatio << "cloudSizeRatio1: " << cloudSizeRatio1 << "initTime_th: " << initTime_th
             << "slow_mapping_hz: " << slow_mapping_hz << "fast_mapping_hz: " << fast_mapping_hz;
  QLSLAM_LOG << "imuPreKey: " << imuPreKey << "readCloud_add: " << readCloud_add << "imuAccNoise: " << imuAccNoise
             << "imuGyrNoise: " << imuGyrNoise << "imuAccBiasN: " << imuAccBiasN << "imuGyrBiasN: " << imuGyrBiasN
             << "imuGravity: " << imuGravity;
  coefficients(QLSLAM_LOG << "lbTranslation: ", lbTranslation);
  coefficients(QLSLAM_LOG << "lbRotation: ", lbRotation);
  coefficients(QLSLAM_LOG << "extLPTrans: ", extLPTrans);
  // This label and the next two carry the names of the YAML lists, but the values come from the
  // derived matrices and vector.
  coefficients(QLSLAM_LOG << "extrinsicRot: ", extrinsicRotMatrix);
  coefficients(QLSLAM_LOG << "extrinsicRPY: ", extrinsicRpyMatrix);
  coefficients(QLSLAM_LOG << "extrinsicTrans: ", extrinsicTransVector);
  QLSLAM_LOG << "edgeThreshold: " << edgeThreshold << "surfThreshold: " << surfThreshold
             << "edgeFeatureMinValidNum: " << edgeFeatureMinValidNum << "surfFeatureMinValidNum: " << surfFeatureMinValidNum;
  QLSLAM_LOG << "odometrySurfLeafSize: " << odometrySurfLeafSize << "mappingCornerLeafSize: " << mappingCornerLeafSize
             << "mappingSurfLeafSize: " << mappingSurfLeafSize;
  QLSLAM_LOG << "setMeanK_nub: " << setMeanK_nub << "setStddevMulThresh_nub: " << setStddevMulThresh_nub
             << "numberOfCores: " << numberOfCores << "setFilterMode: " << setFilterMode << "map_filter_th: " << map_filter_th
             << "filterDensityTh: " << filterDensityTh << "submap_nub: " << submap_nub << "submap_dis: " << submap_dis;
  QLSLAM_LOG << "d_mins: " << d_mins << "d_sa: " << d_sa << "d_sb: " << d_sb << "d_ma: " << d_ma << "d_mb: " << d_mb
             << "d_la: " << d_la << "d_lb: " << d_lb << "d_lla: " << d_lla << "d_llb: " << d_llb << "d_i: " << d_i
             << "d_is: " << d_is << "dz: " << dz << "downsampleMatchPointTH: " << downsampleMatchPointTH
             << "farPointsTH: " << farPointsTH;
  QLSLAM_LOG << "submap_corner_d: " << submap_corner_d << "submap_surf_d: " << submap_surf_d << "submap_ss: " << submap_ss
             << "submap_lr: " << submap_lr << "submap_mi: " << submap_mi << "submap_li: " << submap_li;
  QLSLAM_LOG << "cur_a: " << cur_a << "cur_b: " << cur_b << "cur_i: " << cur_i << "cur_cdis: " << cur_cdis
             << "far_laserdis: " << far_laserdis << "res_w: " << res_w << "min_motion_hreshold: " << min_motion_hreshold
             << "max_motion_hreshold: " << max_motion_hreshold << "init_roll_bias: " << init_roll_bias
             << "init_pitch_bias: " << init_pitch_bias;
  QLSLAM_LOG << "spec_zmax: " << spec_zmax << "spec_zmin: " << spec_zmin << "spec_2d: " << spec_2d << "dis_s: " << dis_s
             << "dis_m: " << dis_m << "dis_l: " << dis_l << "min_s: " << min_s;
  QLSLAM_LOG << "match_dis: " << match_dis << "match_rt: " << match_rt << "match_tt: " << match_tt << "match_z: " << match_z;
  QLSLAM_LOG << "sdis2_as: " << sdis2_as << "sdis2_bs: " << sdis2_bs << "savg_a: " << savg_a << "sdis_a: " << sdis_a
             << "small_b: " << small_b << "middle_a: " << middle_a << "middle_b: " << middle_b << "large2_a: " << large2_a
             << "large2_b: " << large2_b << "dis_ratio: " << dis_ratio << "far_match_th: " << far_match_th
             << "avg_ratio: " << avg_ratio;
  QLSLAM_LOG << "corner_r: " << corner_r << "surf_r: " << surf_r << "c_rn: " << c_rn << "s_rn: " << s_rn
             << "corner_d: " << corner_d << "surf_dis: " << surf_dis;
  QLSLAM_LOG << "dis_matchs: " << dis_matchs << "dis_matchc: " << dis_matchc << "small_si: " << small_si
             << "small_ci: " << small_ci << "dis_si: " << dis_si << "dis_mi: " << dis_mi;
  QLSLAM_LOG << "nub: " << nub << "corner_num: " << corner_num << "surf_num: " << surf_num << "surf_nub: " << surf_nub
             << "opt_num: " << opt_num << "s_r: " << s_r << "fixed_num: " << fixed_num << "d_dis: " << d_dis
             << "d_rat: " << d_rat;
  QLSLAM_LOG << "cloudKeyIndexThreshold: " << cloudKeyIndexThreshold
             << "surroundingkeyframeAddingDistThreshold: " << surroundingkeyframeAddingDistThreshold
             << "surroundingkeyframeAddingAngleThreshold: " << surroundingkeyframeAddingAngleThreshold
             << "surroundingKeyframeDensity: " << surroundingKeyframeDensity
             << "surroundingKeyframeSearchRadius: " << surroundingKeyframeSearchRadius
             << "cloudcoreandsurfSearchRadius: " << cloudcoreandsurfSearchRadius
             << "surroundingKeyframeSearchTime: " << surroundingKeyframeSearchTime
             << "surroundingKeyframeSearchnum: " << surroundingKeyframeSearchnum
             << "surroundingKeyframeSize: " << surroundingKeyframeSize;
  // These values are printed whether or not loopClosureEnableFlag is true, so their presence does
  // not show that loop closure is on.
  QLSLAM_LOG << "loop_submap_downsample_pa: " << loop_submap_downsample_pa
             << "loop_submap_downsample_pb: " << loop_submap_downsample_pb << "loop_sence_small_th: " << loop_sence_small_th
             << "loop_sence_middle_th: " << loop_sence_middle_th << "loopClosureEnableFlag: " << loopClosureEnableFlag
             << "loopfreq: " << loopfreq;
  QLSLAM_LOG << "PC_NUM_RING: " << PC_NUM_RING << "PC_NUM_SECTOR: " << PC_NUM_SECTOR << "PC_MAX_RADIUS: " << PC_MAX_RADIUS
             << "NUM_EXCLUDE_RECENT: " << NUM_EXCLUDE_RECENT << "NUM_CANDIDATES_FROM_TREE: " << NUM_CANDIDATES_FROM_TREE
             << "SEARCH_RATIO: " << SEARCH_RATIO << "SC_DIST_THRES: " << SC_DIST_THRES;
  // setSearchRadius is a switch and prints as true or false; the distance is in
  // historyKeyframeSearchRadius.
  QLSLAM_LOG << "minTrajectoryLength: " << minTrajectoryLength << "setSearchRadius: " << setSearchRadius
             << "historyKeyframeSearchRadius: " << historyKeyframeSearchRadius
             << "historyKeyframeSearchTimeDiff: " << historyKeyframeSearchTimeDiff
             << "historyKeyframeSearchNum: " << historyKeyframeSearchNum
             << "currentKeyframeSearchNum: " << currentKeyframeSearchNum
             << "historyKeyframeFitnessScore: " << historyKeyframeFitnessScore;
  QLSLAM_LOG << "searchNumForComputeCent: " << searchNumForComputeCent << "fittingPlanePointNum: " << fittingPlanePointNum
             << "disToAngelThreshold: " << disToAngelThreshold << "icpMatchPointsRatioTh: " << icpMatchPointsRatioTh
             << "MinInitialresidualTh: " << MinInitialresidualTh << "loopCloudMatchMaxDis: " << loopCloudMatchMaxDis;
  // The two epsilons are doubles, and in Qt's default format a small one appears with an exponent,
  // 0.000001 as 1e-06.
  QLSLAM_LOG << "setMaxCorrespondenceDistance: " << setMaxCorrespondenceDistance
             << "setMaximumIterations: " << setMaximumIterations << "setTransformationEpsilon: " << setTransformationEpsilon
             << "setEuclideanFitnessEpsilon: " << setEuclideanFitnessEpsilon << "setAngelThreshold: " << setAngelThreshold;
  QLSLAM_LOG << "scan_c_rat: " << scan_c_rat << "scan_s_rat: " << scan_s_rat << "scan_line_rat: " << scan_line_rat
             << "scan_dis_rat: " << scan_dis_rat << "scan_c_search_n: " << scan_c_search_n
             << "scan_s_search_n: " << scan_s_search_n << "corner_size: " << corner_size << "avgcurature_th: " << avgcurature_th;
  QLSLAM_LOG << "map_filter_dis_th: " << map_filter_dis_th << "map_filter_ratio_th: " << map_filter_ratio_th
             << "tra_filter_dis_th: " << tra_filter_dis_th << "tra_filter_ang_th: " << tra_filter_ang_th
             << "map_filter_setMeanK: " << map_filter_setMeanK
             << "map_filter_setStddevMulThresh: " << map_filter_setStddevMulThresh << "cell_size: " << cell_size
             << "chunkFliterPoseSizeTh: " << chunkFliterPoseSizeTh;
}

}  // namespace ql::qlslam_mapper
