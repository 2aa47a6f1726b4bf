// The loop-closure settings: value-initialised defaults and the two presets,
// field by field.
#include "loop/LcConfig.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

using mapmerge::LcConfig;

// Every numeric field in declaration order, by name (bools as 0 / 1).
std::vector<std::pair<std::string, double>> fieldsOf(const LcConfig& c) {
  // Bools and integers widen to double, and the values used here are small enough to convert
  // exactly. The outer fields come first and the descriptor's follow, so one index walks both
  // records. The descriptor's `name` is a string and cannot go in this list; the preset test
  // checks it separately.
  const auto& d = c.descriptor_config;
  // The position in this list is the key that pairs a field with its row in kTable. A field added
  // here needs a row at the same place there, or the size and name assertions of the preset test
  // stop it.
  return {{"loop_closure_by_descriptor", c.loop_closure_by_descriptor},
          {"loop_closure_by_euclidean_distance", c.loop_closure_by_euclidean_distance},
          {"loop_closure_path_angle_check", c.loop_closure_path_angle_check},
          {"loop_verification_distance_check", c.loop_verification_distance_check},
          {"disable_z_axis_limit", c.disable_z_axis_limit},
          {"euclidean_lc_process_filter", c.euclidean_lc_process_filter},
          {"near_key_frame_num", c.near_key_frame_num},
          {"euclidean_lc_search_range", c.euclidean_lc_search_range},
          {"loop_closure_duration", c.loop_closure_duration},
          {"max_rot_diff_in_roll", c.max_rot_diff_in_roll},
          {"max_rot_diff_in_pitch", c.max_rot_diff_in_pitch},
          {"max_rot_diff_in_yaw", c.max_rot_diff_in_yaw},
          {"max_dist_diff_in_xy_axis", c.max_dist_diff_in_xy_axis},
          {"max_dist_diff_in_z_axis", c.max_dist_diff_in_z_axis},
          {"max_dist_in_xy_axis", c.max_dist_in_xy_axis},
          {"max_dist_in_z_axis", c.max_dist_in_z_axis},
          {"matched_points_ratio_threshold", c.matched_points_ratio_threshold},
          {"flag", d.flag},
          {"ds_size", d.ds_size},
          {"maximum_corner_num", d.maximum_corner_num},
          {"plane_merge_normal_thre", d.plane_merge_normal_thre},
          {"plane_merge_dis_thre", d.plane_merge_dis_thre},
          {"plane_detection_thre", d.plane_detection_thre},
          {"voxel_size", d.voxel_size},
          {"voxel_init_num", d.voxel_init_num},
          {"proj_image_resolution", d.proj_image_resolution},
          {"proj_dis_min", d.proj_dis_min},
          {"proj_dis_max", d.proj_dis_max},
          {"corner_thre", d.corner_thre},
          {"descriptor_near_num", d.descriptor_near_num},
          {"descriptor_min_len", d.descriptor_min_len},
          {"descriptor_max_len", d.descriptor_max_len},
          {"non_max_suppression_radius", d.non_max_suppression_radius},
          {"std_side_resolution", d.std_side_resolution},
          {"skip_near_num", d.skip_near_num},
          {"candidate_num", d.candidate_num},
          {"sub_frame_num", d.sub_frame_num},
          {"rough_dis_threshold", d.rough_dis_threshold},
          {"vertex_diff_threshold", d.vertex_diff_threshold},
          {"icp_threshold", d.icp_threshold},
          {"normal_threshold", d.normal_threshold},
          {"dis_threshold", d.dis_threshold}};
}

