// Range bands of the LiDAR matcher: for a body point, the neighbour count,
// search radius, maximum match distance and plane threshold of the first band
// whose bound reaches the point's range.
#pragma once

#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT Alg_opt_part {
 public:
  virtual ~Alg_opt_part() = default;

  // Squared range y² + x² + z² (single precision) against dur0_sq .. dur4_sq;
  // beyond every band the outputs keep the caller's values.
  void get_match_params(float x, float y, float z, double& num_match_points, double& serch_dis,
                        double& max_match_point_dis, double& plane_thr) const;

  double dur0 = 0, dur0_sq = 0, dur0_dynamic_num_match_points = 0, dur0_dynamic_serch_dis = 0,
         dur0_dynamic_max_match_point_dis = 0, dur0_dynamic_plane_thr = 0;
  double dur1 = 0, dur1_sq = 0, dur1_dynamic_num_match_points = 0, dur1_dynamic_serch_dis = 0,
         dur1_dynamic_max_match_point_dis = 0, dur1_dynamic_plane_thr = 0;
  double dur2 = 0, dur2_sq = 0, dur2_dynamic_num_match_points = 0, dur2_dynamic_serch_dis = 0,
         dur2_dynamic_max_match_point_dis = 0, dur2_dynamic_plane_thr = 0;
  double dur3 = 0, dur3_sq = 0, dur3_dynamic_num_match_points = 0, dur3_dynamic_serch_dis = 0,
         dur3_dynamic_max_match_point_dis = 0, dur3_dynamic_plane_thr = 0;
  double dur4 = 0, dur4_sq = 0, dur4_dynamic_num_match_points = 0, dur4_dynamic_serch_dis = 0,
         dur4_dynamic_max_match_point_dis = 0, dur4_dynamic_plane_thr = 0;
  double sq_th_matched_points_far_and_near_dis = 0;
  double sq_th_matched_point_and_near_dis = 0;
};
