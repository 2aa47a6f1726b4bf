#pragma once
// Accuracy of a SLAM result against the survey's truth: absolute trajectory
// error after a rigid alignment, relative error per travelled distance and
// distances of the result cloud to the scene surfaces.
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "survey_synth/Scene.h"
#include "survey_synth/Trajectory.h"
#include "ql_survey_synth_export.h"

namespace ql::survey {

struct ErrorStats {
  std::size_t count = 0;
  double rmse = 0.0;
  double mean = 0.0;
  double median = 0.0;
  double max = 0.0;
};

struct AteResult {
  // Pairs used: result poses whose time falls inside the truth's time span.
  std::size_t matched = 0;
  // Rigid transform (no scale) that maps the result frame onto the truth
  // frame, by the closed-form least-squares fit of the matched positions.
  Eigen::Isometry3d alignment = Eigen::Isometry3d::Identity();
  double alignment_translation_m = 0.0;
  double alignment_rotation_deg = 0.0;
  // Position errors after the alignment, metres.
  ErrorStats aligned;
  // Position errors without any alignment, metres.
  ErrorStats unaligned;
};

struct RelativeErrorResult {
  double segment_m = 10.0;
  std::size_t segments = 0;
  // Translation error of each segment's relative motion, metres, and the
  // same as a percentage of the segment length.
  ErrorStats translation_m;
  double mean_translation_percent = 0.0;
  // Rotation error of each segment's relative motion, degrees.
  ErrorStats rotation_deg;
};

struct CloudDistanceResult {
  std::size_t count = 0;
  double mean_m = 0.0;
  double p50_m = 0.0;
  double p90_m = 0.0;
  double p95_m = 0.0;
  double p99_m = 0.0;
  double max_m = 0.0;
};

// Truth pose at t_s by linear/slerp interpolation of time-sorted poses;
// false when t_s lies outside their span.
QL_SURVEY_SYNTH_EXPORT bool interpolatePose(const std::vector<Pose>& sorted_poses, double t_s,
                                            Pose* out);

// Each result pose is paired with the truth interpolated at its time;
// result poses outside the truth's span are left out. Fewer than three pairs
// give matched < 3 and zero statistics.
QL_SURVEY_SYNTH_EXPORT AteResult absoluteTrajectoryError(const std::vector<Pose>& truth,
                                                         const std::vector<Pose>& result);

// For every result pose i, the first later pose j at least segment_m of truth
// path further: the error of result relative motion (i to j) against the
// truth relative motion. Invariant to any rigid transform of the result.
QL_SURVEY_SYNTH_EXPORT RelativeErrorResult relativeError(const std::vector<Pose>& truth,
                                                         const std::vector<Pose>& result,
                                                         double segment_m = 10.0);

// Distance of each point to the nearest static scene surface, after mapping
// it by `result_to_truth` (identity: the cloud is already in the truth frame).
QL_SURVEY_SYNTH_EXPORT CloudDistanceResult cloudToSceneDistance(
    const Scene& scene, const std::vector<Eigen::Vector3d>& points,
    const Eigen::Isometry3d& result_to_truth = Eigen::Isometry3d::Identity());

// Points of a result cloud left by the scene's moving objects.
struct MovingObjectResult {
  // Points within 0.1 m of the volume an object sweeps during its crossing
  // and farther than 0.1 m from every static surface.
  std::size_t moving_points = 0;
  // Points within 0.05 m of a static surface.
  std::size_t static_points_5cm = 0;
};

// Distance from p to the volume moving object `object` sweeps between its t0_s
// and t1_s (0 inside it).
QL_SURVEY_SYNTH_EXPORT double distanceToSweptVolume(const MovingObject& object, const Eigen::Vector3d& p);

// The figures above for a cloud mapped by result_to_truth.
QL_SURVEY_SYNTH_EXPORT MovingObjectResult movingObjectFigure(
    const Scene& scene, const std::vector<Eigen::Vector3d>& points,
    const Eigen::Isometry3d& result_to_truth = Eigen::Isometry3d::Identity());

// The tool's "metrics" subcommand, arguments after the word "metrics":
//   --truth <poses> --result <poses> [--cloud <pcd|las|txt>]
//   [--preset <name>] [--seed <n>] [--segment <m>] [--no-align-cloud]
//   [--moving --duration <s>]
// Poses are a pose text (a SLAM run's trajectory text too) or a .qldata
// container (its trajectory table, at absolute times: base time + row time).
// With --moving the scene gets the moving objects the generator made for a
// survey of that duration, and the cloud figures include the points they left.
// The scene for the cloud figures is rebuilt from its preset and seed (the
// generator's are deterministic); the cloud is mapped by the trajectory
// alignment unless --no-align-cloud is given.
// Prints the figures as "key: value" lines to `out`; returns 0 on success,
// 2 on bad arguments, 1 when an input cannot be read. Never throws.
QL_SURVEY_SYNTH_EXPORT int runMetricsCommand(const std::vector<std::string>& args, std::ostream& out,
                                             std::ostream& err);

}  // namespace ql::survey
