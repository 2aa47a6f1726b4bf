// Settings of the incremental solver. Both relinearisation settings are
// stored for the callers that set them; the solver re-solves the whole graph
// and needs neither.
#pragma once

namespace gtsam {

struct ISAM2Params {
  double relinearizeThreshold = 0.1;
  int relinearizeSkip = 10;
};

}  // namespace gtsam
