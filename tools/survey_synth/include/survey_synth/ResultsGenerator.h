#pragma once
// Synthetic SLAM results for map-merge tests: data sets cut from one
// continuous trajectory through one scene, each written as a processed
// recording is (a LAS map and a .qldata result container), with its pose
// errors under our control and the truth beside it.
//
// Per data set the reported frame pose is F * D(t) * truth(t): truth(t) is
// the LiDAR frame pose in the scene (on the M2 it includes the motor turn,
// body * Ry(angle)), F the data set's frame and D(t) an optional drift. The
// points of a frame are written through its reported pose, so the map agrees
// with its own trajectory as a SLAM map does.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "survey_synth/SensorRig.h"
#include "survey_synth/Trajectory.h"
#include "ql_survey_synth_export.h"

namespace ql::survey {

// "own": F is the inverse of the levelled LiDAR pose at the span's first
// frame (heading and position kept, tilt dropped), the frame a SLAM run
// starts in. "geo": F moves the scene frame by `geo_offset`, so the data
// sets lie in large geo-referenced coordinates.
enum class ResultsFrame { Own,
                          Geo };

// A data set's part of the trajectory, trajectory seconds. Frames are the
// 10 Hz instants inside [t0_s, t1_s], both ends included. A span that starts
// where the one before it ends continues it (the two share that frame and
// form a chain); any other span starts a chain of its own.
struct ResultsSpan {
  double t0_s = 0.0;
  double t1_s = 0.0;
};

struct ResultsOptions {
  std::string output_dir;  // UTF-8; created when missing
  // Data set i (1-based) is written to <output_dir>/<name><i>/.
  std::string name = "set";
  DeviceModel device = DeviceModel::M2;  // M2 or K7
  LidarType lidar = LidarType::XT16;     // M2 head
  std::string preset = "rooms";
  std::uint64_t seed = 1;
  WorkMode mode = WorkMode::HandHeld;
  // Empty: a chain of 90 s and 60 s, long enough for the merge's loop search
  // (the second span revisits the first).
  std::vector<ResultsSpan> spans;
  ResultsFrame frame = ResultsFrame::Own;
  Eigen::Vector3d geo_offset = Eigen::Vector3d(500000.0, 4000000.0, 100.0);
  // Drift D(t), t counted from the span's first frame: a turn about the
  // vertical through the span's first position and a translation, in the
  // scene frame.
  double drift_heading_deg_s = 0.0;
  Eigen::Vector3d drift_m_s = Eigen::Vector3d::Zero();
  // Points kept per frame (fewer when the sweep hits less).
  int points_per_frame = 1500;
  double range_noise_m = 0.005;
  // RTK rows as a receiver writes them (fixed solutions, one per whole
  // second of the span), in both frames. The rows always lie in the geo
  // frame (scene + geo_offset, read as WGS 84 / UTM zone 50N easting,
  // northing and ellipsoidal height) at the antenna: the body pose (on the
  // M2 the LiDAR pose without its motor turn) applied to the lever arm.
  // Latitude and longitude (radians) come from PROJ; the height field holds
  // the ellipsoidal height less a constant stand-in undulation, which the
  // last field holds. Each data set with rows also gets <set>.truth_geo.txt
  // (the truth in the geo frame) and the lever arm in its status document
  // (rtk_calib_xyz).
  bool rtk = false;
  // Antenna in the body frame, metres.
  Eigen::Vector3d rtk_lever = Eigen::Vector3d(0.0, 0.0, 0.3);
  // One-sigma horizontal noise of the rows, metres (vertical: twice that);
  // drawn from the seed.
  double rtk_noise_m = 0.0;
  // Three marks per data set (mark table and the algorithm's mark points);
  // false leaves both tables out.
  bool marks = true;
  // Recording clock of trajectory time 0, whole seconds since 1970.
  std::int64_t epoch_s = 1797465600;
  // Worker threads for the ray casting; the output does not depend on it.
  int threads = 1;
  // The scene's moving objects in the frames: their points get LAS class 18,
  // the others 0, and each data set also gets <set>.poses.txt (per frame:
  // time as in the LAS GPS time, x, y, z, roll, pitch, yaw of the reported
  // pose as the container holds it, R = Rz(yaw) Ry(pitch) Rx(roll)) and
  // <set>.trajectory.las (a point per frame at the pose, GPS time = the frame
  // time).
  bool moving = false;
};

struct DataSetResult {
  std::string folder;
  std::string las_path;
  std::string qldata_path;
  // Truth trajectory in the output frame (pose text, absolute times) and the
  // transform of the data set's frame into the output frame (4x4 text).
  std::string truth_path;
  std::string frame_to_output_path;
  // With RTK rows: the truth in the geo frame (same text form and times as
  // the truth), and the number of rows.
  std::string truth_geo_path;
  std::size_t rtk_fixes = 0;
  // With moving objects only.
  std::string poses_path;
  std::string trajectory_las_path;
  std::size_t moving_points = 0;
  std::uint64_t base_time = 0;
  std::size_t frames = 0;
  std::size_t points = 0;
  std::string cur_id;
  std::string ref_id;
  double match_succeed_time = -1.0;  // relative to base_time; -1 for a chain's first set
  Eigen::Isometry3d frame_to_output = Eigen::Isometry3d::Identity();
};

struct ResultsSummary {
  std::vector<DataSetResult> sets;
  // Transform of the output frame into the scene frame, also written as
  // <output_dir>/output_to_scene.txt.
  Eigen::Isometry3d output_to_scene = Eigen::Isometry3d::Identity();
  std::string output_to_scene_path;
};

// Writes every data set; false and *error on bad options or a failed write
// (files are written under temporary names and renamed, so a failure never
// leaves a half file under a final name).
QL_SURVEY_SYNTH_EXPORT bool generateResults(const ResultsOptions& options, ResultsSummary* summary,
                                            std::string* error = nullptr);

// Arguments after the word "results":
//   --out <folder> [--name <name>] [--model M2|K7] [--lidar XT16|XT32|XT32_300]
//   [--preset rooms|street] [--seed <n>] [--mode handheld|backpack|vehicle]
//   [--span <t0>:<t1>]... [--frame own|geo] [--geo-offset <x>,<y>,<z>]
//   [--drift-heading <deg/s>] [--drift <vx>,<vy>,<vz>] [--points <n>]
//   [--range-noise <m>] [--rtk] [--rtk-lever <x>,<y>,<z>] [--rtk-noise <m>] [--no-marks]
//   [--moving] [--epoch <s>] [--threads <n>]
QL_SURVEY_SYNTH_EXPORT bool parseResultsArgs(const std::vector<std::string>& args, ResultsOptions* options,
                                             std::string* error);
// Generates and prints what was written as "key: value" lines; 0 on success,
// 2 on bad arguments, 1 when the generation fails. Never throws.
QL_SURVEY_SYNTH_EXPORT int runResultsCommand(const std::vector<std::string>& args, std::ostream& out,
                                             std::ostream& err);

// The trajectory table (type 10) of a .qldata container as poses with
// absolute times (base time + row time); a container without one (a legacy
// run's) gives its base-time table (type 1: base time + row time, rotation
// Rz(yaw) Ry(pitch) Rx(roll)). nullopt and *error when the container cannot
// be read or holds neither.
QL_SURVEY_SYNTH_EXPORT std::optional<std::vector<Pose>> readContainerTrajectory(const std::filesystem::path& path,
                                                                                std::string* error = nullptr);
// A pose text, or a container when the name ends in ".qldata".
QL_SURVEY_SYNTH_EXPORT std::optional<std::vector<Pose>> readPoses(const std::filesystem::path& path,
                                                                  std::string* error = nullptr);

// A rigid transform as four lines of four numbers (shortest exact decimal
// form). Temporary name and rename.
QL_SURVEY_SYNTH_EXPORT bool writeTransformText(const std::filesystem::path& path, const Eigen::Isometry3d& transform,
                                               std::string* error = nullptr);
QL_SURVEY_SYNTH_EXPORT std::optional<Eigen::Isometry3d> readTransformText(const std::filesystem::path& path,
                                                                          std::string* error = nullptr);

}  // namespace ql::survey
