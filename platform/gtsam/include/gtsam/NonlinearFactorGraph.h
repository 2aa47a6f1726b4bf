// A list of factors. Empty slots (a null factor, or the room a resize adds)
// are skipped by the solvers.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "gtsam/NonlinearFactor.h"
#include "platform_gtsam_export.h"

namespace gtsam {

class PLATFORM_GTSAM_EXPORT NonlinearFactorGraph {
 public:
  void add(const NonlinearFactor::shared_ptr& factor) { factors_.push_back(factor); }
  // A copy of the factor.
  template <class F, std::enable_if_t<std::is_base_of_v<NonlinearFactor, F>, int> = 0>
  void add(const F& factor) {
    factors_.push_back(std::make_shared<F>(factor));
  }
  std::size_t size() const { return factors_.size(); }
  void resize(std::size_t size) { factors_.resize(size); }

 private:
  friend struct detail::Access;
  std::vector<NonlinearFactor::shared_ptr> factors_;
};

}  // namespace gtsam
