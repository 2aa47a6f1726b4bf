#pragma once
// Range bands of the LiDAR matcher, read from the profile into ParamServer and
// copied as a whole into the matcher (Alg_opt_part). Band N holds its range
// bound durN (metres), its square durN_sq and the match settings used inside
// it; the two thresholds after the bands are squared distances.
struct MatchRangeBands {
  double dur0 = 0.0, dur0_sq = 0.0, dur0_dynamic_num_match_points = 0.0, dur0_dynamic_serch_dis = 0.0,
         dur0_dynamic_max_match_point_dis = 0.0, dur0_dynamic_plane_thr = 0.0;
  double dur1 = 0.0, dur1_sq = 0.0, dur1_dynamic_num_match_points = 0.0, dur1_dynamic_serch_dis = 0.0,
         dur1_dynamic_max_match_point_dis = 0.0, dur1_dynamic_plane_thr = 0.0;
  double dur2 = 0.0, dur2_sq = 0.0, dur2_dynamic_num_match_points = 0.0, dur2_dynamic_serch_dis = 0.0,
         dur2_dynamic_max_match_point_dis = 0.0, dur2_dynamic_plane_thr = 0.0;
  double dur3 = 0.0, dur3_sq = 0.0, dur3_dynamic_num_match_points = 0.0, dur3_dynamic_serch_dis = 0.0,
         dur3_dynamic_max_match_point_dis = 0.0, dur3_dynamic_plane_thr = 0.0;
  double dur4 = 0.0, dur4_sq = 0.0, dur4_dynamic_num_match_points = 0.0, dur4_dynamic_serch_dis = 0.0,
         dur4_dynamic_max_match_point_dis = 0.0, dur4_dynamic_plane_thr = 0.0;
  double sq_th_matched_points_far_and_near_dis = 0.0;
  double sq_th_matched_point_and_near_dis = 0.0;
};
