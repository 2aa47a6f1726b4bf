#pragma once

#include "VKCoreLib/GenericCloud.h"

#include <cmath>
#include <memory>

namespace VKCoreLib {
namespace detail {

// Nearest-neighbour queries over the finite points of an indexed cloud (a
// PCL k-d tree over a copy of them). Queries are const and may run on
// several threads at once.
class NearestNeighbours {
 public:
  // Throws std::bad_alloc when memory is short.
  explicit NearestNeighbours(const GenericIndexedCloud& cloud);
  ~NearestNeighbours();
  NearestNeighbours(const NearestNeighbours&) = delete;
  NearestNeighbours& operator=(const NearestNeighbours&) = delete;

  // False when no point of the cloud is finite.
  bool empty() const;
  // The cloud index of the point nearest to p and its squared distance;
  // false when the cloud has no finite point or p is not finite.
  bool nearest(const CCVector3& p, unsigned& index, float& squaredDistance) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

inline bool isFinite(const CCVector3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace detail
}  // namespace VKCoreLib
