#pragma once
// Settings of the merge's descriptor loop search (voxel planes, corners,
// triangle descriptors, candidate selection and verification). The merge's
// loop-closure settings record embeds one; its two presets set every field.
// The SLAM library has a record of the same name with other fields; this one
// lives in the merge library's namespace.
//
// Every field is value-initialised. The two plane-merge thresholds have no
// default of their own and are 0 until a preset sets them.
#include <cstdint>
#include <string>

namespace mapmerge {

struct LoopDescriptorConfig {
  // Leading text and integer fields; empty and 0 in this system.
  std::string name;
  std::int32_t flag = 0;

  double ds_size = 0.5;
  std::int32_t maximum_corner_num = 30;
  double plane_merge_normal_thre = 0.0;
  double plane_merge_dis_thre = 0.0;
  double plane_detection_thre = 0.01;
  double voxel_size = 1.0;
  std::int32_t voxel_init_num = 10;
  double proj_image_resolution = 0.5;
  double proj_dis_min = 0.2;
  double proj_dis_max = 5.0;
  double corner_thre = 10.0;
  std::int32_t descriptor_near_num = 10;
  double descriptor_min_len = 1.0;
  double descriptor_max_len = 10.0;
  double non_max_suppression_radius = 3.0;
  double std_side_resolution = 0.2;
  std::int32_t skip_near_num = 50;
  std::int32_t candidate_num = 50;
  std::int32_t sub_frame_num = 10;
  double rough_dis_threshold = 0.03;
  double vertex_diff_threshold = 0.7;
  double icp_threshold = 0.5;
  double normal_threshold = 0.1;
  double dis_threshold = 0.3;
};

}  // namespace mapmerge
