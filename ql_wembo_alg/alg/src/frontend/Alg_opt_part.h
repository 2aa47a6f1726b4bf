// Range bands of the LiDAR matcher: for a body point, the neighbour count,
// search radius, maximum match distance and plane threshold of the first band
// whose bound reaches the point's range.
#pragma once

#include "wembo_refine/MatchRangeBands.h"
#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT Alg_opt_part : public MatchRangeBands {
 public:
  virtual ~Alg_opt_part() = default;

  // Squared range y² + x² + z² (single precision) against dur0_sq .. dur4_sq;
  // beyond every band the outputs keep the caller's values.
  void get_match_params(float x, float y, float z, double& num_match_points, double& serch_dis,
                        double& max_match_point_dis, double& plane_thr) const;
};
