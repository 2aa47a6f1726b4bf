// Base of every factor: the keys of the variables it ties and the noise model
// of its residual.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "gtsam/NoiseModel.h"
#include "gtsam/Types.h"
#include "platform_gtsam_export.h"

namespace gtsam {

class PLATFORM_GTSAM_EXPORT NonlinearFactor {
 public:
  using shared_ptr = std::shared_ptr<NonlinearFactor>;
  virtual ~NonlinearFactor();

 protected:
  // Throws std::invalid_argument for a missing model, or for one whose
  // dimension is not `dim` (when dim is not 0).
  NonlinearFactor(const SharedNoiseModel& model, std::vector<Key> keys, std::size_t dim);

 private:
  friend struct detail::Access;
  SharedNoiseModel model_;
  std::vector<Key> keys_;
};

}  // namespace gtsam
