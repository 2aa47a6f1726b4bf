/*
 * Builds the two loop-closure presets by value. A shared base is filled first, then each preset
 * overwrites the fields on which the two differ. A new setting needs a value in the base or in
 * both presets, else it keeps its initial value from the header.
 */
#include "loop/LcConfig.h"

namespace mapmerge {

namespace {

// The values both presets share; each preset then sets its six own values.
LcConfig make_common_lc_config() {
  LcConfig c;
  c.loop_closure_by_descriptor = true;
  c.loop_closure_by_euclidean_distance = true;
  // While this is true, the pose-graph verification skips its z comparison, so max_dist_in_z_axis
  // does not limit it.
  c.disable_z_axis_limit = true;
  c.euclidean_lc_process_filter = 1;
  c.euclidean_lc_search_range = 10.0;
  c.loop_closure_duration = 10.0;
  c.max_rot_diff_in_roll = 60.0;
  c.max_rot_diff_in_pitch = 60.0;
  c.max_rot_diff_in_yaw = 60.0;
  c.max_dist_diff_in_xy_axis = 6.0;
  c.max_dist_diff_in_z_axis = 3.0;
  c.max_dist_in_xy_axis = 11.0;
  c.max_dist_in_z_axis = 2.0;

  // A reference, so the writes below land in the returned c.
  LoopDescriptorConfig& d = c.descriptor_config;
  d.name.clear();
  d.flag = 0;
  d.ds_size = 0.1;
  d.plane_merge_normal_thre = 0.1;
  d.plane_merge_dis_thre = 0.3;
  d.plane_detection_thre = 0.01;
  d.voxel_size = 2.0;
  d.voxel_init_num = 10;
  d.proj_image_resolution = 0.5;
  d.proj_dis_min = 0.0;
  d.proj_dis_max = 5.0;
  d.corner_thre = 10.0;
  d.descriptor_near_num = 20;
  d.descriptor_min_len = 2.0;
  d.descriptor_max_len = 30.0;
  d.non_max_suppression_radius = 2.0;
  d.std_side_resolution = 0.2;
  d.skip_near_num = 50;
  d.candidate_num = 50;
  d.rough_dis_threshold = 0.01;
  d.vertex_diff_threshold = 0.5;
  d.icp_threshold = 0.35;
  d.normal_threshold = 0.2;
  d.dis_threshold = 0.5;
  return c;
}

}  // namespace

LcConfig make_handheld_lc_config() {
  LcConfig c = make_common_lc_config();
  c.loop_closure_path_angle_check = true;
  c.loop_verification_distance_check = true;
  // A loop must span at least 2 * 3 = 6 key frames.
  c.near_key_frame_num = 3;
  // check_matched_points_ratio compares strictly: at 0.5, 100 matches among 200 aligned points
  // fail and 101 pass the ratio test.
  c.matched_points_ratio_threshold = 0.5;
  c.descriptor_config.maximum_corner_num = 100;
  c.descriptor_config.sub_frame_num = 10;
  return c;
}

LcConfig make_vehicle_lc_config() {
  LcConfig c = make_common_lc_config();
  c.loop_closure_path_angle_check = false;
  // Without this check, verification goes straight to solving the pose graph.
  c.loop_verification_distance_check = false;
  c.near_key_frame_num = 4;
  c.matched_points_ratio_threshold = 0.3;
  c.descriptor_config.maximum_corner_num = 1000;
  c.descriptor_config.sub_frame_num = 20;
  return c;
}

}  // namespace mapmerge
