/*
 * Fills the process-wide ParamServer record from two YAML files: the project's mapconfig.yaml for
 * the job, then qlslam.yaml for the tuning values, whose folder the first file may name. Most
 * values are copied by macros that use the field's name as the key. Lists are also turned into
 * Eigen vectors and matrices, and the scan line count is adjusted to the recorded LiDAR. Once
 * everything is read, the mode and the range limits are normalised and the derived limits computed
 * from them, so loadParams has to finish before other code relies on the record.
 */
#include "config/ParamServer.h"

#include <yaml-cpp/yaml.h>

#include <QtCore/QString>

#include <algorithm>
#include <cmath>
#include <memory>

#include "input/Slam_status_loader.h"
#include "util/common_functions.h"
#include "util/qlslam_log.h"
#include "util/yaml_keys.h"

namespace ql::qlslam_mapper {

namespace {

// The process-wide slot. No lock: the run entry creates the record before it
// starts any thread and releases it after joining them all.
std::unique_ptr<ParamServer> g_param_server;

// The first three numbers of a list (the list holds at least three).
Eigen::Vector3d firstVector(const std::vector<double>& numbers) { return Eigen::Vector3d(numbers[0], numbers[1], numbers[2]); }

// Nine numbers row by row: element (r, c) is number 3r + c.
Eigen::Matrix3d rowMajorMatrix(const std::vector<double>& numbers) {
  // With the numbers 1 to 9 the first row is 1 2 3 and element (1, 0) is number 3, counted from 0,
  // which is 4. Filling by index matters because Eigen stores matrices by column by default, so a
  // plain memory copy would give the transpose. The list must hold at least nine numbers.
  Eigen::Matrix3d m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = numbers[static_cast<std::size_t>(3 * r + c)];
  return m;
}

// A range limit, or fallback when it is absent or does not convert. ".nan"
// converts but would pass every clamp and comparison below unchanged, so it
// counts as a value that does not convert.
float numberOr(const YAML::Node& task, const std::string& key, float fallback) {
  const float value = valueOr(task, key, fallback);
  // std::max(NaN, 30.0f) returns its first argument, because NaN < 30 is false, so a NaN limit
  // would get past the clamps in loadParams. With ".nan" as reconstruction_scope_max the result
  // here is the fallback, 90.
  return std::isnan(value) ? fallback : value;
}

}  // namespace

// Creates the record on the first call but loads nothing into it; loadParams is a separate step.
// The caller gets a plain pointer and does not own the record.
ParamServer* ParamServer::instance() {
  if (!g_param_server) g_param_server = std::make_unique<ParamServer>();
  return g_param_server.get();
}

// Pointers obtained from instance() dangle after this call. The next instance() makes a new
// record, which needs loadParams again. Calling it without a record does nothing.
void ParamServer::releaseInstance() { g_param_server.reset(); }

// Sets scanLines to 32 when the recording's status reports an XT32 and otherwise leaves it as it
// came in, so the caller must have put the configured value there before.
void ParamServer::applyLidarScanLines(int& scanLines, const std::string& projectFolder) {
  std::string dataSourceName;
  std::string projectTempPath;
  std::string correctionFileName;
  // Of the three results only the temporary path is used here: it is where the status loader
  // looks.
  getDataSourcePathAndName(projectFolder + "mapconfig.yaml", dataSourceName, projectTempPath, correctionFileName);
  Slam_status_loader status(projectTempPath);
  if (status.is_lidar_xt32()) scanLines = 32;
}

// Each macro reads the key named like the field into the field, with the
// field's type; the float fields that the tuning file gives as doubles are
// converted as doubles first. The order of the lines below is the order in
// which the keys are read, which decides the first missing key reported.
#define QLSLAM_READ(node, field) field = requiredValue<decltype(field)>(node, #field)
// #field turns the field's name into the key, so renaming a field also changes the key looked up
// in the file. Here the value is parsed as a double and then rounded to float, while QLSLAM_READ
// parses straight into the field's type.
#define QLSLAM_READ_AS_DOUBLE(node, field) field = static_cast<float>(requiredValue<double>(node, #field))

// Values are assigned one by one while reading. If a read throws, the fields before it already
// hold the new values, while the later ones, and the limits derived at the end, do not; such a
// record is a mix and should not be used. projectFolder must end with a separator, as the file
// names are appended directly.
void ParamServer::loadParams(const std::string& projectFolder) {
  const YAML::Node task = loadYaml(projectFolder + "mapconfig.yaml");
  QLSLAM_READ(task, project_name);
  QLSLAM_READ(task, project_savePath);
  QLSLAM_READ(task, qlslam_filename);
  QLSLAM_READ(task, project_tempPath);
  // Taken as it stands in the file; values other than 1 and 2 are replaced at the end.
  QLSLAM_READ(task, slam_mode);
  // From here on the task file has optional keys. Absent ones take the fallback given, unlike the
  // required keys above.
  total_pcdNum = valueOr(task, "total_pcdNum", 0);
  reconstruction_scope_max = numberOr(task, "reconstruction_scope_max", 90.0f);
  reconstruction_scope_min = numberOr(task, "reconstruction_scope_min", 1.0f);
  // The fallback applies only when the key is absent. A key that is present goes through
  // requiredValue, even if it has no value, so a damaged entry is not silently replaced by the
  // project folder. This line must come before qlslam.yaml is loaded, as it decides where that
  // file is: "/data/job/" gives "/data/job/qlslam.yaml".
  qlslamfilepath = task["qlslamfilepath"].IsDefined() ? requiredValue<std::string>(task, "qlslamfilepath") : projectFolder;
  correctionfilepath =
      task["correctionfilepath"].IsDefined() ? requiredValue<std::string>(task, "correctionfilepath") : projectFolder;
  gpsEnableFlag = valueOr(task, "gpsEnableFlag", false);
  gpsSmoothEnableFlag = valueOr(task, "gpsSmoothEnableFlag", false);
  ControlEnableFlag = valueOr(task, "ControlEnableFlag", false);
  // Without control points the file is not read, and a path left from an
  // earlier load does not stay behind.
  if (ControlEnableFlag)
    QLSLAM_READ(task, ControlFilePath);
  else
    ControlFilePath.clear();

  // Plain concatenation: the folder value ends with a separator.
  const YAML::Node tuning = loadYaml(qlslamfilepath + "qlslam.yaml");
  // In the tuning file everything is required except the two interpolation flags read with valueOr
  // below. A new QLSLAM_READ line therefore makes existing tuning files without that key unusable.
  QLSLAM_READ(tuning, scan_match_mindis);
  QLSLAM_READ(tuning, scan_match_maxdis);
  QLSLAM_READ(tuning, Cell_Size_scan2map_x);
  QLSLAM_READ(tuning, Cell_Size_scan2map_y);
  QLSLAM_READ(tuning, Cell_Size_scan2map_z);
  QLSLAM_READ(tuning, dis_indoor);
  QLSLAM_LOG << "initial slam_min_dis: " << reconstruction_scope_min << " scan_match_mindis: " << scan_match_mindis
             << " scan_match_maxdis: " << scan_match_maxdis;
  QLSLAM_READ(tuning, imuWeight_nub);
  QLSLAM_READ(tuning, imuWeight_roll);
  QLSLAM_READ(tuning, imu_err);
  QLSLAM_READ(tuning, imu_tp);
  QLSLAM_READ(tuning, time_log_th);
  QLSLAM_READ(tuning, imuInterpolationFlag);
  QLSLAM_READ(tuning, imuAberrationFlag);
  QLSLAM_READ(tuning, cloudSizeRatio);
  QLSLAM_READ(tuning, cloudSizeRatio1);
  QLSLAM_READ(tuning, initTime_th);
  QLSLAM_READ(tuning, slow_mapping_hz);
  QLSLAM_READ(tuning, fast_mapping_hz);
  QLSLAM_READ(tuning, imu_odom);
  QLSLAM_READ(tuning, useImuHeadingInitialization);
  QLSLAM_READ(tuning, N_SCAN);
  // Has to follow the read of N_SCAN, which would otherwise overwrite the 32 set for an XT32. For
  // other devices the value from the tuning file stands.
  applyLidarScanLines(N_SCAN, projectFolder);
  QLSLAM_READ(tuning, Horizon_SCAN);
  QLSLAM_READ(tuning, Frequency_Lidar);
  QLSLAM_READ(tuning, useGpsElevation);
  QLSLAM_READ(tuning, gpsCovThreshold);
  QLSLAM_READ(tuning, poseCovThreshold);
  QLSLAM_READ(tuning, AdjacentLaserPoseDis);
  QLSLAM_READ(tuning, AdjacentGpsPoseDis);
  QLSLAM_READ(tuning, gpsInitTime);
  QLSLAM_READ(tuning, maxGpsInitDuration);
  // The list is kept as read, and the Eigen vector is built from it right after. The same pairing
  // follows for the other lists, so a list changed later does not carry over to its vector or
  // matrix.
  gpsAntennaPos = requiredNumbers(tuning, "gpsAntennaPos", 3);
  gpsAntennaXyz = firstVector(gpsAntennaPos);
  QLSLAM_READ(tuning, lineFittingThreshold);
  QLSLAM_READ(tuning, icpRegistrationThreshold);
  // Optional, so a tuning file without this key or the next one still loads and leaves both flags
  // off.
  gpsOptInterpolationFlag = valueOr(tuning, "gpsOptInterpolationFlag", false);
  gpsTimeOffsetInterpolationFlag = valueOr(tuning, "gpsTimeOffsetInterpolationFlag", false);
  L_B_Trans = requiredNumbers(tuning, "L_B_Trans", 3);
  lbTranslation = firstVector(L_B_Trans);
  // Nine numbers, not three angles as the key might suggest: they are the elements of a 3x3
  // matrix, row by row. The same holds for extrinsicRPY.
  L_B_RPY = requiredNumbers(tuning, "L_B_RPY", 9);
  lbRotation = rowMajorMatrix(L_B_RPY);
  L_P_Trans = requiredNumbers(tuning, "L_P_Trans", 3);
  extLPTrans = firstVector(L_P_Trans);
  extrinsicRot = requiredNumbers(tuning, "extrinsicRot", 9);
  extrinsicRotMatrix = rowMajorMatrix(extrinsicRot);
  extrinsicRPY = requiredNumbers(tuning, "extrinsicRPY", 9);
  extrinsicRpyMatrix = rowMajorMatrix(extrinsicRPY);
  // Built from the matrix set one line above. Eigen does not check that the matrix is a rotation,
  // so the nine numbers must form one; otherwise the quaternion is not a unit quaternion and does
  // not match the matrix.
  extrinsicRpyQuaternion = Eigen::Quaterniond(extrinsicRpyMatrix);
  extrinsicTrans = requiredNumbers(tuning, "extrinsicTrans", 3);
  extrinsicTransVector = firstVector(extrinsicTrans);
  QLSLAM_READ(tuning, imuPreKey);
  QLSLAM_READ(tuning, readCloud_add);
  QLSLAM_READ_AS_DOUBLE(tuning, imuAccNoise);
  QLSLAM_READ_AS_DOUBLE(tuning, imuGyrNoise);
  QLSLAM_READ_AS_DOUBLE(tuning, imuAccBiasN);
  QLSLAM_READ_AS_DOUBLE(tuning, imuGyrBiasN);
  QLSLAM_READ_AS_DOUBLE(tuning, imuGravity);
  QLSLAM_READ(tuning, edgeThreshold);
  QLSLAM_READ(tuning, surfThreshold);
  QLSLAM_READ(tuning, edgeFeatureMinValidNum);
  QLSLAM_READ(tuning, surfFeatureMinValidNum);
  QLSLAM_READ(tuning, odometrySurfLeafSize);
  QLSLAM_READ(tuning, mappingCornerLeafSize);
  QLSLAM_READ(tuning, mappingSurfLeafSize);
  QLSLAM_READ(tuning, setMeanK_nub);
  QLSLAM_READ(tuning, setStddevMulThresh_nub);
  QLSLAM_READ(tuning, numberOfCores);
  QLSLAM_READ(tuning, setFilterMode);
  QLSLAM_READ(tuning, map_filter_th);
  QLSLAM_READ(tuning, filterDensityTh);
  QLSLAM_READ(tuning, submap_nub);
  QLSLAM_READ(tuning, submap_dis);
  QLSLAM_READ(tuning, d_mins);
  QLSLAM_READ(tuning, d_sa);
  QLSLAM_READ(tuning, d_sb);
  QLSLAM_READ(tuning, d_ma);
  QLSLAM_READ(tuning, d_mb);
  QLSLAM_READ(tuning, d_la);
  QLSLAM_READ(tuning, d_lb);
  QLSLAM_READ(tuning, d_lla);
  QLSLAM_READ(tuning, d_llb);
  QLSLAM_READ(tuning, d_i);
  QLSLAM_READ(tuning, d_is);
  QLSLAM_READ(tuning, dz);
  QLSLAM_READ(tuning, downsampleMatchPointTH);
  QLSLAM_READ(tuning, farPointsTH);
  QLSLAM_READ(tuning, submap_corner_d);
  QLSLAM_READ(tuning, submap_surf_d);
  QLSLAM_READ(tuning, submap_ss);
  QLSLAM_READ(tuning, submap_lr);
  QLSLAM_READ(tuning, submap_mi);
  QLSLAM_READ(tuning, submap_li);
  QLSLAM_READ(tuning, cur_a);
  QLSLAM_READ(tuning, cur_b);
  QLSLAM_READ(tuning, cur_i);
  QLSLAM_READ(tuning, cur_cdis);
  QLSLAM_READ(tuning, far_laserdis);
  QLSLAM_READ(tuning, res_w);
  // The spelling is that of the key in the tuning file. A change to the field name here needs the
  // same change in the files.
  QLSLAM_READ(tuning, min_motion_hreshold);
  QLSLAM_READ(tuning, max_motion_hreshold);
  QLSLAM_READ(tuning, init_roll_bias);
  QLSLAM_READ(tuning, init_pitch_bias);
  QLSLAM_READ(tuning, spec_zmax);
  QLSLAM_READ(tuning, spec_zmin);
  QLSLAM_READ(tuning, spec_2d);
  QLSLAM_READ(tuning, dis_s);
  QLSLAM_READ(tuning, dis_m);
  QLSLAM_READ(tuning, dis_l);
  QLSLAM_READ(tuning, min_s);
  QLSLAM_READ(tuning, match_dis);
  QLSLAM_READ(tuning, match_rt);
  QLSLAM_READ(tuning, match_tt);
  QLSLAM_READ(tuning, match_z);
  QLSLAM_READ(tuning, sdis2_as);
  QLSLAM_READ(tuning, sdis2_bs);
  QLSLAM_READ(tuning, savg_a);
  QLSLAM_READ(tuning, sdis_a);
  QLSLAM_READ(tuning, small_b);
  QLSLAM_READ(tuning, middle_a);
  QLSLAM_READ(tuning, middle_b);
  QLSLAM_READ(tuning, large2_a);
  QLSLAM_READ(tuning, large2_b);
  QLSLAM_READ(tuning, dis_ratio);
  QLSLAM_READ(tuning, far_match_th);
  QLSLAM_READ(tuning, avg_ratio);
  QLSLAM_READ(tuning, corner_r);
  QLSLAM_READ(tuning, surf_r);
  QLSLAM_READ(tuning, c_rn);
  QLSLAM_READ(tuning, s_rn);
  QLSLAM_READ(tuning, corner_d);
  QLSLAM_READ(tuning, surf_dis);
  QLSLAM_READ(tuning, dis_matchs);
  QLSLAM_READ(tuning, dis_matchc);
  QLSLAM_READ(tuning, small_si);
  QLSLAM_READ(tuning, small_ci);
  QLSLAM_READ(tuning, dis_si);
  QLSLAM_READ(tuning, dis_mi);
  QLSLAM_READ(tuning, nub);
  QLSLAM_READ(tuning, corner_num);
  QLSLAM_READ(tuning, surf_num);
  QLSLAM_READ(tuning, surf_nub);
  QLSLAM_READ(tuning, opt_num);
  QLSLAM_READ(tuning, s_r);
  QLSLAM_READ(tuning, fixed_num);
  QLSLAM_READ(tuning, d_dis);
  QLSLAM_READ(tuning, d_rat);
  QLSLAM_READ(tuning, cloudKeyIndexThreshold);
  // YAML keys are case-sensitive: this key and the next have a small k in "keyframe", while the
  // surroundingKeyframe keys after them have a capital one.
  QLSLAM_READ(tuning, surroundingkeyframeAddingDistThreshold);
  QLSLAM_READ(tuning, surroundingkeyframeAddingAngleThreshold);
  QLSLAM_READ(tuning, surroundingKeyframeDensity);
  QLSLAM_READ(tuning, surroundingKeyframeSearchRadius);
  QLSLAM_READ(tuning, cloudcoreandsurfSearchRadius);
  QLSLAM_READ(tuning, surroundingKeyframeSearchTime);
  QLSLAM_READ(tuning, surroundingKeyframeSearchnum);
  QLSLAM_READ(tuning, loop_submap_downsample_pa);
  QLSLAM_READ(tuning, loop_submap_downsample_pb);
  QLSLAM_READ(tuning, loop_sence_small_th);
  QLSLAM_READ(tuning, loop_sence_middle_th);
  QLSLAM_READ(tuning, loopClosureEnableFlag);
  QLSLAM_READ(tuning, loopfreq);
  QLSLAM_READ(tuning, PC_NUM_RING);
  QLSLAM_READ(tuning, PC_NUM_SECTOR);
  QLSLAM_READ(tuning, PC_MAX_RADIUS);
  QLSLAM_READ(tuning, NUM_EXCLUDE_RECENT);
  QLSLAM_READ(tuning, NUM_CANDIDATES_FROM_TREE);
  QLSLAM_READ(tuning, SEARCH_RATIO);
  QLSLAM_READ(tuning, SC_DIST_THRES);
  QLSLAM_READ(tuning, surroundingKeyframeSize);
  QLSLAM_READ(tuning, minTrajectoryLength);
  QLSLAM_READ(tuning, setSearchRadius);
  QLSLAM_READ(tuning, historyKeyframeSearchRadius);
  QLSLAM_READ(tuning, historyKeyframeSearchTimeDiff);
  QLSLAM_READ(tuning, historyKeyframeSearchNum);
  QLSLAM_READ(tuning, currentKeyframeSearchNum);
  QLSLAM_READ(tuning, historyKeyframeFitnessScore);
  QLSLAM_READ(tuning, searchNumForComputeCent);
  QLSLAM_READ(tuning, fittingPlanePointNum);
  QLSLAM_READ(tuning, disToAngelThreshold);
  QLSLAM_READ(tuning, icpMatchPointsRatioTh);
  QLSLAM_READ(tuning, MinInitialresidualTh);
  QLSLAM_READ(tuning, loopCloudMatchMaxDis);
  QLSLAM_READ(tuning, setMaxCorrespondenceDistance);
  QLSLAM_READ(tuning, setMaximumIterations);
  QLSLAM_READ(tuning, setTransformationEpsilon);
  QLSLAM_READ(tuning, setEuclideanFitnessEpsilon);
  QLSLAM_READ_AS_DOUBLE(tuning, setAngelThreshold);
  QLSLAM_READ(tuning, scan_c_rat);
  QLSLAM_READ(tuning, scan_s_rat);
  QLSLAM_READ(tuning, scan_line_rat);
  QLSLAM_READ(tuning, scan_dis_rat);
  QLSLAM_READ(tuning, scan_c_search_n);
  QLSLAM_READ(tuning, scan_s_search_n);
  QLSLAM_READ(tuning, corner_size);
  QLSLAM_READ(tuning, avgcurature_th);
  QLSLAM_READ(tuning, map_filter_dis_th);
  QLSLAM_READ(tuning, map_filter_ratio_th);
  QLSLAM_READ(tuning, tra_filter_dis_th);
  QLSLAM_READ(tuning, tra_filter_ang_th);
  QLSLAM_READ(tuning, map_filter_setMeanK);
  QLSLAM_READ(tuning, map_filter_setStddevMulThresh);
  QLSLAM_READ(tuning, cell_size);
  QLSLAM_READ(tuning, chunkFliterPoseSizeTh);

  // Any other value counts as mode 2, for example 0 or 7. This comes before cloud_add, which
  // depends on the mode.
  if (slam_mode != 1 && slam_mode != 2) slam_mode = 2;
  // The configured readCloud_add takes effect in mode 1 only; in mode 2 it is still required in
  // the file but has no influence on cloud_add.
  cloud_add = slam_mode == 1 ? readCloud_add : 0;
  // Together with the next line this keeps the upper limit within 30 to 90: 10 becomes 30, 120
  // becomes 90 and 60 stays. The lower limit is not clamped.
  reconstruction_scope_max = std::max(reconstruction_scope_max, 30.0f);
  reconstruction_scope_max = std::min(reconstruction_scope_max, 90.0f);
  // The two limits span both the matching range and the reconstruction range, so neither loses
  // points it needs. With matching from 2 to 60 and reconstruction from 1 to 80 the result is 1 to
  // 80. Computed after the clamp, so that a configured 120 counts as 90 here.
  lidar_min_dis = std::min(scan_match_mindis, reconstruction_scope_min);
  lidar_max_dis = std::max(scan_match_maxdis, reconstruction_scope_max);

  // Last, so that the record already holds the normalised and derived values rather than the raw
  // ones from the files.
  printParams();
}

#undef QLSLAM_READ
#undef QLSLAM_READ_AS_DOUBLE

}  // namespace ql::qlslam_mapper
