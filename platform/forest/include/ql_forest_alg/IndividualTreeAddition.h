#pragma once
// Growth of a partial tree into a base cloud.
#include <vector>

#include "ql_forest_alg/ForestTypes.h"
#include "ql_forest_alg_export.h"

class QL_FOREST_ALG_EXPORT IndividualTreeAddition {
 public:
  IndividualTreeAddition();
  IndividualTreeAddition(const IndividualTreeAddition&) = delete;
  IndividualTreeAddition& operator=(const IndividualTreeAddition&) = delete;
  ~IndividualTreeAddition();

  // The cloud the tree grows into.
  void setBasePCLCloud(ql_forest_alg::CloudXYZI base);
  // The growth radius, metres.
  void setResolution(float resolution_m);

  // Grows tree into the base cloud: every base point within the resolution of
  // a tree point joins, then every base point within the resolution of a
  // joined point, until nothing joins. Appends one cloud to out: the finite
  // points of tree, then the joined base points in base order (a base point
  // at the very position of a tree point is that point and is not repeated).
  // Returns the number of clouds appended: 1; 0 for a null tree or one
  // without a finite point; -1 for a resolution that is not a positive finite
  // number or an internal failure (nothing appended). Base points with a
  // non-finite coordinate never join. Never throws.
  int executeNew2(ql_forest_alg::CloudXYZI::Ptr& tree, std::vector<ql_forest_alg::CloudXYZI::Ptr>& out);

 private:
  ql_forest_alg::CloudXYZI base_;
  float resolution_m_ = 0.0f;
};
