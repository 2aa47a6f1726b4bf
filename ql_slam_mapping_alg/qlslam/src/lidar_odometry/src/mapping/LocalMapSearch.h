#pragma once
// The k-nearest search of the scan matching on the local map (and of the
// map point filter on the saved map). It builds the
// same single k-d tree as PCL's KdTreeFLANN (leaves of at most 15 points)
// over the map's x, y, z and answers one query at a time, sorted by
// distance. PCL's search wraps every query in an OpenMP parallel region of
// its own, which inside the matching's parallel point loop costs more than
// the search; this one opens none, so the threads of the loop run freely.
#include <flann/flann.hpp>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace ql::qlslam_mapper {

class LocalMapSearch {
 public:
  // Rebuilds the tree unless it was built for this cloud at this version.
  // Any point type with x, y, z.
  template <class Point>
  void prepare(const pcl::PointCloud<Point>& map, std::uint64_t version) {
    if (index_ && version == version_ && map.points.data() == data_ && map.size() == size_) return;
    version_ = version;
    data_ = map.points.data();
    size_ = map.size();
    xyz_.resize(size_ * 3);
    for (std::size_t i = 0; i < size_; ++i) {
      xyz_[3 * i] = map.points[i].x;
      xyz_[3 * i + 1] = map.points[i].y;
      xyz_[3 * i + 2] = map.points[i].z;
    }
    index_.reset();
    if (size_ == 0) return;
    flann::Matrix<float> matrix(xyz_.data(), size_, 3);
    index_ = std::make_unique<Index>(matrix, flann::KDTreeSingleIndexParams(15));
    index_->buildIndex();
  }
  bool ready() const { return index_ != nullptr; }
  // The k nearest points (fewer when the map holds fewer), nearest first.
  template <class Point>
  int nearest(const Point& query, int k, std::vector<int>& indices, std::vector<float>& squaredDistances) const {
    indices.assign(static_cast<std::size_t>(k), -1);
    squaredDistances.assign(static_cast<std::size_t>(k), 0.0f);
    if (!index_ || k <= 0) return 0;
    flann::KNNSimpleResultSet<float> result(static_cast<std::size_t>(k));
    const float q[3] = {query.x, query.y, query.z};
    index_->findNeighbors(result, q, flann::SearchParams(-1, 0.0f));
    // The matching asks for a handful of neighbours: no heap buffer for those.
    constexpr std::size_t kOnStack = 32;
    std::size_t onStack[kOnStack];
    std::vector<std::size_t> onHeap;
    std::size_t* found = onStack;
    if (static_cast<std::size_t>(k) > kOnStack) {
      onHeap.resize(static_cast<std::size_t>(k));
      found = onHeap.data();
    }
    const std::size_t n = std::min(result.size(), static_cast<std::size_t>(k));
    result.copy(found, squaredDistances.data(), n, true);
    for (std::size_t i = 0; i < n; ++i) indices[i] = static_cast<int>(found[i]);
    indices.resize(n);
    squaredDistances.resize(n);
    return static_cast<int>(n);
  }

 private:
  using Index = flann::KDTreeSingleIndex<flann::L2_Simple<float>>;
  std::unique_ptr<Index> index_;
  std::vector<float> xyz_;
  std::uint64_t version_ = 0;
  const void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace ql::qlslam_mapper
