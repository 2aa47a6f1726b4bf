/*
 * Chooses the matcher's search settings for a body point from its squared range, using a small
 * table built from the inherited band members on each call.
 */
#include "frontend/Alg_opt_part.h"

void Alg_opt_part::get_match_params(float x, float y, float z, double& num_match_points, double& serch_dis,
                                    double& max_match_point_dis, double& plane_thr) const {
  const float d_f = y * y + x * x + z * z;
  const double d = static_cast<double>(d_f);
  struct Band {
    double sq, num, dis, max_dis, thr;
  };
  const Band bands[5] = {
      {dur0_sq, dur0_dynamic_num_match_points, dur0_dynamic_serch_dis, dur0_dynamic_max_match_point_dis,
       dur0_dynamic_plane_thr},
      {dur1_sq, dur1_dynamic_num_match_points, dur1_dynamic_serch_dis, dur1_dynamic_max_match_point_dis,
       dur1_dynamic_plane_thr},
      {dur2_sq, dur2_dynamic_num_match_points, dur2_dynamic_serch_dis, dur2_dynamic_max_match_point_dis,
       dur2_dynamic_plane_thr},
      {dur3_sq, dur3_dynamic_num_match_points, dur3_dynamic_serch_dis, dur3_dynamic_max_match_point_dis,
       dur3_dynamic_plane_thr},
      {dur4_sq, dur4_dynamic_num_match_points, dur4_dynamic_serch_dis, dur4_dynamic_max_match_point_dis,
       dur4_dynamic_plane_thr},
  };
  for (const Band& b : bands) {
    // The first fitting band wins, so the bounds must ascend for each band to apply. A bound is
    // inclusive: with bounds 25 and 100, d = 25 takes the first and 26 the second. A NaN range
    // matches none.
    if (b.sq >= d) {
      num_match_points = b.num;
      serch_dis = b.dis;
      max_match_point_dis = b.max_dis;
      plane_thr = b.thr;
      return;
    }
  }
}
