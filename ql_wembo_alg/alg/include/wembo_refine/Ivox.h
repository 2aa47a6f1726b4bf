// Incremental voxel map: a hashed grid of cubic cells holding world points,
// searched by k-nearest neighbours over a fixed neighbourhood of cells, with a
// least-recently-touched bound on the number of cells. Points entering the map
// get a surface normal turned towards the sensor and the curvature marker
// 2.345.
#pragma once

#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "wembo_refine/ParamServer.h"
#include "wembo_refine_export.h"

using IvoxPoint = pcl::PointXYZINormal;
using IvoxPointVector = pcl::PointCloud<IvoxPoint>::VectorType;

class IvoxNode;

// One candidate of a search: squared distance, its cell and its index there.
struct IvoxCandidate {
  double dist2 = 0.0;
  const IvoxNode* node = nullptr;
  std::size_t index = 0;
};

class WEMBO_REFINE_EXPORT IvoxNode {
 public:
  // Appends the points of this cell strictly within max_range of the query,
  // keeping at most max_num of them (the nearest); returns the new size.
  std::size_t knn_search(std::vector<IvoxCandidate>& candidates, const IvoxPoint& query, int max_num,
                         double max_range) const;

  IvoxPointVector points;  // insertion order, no per-cell limit
};

class WEMBO_REFINE_EXPORT Ivox {
 public:
  // Marker written into the curvature field of every map point.
  static constexpr float kMapCurvature = 2.345f;

  using Key = Eigen::Vector3i;
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };

  explicit Ivox(const IvoxOptions& options);

  // Fills nearby_cells from options.nearby_type (0..3); another value prints
  // "Unknown nearby_type!" and leaves the list as it is.
  void generate_nearby_cells();

  // points are world points; viewpoint holds the sensor position in x, y, z.
  void add_points(IvoxPointVector points, const IvoxPoint& viewpoint);

  // Clears and refills result with at most max_num map points strictly within
  // max_range, the nearest first; true when result is not empty.
  bool get_closest_points(const IvoxPoint& query, const IvoxPoint& viewpoint, IvoxPointVector& result,
                          int max_num, double max_range) const;
  // The same search without a viewpoint and without the anti-adhesion
  // filter: at most max_num map points strictly within max_range, the
  // nearest first; true when one was found.
  bool closest_point(const IvoxPoint& query, IvoxPointVector& result, int max_num, double max_range) const;
  // Removes every cell; the map is empty afterwards.
  void reset();

  Key key_of(const IvoxPoint& p) const;
  std::size_t cell_count() const { return cells.size(); }
  // Cell holding key, or nullptr.
  const IvoxNode* find_cell(const Key& key) const;
  // Keys in most-recently-touched order.
  std::vector<Key> keys_by_recency() const;

  IvoxOptions options;
  std::list<std::pair<Key, IvoxNode>> cell_list;  // most recently touched first
  std::unordered_map<Key, std::list<std::pair<Key, IvoxNode>>::iterator, KeyHash> cells;
  std::vector<Key> nearby_cells;

 private:
  void insert_point(const IvoxPoint& p);
  // The cell walk of the searches: candidates of every neighbour cell of the
  // query's cell, at most max_num per cell, strictly within max_range.
  std::vector<IvoxCandidate> collect_candidates(const IvoxPoint& query, int max_num, double max_range) const;
  // Keeps the max_num nearest candidates, puts the nearest first and copies
  // their points into result (cleared first); true when result is not empty.
  static bool take_nearest(std::vector<IvoxCandidate>& candidates, int max_num, IvoxPointVector& result);
};
