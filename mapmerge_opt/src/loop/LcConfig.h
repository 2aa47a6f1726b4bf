#pragma once
// Settings of the merge's loop closure: switches, counts and limits of the
// candidate searches and checks, and the descriptor settings from which the
// loop closure builds its descriptor database. Nothing reads them from a file:
// a run takes one of the two presets below (vehicle for "onboard" data sets,
// hand-held otherwise). Angles in degrees, distances in metres, times in
// seconds.
//
// Every field is value-initialised, so a record that has not been through a
// preset holds zeros and false instead of indeterminate values.
#include "loop/LoopDescriptorConfig.h"

#include <cstdint>

namespace mapmerge {

struct LcConfig {
  bool loop_closure_by_descriptor = false;
  // Search a candidate by distance when the descriptor search found none.
  bool loop_closure_by_euclidean_distance = false;
  bool loop_closure_path_angle_check = false;
  // The pose-graph verification first compares the candidate's position with
  // the one the loop predicts, against max_dist_in_xy_axis / _z_axis.
  bool loop_verification_distance_check = false;
  // Skip every z-axis limit of the loop checks.
  bool disable_z_axis_limit = false;
  // The distance search runs for every n-th processed key frame; the engine
  // takes a value below 1 as 1.
  std::int32_t euclidean_lc_process_filter = 0;
  // Neighbourhood of a key frame in key-frame indices; a loop spans at least
  // twice this many key frames.
  std::int32_t near_key_frame_num = 0;
  double euclidean_lc_search_range = 0.0;
  // Quiet time after an accepted loop for key frames of the same data set.
  double loop_closure_duration = 0.0;
  double max_rot_diff_in_roll = 0.0;
  double max_rot_diff_in_pitch = 0.0;
  double max_rot_diff_in_yaw = 0.0;
  double max_dist_diff_in_xy_axis = 0.0;
  double max_dist_diff_in_z_axis = 0.0;  // carried, not read by the loop closure
  // Offset limits between the origin poses of a same-data-set loop, and the
  // bounds of the verification's distance check.
  double max_dist_in_xy_axis = 0.0;
  double max_dist_in_z_axis = 0.0;
  double matched_points_ratio_threshold = 0.0;
  LoopDescriptorConfig descriptor_config;
};

LcConfig make_handheld_lc_config();
LcConfig make_vehicle_lc_config();

}  // namespace mapmerge