// Expected values in the order of fieldsOf: default construction, hand-held,
// vehicle.
struct ConfigRow {
  // Compared by content with the name from fieldsOf, so a row that has slipped out of place shows
  // up as a wrong name and not as a puzzling value.
  const char* name;
  // The two preset columns are picked through a pointer to member; by_default is read directly by
  // the construction test.
  double by_default, handheld, vehicle;
};
const std::vector<ConfigRow> kTable = {
    {"loop_closure_by_descriptor", 0, 1, 1},
    {"loop_closure_by_euclidean_distance", 0, 1, 1},
    {"loop_closure_path_angle_check", 0, 1, 0},
    {"loop_verification_distance_check", 0, 1, 0},
    {"disable_z_axis_limit", 0, 1, 1},
    {"euclidean_lc_process_filter", 0, 1, 1},
    {"near_key_frame_num", 0, 3, 4},
    {"euclidean_lc_search_range", 0, 10.0, 10.0},
    {"loop_closure_duration", 0, 10.0, 10.0},
    {"max_rot_diff_in_roll", 0, 60.0, 60.0},
    {"max_rot_diff_in_pitch", 0, 60.0, 60.0},
    {"max_rot_diff_in_yaw", 0, 60.0, 60.0},
    {"max_dist_diff_in_xy_axis", 0, 6.0, 6.0},
    {"max_dist_diff_in_z_axis", 0, 3.0, 3.0},
    {"max_dist_in_xy_axis", 0, 11.0, 11.0},
    {"max_dist_in_z_axis", 0, 2.0, 2.0},
    {"matched_points_ratio_threshold", 0, 0.5, 0.3},
    {"flag", 0, 0, 0},
    {"ds_size", 0.5, 0.1, 0.1},
    {"maximum_corner_num", 30, 100, 1000},
    {"plane_merge_normal_thre", 0, 0.1, 0.1},
    {"plane_merge_dis_thre", 0, 0.3, 0.3},
    {"plane_detection_thre", 0.01, 0.01, 0.01},
    {"voxel_size", 1.0, 2.0, 2.0},
    {"voxel_init_num", 10, 10, 10},
    {"proj_image_resolution", 0.5, 0.5, 0.5},
    {"proj_dis_min", 0.2, 0.0, 0.0},
    {"proj_dis_max", 5.0, 5.0, 5.0},
    {"corner_thre", 10.0, 10.0, 10.0},
    {"descriptor_near_num", 10, 20, 20},
    {"descriptor_min_len", 1.0, 2.0, 2.0},
    {"descriptor_max_len", 10.0, 30.0, 30.0},
    {"non_max_suppression_radius", 3.0, 2.0, 2.0},
    {"std_side_resolution", 0.2, 0.2, 0.2},
    {"skip_near_num", 50, 50, 50},
    {"candidate_num", 50, 50, 50},
    {"sub_frame_num", 10, 10, 20},
    {"rough_dis_threshold", 0.03, 0.01, 0.01},
    {"vertex_diff_threshold", 0.7, 0.5, 0.5},
    {"icp_threshold", 0.5, 0.35, 0.35},
    {"normal_threshold", 0.1, 0.2, 0.2},
    {"dis_threshold", 0.3, 0.5, 0.5},
};

// Walks the field list and the table in step for each preset, checking first that the row belongs
// to the field and then its value.
TEST(LcConfig, PresetsMatchTheTables) {
  const struct {
    const char* what;
    LcConfig config;
    // Names the table column to compare with, so one loop body serves both presets.
    double ConfigRow::*column;
  } cases[] = {{"hand-held", mapmerge::make_handheld_lc_config(), &ConfigRow::handheld},
               {"vehicle", mapmerge::make_vehicle_lc_config(), &ConfigRow::vehicle}};
  for (const auto& c : cases) {
    const auto fields = fieldsOf(c.config);
    // Fatal, because the loop below indexes both lists with the same i.
    ASSERT_EQ(fields.size(), kTable.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      ASSERT_EQ(fields[i].first, kTable[i].name);
      // Compared without tolerance: both sides come from the same decimal literals. A field
      // narrowed to float would fail here, since 0.1 in single precision is not the double 0.1.
      EXPECT_EQ(fields[i].second, kTable[i].*c.column) << c.what << ": " << fields[i].first;
    }
    EXPECT_TRUE(c.config.descriptor_config.name.empty()) << c.what;
  }
}

// Guards against a change that reaches only one preset. A value edited in both presets alike
// passes here and is caught by the table test instead.
TEST(LcConfig, PresetsDifferInExactlySixValues) {
  const auto handheld = fieldsOf(mapmerge::make_handheld_lc_config());
  const auto vehicle = fieldsOf(mapmerge::make_vehicle_lc_config());
  std::vector<std::string> differing;
  for (std::size_t i = 0; i < handheld.size(); ++i)
    if (handheld[i].second != vehicle[i].second) differing.push_back(handheld[i].first);
  // The names are collected in fieldsOf order, so this list must keep that order too:
  // maximum_corner_num, a descriptor field, comes after all the outer ones.
  EXPECT_EQ(differing, (std::vector<std::string>{"loop_closure_path_angle_check", "loop_verification_distance_check",
                                                 "near_key_frame_num", "matched_points_ratio_threshold",
                                                 "maximum_corner_num", "sub_frame_num"}));
}

// Default construction (not value-initialisation, which would zero the
// record anyway) over bytes a preset left behind: every field takes its
// default, nothing keeps the old bytes.
TEST(LcConfig, DefaultConstructionValueInitialisesEveryField) {
  // Raw storage lets two objects be built one after the other at the same address; alignas is
  // needed because a plain byte array has no alignment suitable for the record.
  alignas(LcConfig) unsigned char storage[sizeof(LcConfig)];
  // The vehicle preset leaves values that differ from the defaults, such as voxel_size 2.0 against
  // 1.0, so a field the constructor skipped would most likely still show the preset's value.
  auto* dirty = new (storage) LcConfig(mapmerge::make_vehicle_lc_config());
  // Placement new has no matching delete, so the destructor is called by hand. It must run before
  // the storage is reused, because the record holds a string that may own memory.
  dirty->~LcConfig();
  auto* fresh = new (storage) LcConfig;
  const auto fields = fieldsOf(*fresh);
  // Rows are matched by position only; the preset test is the one that asserts that names and
  // order agree.
  for (std::size_t i = 0; i < fields.size(); ++i)
    EXPECT_EQ(fields[i].second, kTable[i].by_default) << fields[i].first;
  fresh->~LcConfig();
}

}  // namespace
