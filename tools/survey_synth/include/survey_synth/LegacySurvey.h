#pragma once
// Files of a legacy survey: the M2 recording as the legacy SLAM run reads it,
// with the run's own project folder beside it (task file mapconfig.yaml,
// tuning file qlslam.yaml, control points). Each writer returns the file's
// bytes so that tests can check a string.
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "survey_synth/ImuSynth.h"
#include "survey_synth/SensorRig.h"
#include "survey_synth/Trajectory.h"
#include "ql_survey_synth_export.h"

namespace ql::survey {

// The legacy run maps a scan in the body frame (rotation L_B_RPY, then
// L_B_Trans) but saves its points through key poses that undo only this fixed
// rotation, so its rig must carry exactly this LiDAR mounting: LiDAR
// (x, y, z) lies along body (y, x, -z), Rz(pi/2) Rx(pi).
QL_SURVEY_SYNTH_EXPORT Eigen::Matrix3d legacyLidarRotation();

// The M2 rig with the legacy mounting (the M2's translation kept).
QL_SURVEY_SYNTH_EXPORT SensorRig legacyRig(LidarType lidar);

// Side rules of the mark triangle: the run assigns surveyed points to marks by
// comparing side lengths within 0.8 m, so every side is at least 2 m (a
// shorter side could also match a point with itself) and the sides differ
// pairwise by at least 2 m.
inline constexpr double kLegacyMarkSideMin_m = 2.0;
inline constexpr double kLegacyMarkSideGap_m = 2.0;
// The run also fits a rigid correction to the three marks, which a nearly
// straight triangle leaves loose about its line: every height at least 1 m.
inline constexpr double kLegacyMarkHeightMin_m = 1.0;

struct LegacyMark {
  int index = 0;     // from 1
  double t_s = 0.0;  // trajectory seconds
  double motor_angle_deg = 0.0;
  Eigen::Vector3d lidar_w = Eigen::Vector3d::Zero();  // LiDAR origin, scene frame
};

// True when the three positions meet the side and height rules.
QL_SURVEY_SYNTH_EXPORT bool legacyMarkTriangleValid(const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                                                    const Eigen::Vector3d& c);

// Three marks during the walk (after the standing start and a second clear of
// either standing time, so that each lies between two key frames) whose
// LiDAR positions meet the side rules with the widest margin found on a time
// grid. nullopt and *error when the route allows none.
QL_SURVEY_SYNTH_EXPORT std::optional<std::vector<LegacyMark>> chooseLegacyMarks(const Trajectory& trajectory,
                                                                                const SensorRig& rig,
                                                                                std::string* error = nullptr);

// "markinfo.txt" in the legacy form: "index time angle" per line (recording
// clock seconds, motor angle in degrees).
QL_SURVEY_SYNTH_EXPORT std::string legacyMarkText(const std::vector<LegacyMark>& marks, double epoch_s);

// Control-point file: per mark "M<index>,easting,northing,height" of its LiDAR
// origin in the RTK's projected frame (scene x east, y north, from origin_enh).
QL_SURVEY_SYNTH_EXPORT std::string legacyControlPointsText(const std::vector<LegacyMark>& marks,
                                                           const Eigen::Vector3d& origin_enh);

struct LegacyTaskFiles {
  std::string project_name;
  std::string recording_name;  // base name, without ".qlslam"
  // Absolute folders ending with '/'.
  std::string save_dir;
  std::string temp_dir;
  std::string tuning_dir;
  std::string control_file;  // absolute path
  bool gnss = true;
};

// Task file "mapconfig.yaml" with every key the legacy run reads.
QL_SURVEY_SYNTH_EXPORT std::string legacyTaskYaml(const LegacyTaskFiles& files);

// Tuning file "qlslam.yaml" with every key of the legacy run, for the rig and
// the generator's IMU model.
QL_SURVEY_SYNTH_EXPORT std::string legacyTuningYaml(const SensorRig& rig, const ImuNoise& noise,
                                                    double gravity_m_s2);

}  // namespace ql::survey
