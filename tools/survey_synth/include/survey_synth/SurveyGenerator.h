#pragma once
// Writes a complete synthetic survey: the device recording of the chosen
// model (".qlslam" for the M2, the device data file for the M4, ".qlxslam"
// for the K7), the task file and parameter profile that run it, and the
// ground truth (body trajectory and a dense sample of the scene surfaces).
// A legacy survey (M2 only) writes instead the recording the legacy SLAM run
// reads and its project folder "legacy/" (task, tuning and control files).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "survey_synth/LidarSynth.h"
#include "survey_synth/SensorRig.h"
#include "survey_synth/Trajectory.h"
#include "ql_survey_synth_export.h"

namespace ql::survey {

struct SurveyOptions {
  std::string output_dir;  // UTF-8; created when missing
  std::string name = "survey";
  DeviceModel device = DeviceModel::M2;
  LidarType lidar = LidarType::XT16;  // M2 / M4 heads
  std::string preset = "rooms";
  std::uint64_t seed = 1;
  bool moving_objects = false;
  WorkMode mode = WorkMode::HandHeld;
  // Cruise speed as a multiple of the mode's own (an indoor vehicle still
  // keeps to walking pace).
  double speed_factor = 1.0;
  // The device held pitched down by this angle, degrees (0: level).
  double pitch_deg = 0.0;
  double duration_s = 30.0;
  // Standing still at the start (IMU initialisation) and at the end.
  double static_start_s = 2.0;
  double static_end_s = 1.0;
  // Recording clock of trajectory time 0, whole seconds since 1970.
  std::int64_t epoch_s = 1797465600;
  double range_noise_m = 0.005;
  bool imu_noise = true;
  double imu_rate_hz = 200.0;
  // Motor angle records per second (models with a motor).
  double motor_rate_hz = 200.0;
  // Motor angle at trajectory time 0, degrees.
  double motor_start_deg = 0.0;
  bool rtk = true;
  // RTK fixes per second; 0 takes 10 Hz in a legacy survey (the legacy run
  // pairs a fix with a scan or a key pose only within 0.05 s) and 1 Hz
  // otherwise.
  double rtk_rate_hz = 0.0;
  // Intervals [t0, t1) of trajectory time without RTK fixes.
  std::vector<std::pair<double, double>> rtk_outages;
  int threads = 1;
  // Spacing of the truth surface sample, metres; 0 writes no truth cloud.
  double truth_spacing_m = 0.05;
  double truth_rate_hz = 100.0;
  // Keep the section files next to the recording (they are packed and then
  // removed otherwise).
  bool keep_sections = false;
  // The legacy survey: LiDAR mounted as the legacy run needs it, IMU text in
  // m/s^2, legacy mark lines, and the folder "legacy/" in place of the
  // standard task and profile. M2 with an XT16 or XT32 head only.
  bool legacy = false;
};

struct SurveyResult {
  std::string recording_path;
  std::string task_path;
  std::string profile_path;
  std::string truth_trajectory_path;        // body poses
  std::string truth_lidar_trajectory_path;  // LiDAR-base poses, the frame of a SLAM run's trajectory
  std::string truth_cloud_path;
  std::string sections_dir;  // empty unless kept
  std::string legacy_dir;    // legacy surveys: the run's project folder, ending with '/'
  LidarSynthStats lidar;
  std::size_t imu_samples = 0;
  std::size_t motor_samples = 0;
  std::size_t rtk_fixes = 0;
  std::size_t truth_points = 0;
};

// The generation; false and *error on any failure (a partly written survey
// may stay in the output folder, but never a recording that reports
// success). The sink, when given, sees every LiDAR point as it is encoded.
QL_SURVEY_SYNTH_EXPORT bool generateSurvey(const SurveyOptions& options, SurveyResult* result,
                                           std::string* error = nullptr, const EmittedPointSink& sink = {});

// Parameter profile YAML for the rig (sections of the run's profile). The
// dynamic-object filter is switched on when the survey has moving objects;
// its settings suit the rig's LiDAR head either way. Like a device's own
// profile it is the same whatever the recording's IMU rate: its IMU noise
// values are stated for the device IMU's 200 Hz, and a run adapts them to
// the rate it finds in the recording.
QL_SURVEY_SYNTH_EXPORT std::string profileYaml(const SensorRig& rig, bool gnss_enabled,
                                               bool moving_objects = false);
// Task file YAML naming the profile, the recording and the project folders
// (folders end with a separator).
QL_SURVEY_SYNTH_EXPORT std::string taskYaml(DeviceModel device, const std::string& project_name,
                                            const std::string& profile_path, const std::string& recording_path,
                                            const std::string& save_dir, const std::string& temp_dir);

}  // namespace ql::survey
