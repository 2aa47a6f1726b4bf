// Outcome of one update of the incremental solver.
#pragma once

namespace gtsam {

struct ISAM2Result {
  // False when the solve failed or gave a non-finite estimate; the estimate
  // then keeps the previous values of the older keys and the initial values
  // of the update's new keys.
  bool ok = true;
};

}  // namespace gtsam
