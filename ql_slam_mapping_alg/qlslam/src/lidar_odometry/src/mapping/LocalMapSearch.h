#pragma once
// The k-nearest search of the scan matching on the local map (and of the
// map point filter on the saved map). It answers one query at a time, sorted
// by distance, with the neighbours and squared distances of a single FLANN
// k-d tree (leaves of at most 15 points, as PCL's KdTreeFLANN builds it).
//
// FLANN's answer is the k smallest squared distances, each summed as
// ((dx² + dy²) + dz²) in single precision; among equal distances the point
// its tree visits first wins. The search here gives the same answer faster.
// A grid of cells about as wide as the typical eighth-neighbour distance
// answers most queries from the 27 cells around the query, when the k-th
// candidate lies nearer than the faces of that block. Otherwise its own k-d
// tree answers: the coordinates of each leaf side by side, no virtual calls,
// and a subtree pruned only when a lower bound on its distances, made of the
// same rounded squares summed in the same order, lies above the k-th
// distance (so no point at or below it is ever skipped). Both give the same
// set in the same order unless two distances are equal; a query that meets
// equal distances among the candidates, a non-finite query, a map with a
// non-finite point or more neighbours than the result buffer holds is
// answered by FLANN's tree itself, built on first such need. None of them
// opens an OpenMP region, so the threads of the matching's point loop run
// freely (PCL's search opens one per query).
#include <flann/flann.hpp>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace ql::qlslam_mapper {

class LocalMapSearch {
 public:
  // Rebuilds the grid and the tree unless they were built for this cloud at
  // this version.
  // Any point type with x, y, z.
  template <class Point>
  void prepare(const pcl::PointCloud<Point>& map, std::uint64_t version) {
    if (built_ && version == version_ && map.points.data() == data_ && map.size() == size_) return;
    version_ = version;
    data_ = map.points.data();
    size_ = map.size();
    xyz_.resize(size_ * 3);
    allFinite_ = true;
    for (std::size_t i = 0; i < size_; ++i) {
      xyz_[3 * i] = map.points[i].x;
      xyz_[3 * i + 1] = map.points[i].y;
      xyz_[3 * i + 2] = map.points[i].z;
      if (!std::isfinite(map.points[i].x) || !std::isfinite(map.points[i].y) || !std::isfinite(map.points[i].z))
        allFinite_ = false;
    }
    flann_ = std::make_unique<FlannTree>();
    generation_ = nextGeneration();
    fallbacks_.store(0, std::memory_order_relaxed);
    buildTree();
    buildGrid();
    built_ = true;
  }
  bool ready() const { return built_ && size_ > 0; }

  // The k nearest points (fewer when the map holds fewer), nearest first.
  template <class Point>
  int nearest(const Point& query, int k, std::vector<int>& indices, std::vector<float>& squaredDistances) const {
    indices.assign(static_cast<std::size_t>(std::max(k, 0)), -1);
    squaredDistances.assign(static_cast<std::size_t>(std::max(k, 0)), 0.0f);
    if (!ready() || k <= 0) {
      indices.clear();
      squaredDistances.clear();
      return 0;
    }
    const float q[3] = {query.x, query.y, query.z};
    int n = -1;
    if (allFinite_ && k <= kMaxOwn && std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]))
      n = ownNearest(q, k, indices.data(), squaredDistances.data());
    if (n < 0) {
      fallbacks_.fetch_add(1, std::memory_order_relaxed);
      n = flannNearest(q, k, indices.data(), squaredDistances.data());
    }
    indices.resize(static_cast<std::size_t>(n));
    squaredDistances.resize(static_cast<std::size_t>(n));
    return n;
  }

  // What a query left for later queries near it: its kExtra + k nearest
  // points and how far the farthest of them lay.
  static constexpr int kExtra = 3;
  static constexpr int kMaxRemembered = 12;
  struct Memo {
    float q[3] = {0.0f, 0.0f, 0.0f};
    int k = 0;           // 0: nothing remembered
    double outer = 0.0;  // the farthest remembered distance, less a margin
    std::uint64_t generation = 0;
    std::uint32_t index[kMaxRemembered] = {};
  };

  // The same answer as nearest(query, k, ...), from the points remembered
  // in `memo` when they are sure to hold it. A point not remembered lies at
  // least `outer` from the remembered query, so at least outer − δ from this
  // one, δ being the distance between the two queries (triangle
  // inequality). Where the k-th nearest of the remembered points, summed anew
  // for this query, lies nearer than that (with a relative margin of 1e-5,
  // some fifty times the rounding of the distances), the k nearest are all
  // remembered; sorted, and with no equal distances up to the (k+1)-th,
  // they are the answer. Otherwise the full search answers and leaves a new
  // memo. The matching's points move little from one iteration to the
  // next, so most of their later searches end here.
  template <class Point>
  int nearest(const Point& query, int k, std::vector<int>& indices, std::vector<float>& squaredDistances,
              Memo& memo) const {
    constexpr double kMargin = 1e-5;
    const float q[3] = {query.x, query.y, query.z};
    if (ready() && k > 0 && memo.k == k && memo.generation == generation_) {
      const double dx = static_cast<double>(q[0]) - memo.q[0];
      const double dy = static_cast<double>(q[1]) - memo.q[1];
      const double dz = static_cast<double>(q[2]) - memo.q[2];
      const double moved = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (moved < memo.outer) {
        const int m = k + kExtra;
        float d[kMaxRemembered];
        std::uint32_t at[kMaxRemembered];
        for (int j = 0; j < m; ++j) {
          const float dist = originalDistance(q, memo.index[j]);
          int r = j;
          while (r > 0 && d[r - 1] > dist) {
            d[r] = d[r - 1];
            at[r] = at[r - 1];
            --r;
          }
          d[r] = dist;
          at[r] = memo.index[j];
        }
        bool distinct = true;
        for (int j = 0; j < k; ++j)
          if (!(d[j] < d[j + 1])) distinct = false;
        if (distinct && std::sqrt(static_cast<double>(d[k - 1])) * (1.0 + kMargin) < memo.outer - moved) {
          indices.resize(static_cast<std::size_t>(k));
          squaredDistances.resize(static_cast<std::size_t>(k));
          for (int j = 0; j < k; ++j) {
            indices[static_cast<std::size_t>(j)] = static_cast<int>(at[j]);
            squaredDistances[static_cast<std::size_t>(j)] = d[j];
          }
          return k;
        }
      }
    }
    memo.k = 0;
    const int m = k + kExtra;
    const bool own = ready() && k > 0 && m <= kMaxRemembered && static_cast<std::size_t>(m) <= size_ && allFinite_ &&
                     std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]);
    if (!own) return nearest(query, k, indices, squaredDistances);
    Best best;
    best.k = m;
    fullSearch(q, best);
    // Equal distances among the first k + 1 make FLANN's visiting order
    // matter; further out they do not.
    bool distinct = best.count == m;
    for (int j = 0; j < k && distinct; ++j)
      if (!(best.d[j] < best.d[j + 1])) distinct = false;
    if (!distinct) return nearest(query, k, indices, squaredDistances);
    indices.resize(static_cast<std::size_t>(k));
    squaredDistances.resize(static_cast<std::size_t>(k));
    for (int j = 0; j < k; ++j) {
      indices[static_cast<std::size_t>(j)] = static_cast<int>(best.i[j]);
      squaredDistances[static_cast<std::size_t>(j)] = best.d[j];
    }
    std::copy(q, q + 3, memo.q);
    memo.outer = std::sqrt(static_cast<double>(best.d[m - 1])) * (1.0 - 2.0 * kMargin);
    memo.generation = generation_;
    for (int j = 0; j < m; ++j) memo.index[j] = best.i[j];
    memo.k = k;
    return k;
  }

  // Counts up with every rebuild (over all searches of the process).
  std::uint64_t generation() const { return generation_; }

  // Queries answered by FLANN's tree since the last rebuild.
  std::uint64_t fallbackCount() const { return fallbacks_.load(std::memory_order_relaxed); }

 private:
  static constexpr int kLeafSize = 16;
  static constexpr int kMaxOwn = 32;

  struct Node {
    // Inner node: the split axis, the largest coordinate of the low child
    // and the smallest of the high child on that axis, and the children.
    // Leaf (axis < 0): the points [begin, end) of the reordered arrays.
    int axis;
    float lowMax, highMin;
    std::uint32_t low, high;  // children, or begin / end for a leaf
  };

  // The k best candidates so far, nearest first; `tie` records that two
  // candidates met with equal distances (one of them may be kept or not, and
  // their order is FLANN's visiting order, which this search does not follow).
  struct Best {
    int k = 0;
    int count = 0;
    float worst = std::numeric_limits<float>::max();
    bool tie = false;
    float d[kMaxOwn];
    std::uint32_t i[kMaxOwn];
    void add(float dist, std::uint32_t index) {
      if (!(dist < worst)) {
        if (dist == worst && count == k) tie = true;
        return;
      }
      int at = count < k ? count++ : k - 1;
      while (at > 0 && d[at - 1] > dist) {
        d[at] = d[at - 1];
        i[at] = i[at - 1];
        --at;
      }
      d[at] = dist;
      i[at] = index;
      if ((at > 0 && d[at - 1] == dist) || (at + 1 < count && d[at + 1] == dist)) tie = true;
      if (count == k) worst = d[k - 1];
    }
  };

  void buildTree() {
    nodes_.clear();
    order_.resize(size_);
    for (std::size_t i = 0; i < size_; ++i) order_[i] = static_cast<std::uint32_t>(i);
    if (size_ == 0 || !allFinite_) {
      points_.clear();
      return;
    }
    nodes_.reserve(2 * (size_ / kLeafSize + 1));
    buildNode(0, static_cast<std::uint32_t>(size_));
    points_.resize(3 * size_);
    for (std::size_t j = 0; j < size_; ++j) {
      const std::size_t i = order_[j];
      points_[3 * j] = xyz_[3 * i];
      points_[3 * j + 1] = xyz_[3 * i + 1];
      points_[3 * j + 2] = xyz_[3 * i + 2];
    }
  }

  // Splits [begin, end) of order_ at the median of its widest axis.
  std::uint32_t buildNode(std::uint32_t begin, std::uint32_t end) {
    const std::uint32_t self = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(Node{-1, 0.0f, 0.0f, begin, end});
    if (end - begin <= static_cast<std::uint32_t>(kLeafSize)) return self;
    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = xyz_[3 * order_[begin] + a];
    for (std::uint32_t j = begin + 1; j < end; ++j)
      for (int a = 0; a < 3; ++a) {
        const float v = xyz_[3 * order_[j] + a];
        lo[a] = std::min(lo[a], v);
        hi[a] = std::max(hi[a], v);
      }
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
    if (!(hi[axis] > lo[axis])) return self;  // all points equal: one leaf
    const std::uint32_t mid = begin + (end - begin) / 2;
    const auto coordinate = [this, axis](std::uint32_t i) { return xyz_[3 * i + axis]; };
    std::nth_element(order_.begin() + begin, order_.begin() + mid, order_.begin() + end,
                     [&](std::uint32_t a, std::uint32_t b) { return coordinate(a) < coordinate(b); });
    float lowMax = coordinate(order_[begin]);
    for (std::uint32_t j = begin + 1; j < mid; ++j) lowMax = std::max(lowMax, coordinate(order_[j]));
    float highMin = coordinate(order_[mid]);
    for (std::uint32_t j = mid + 1; j < end; ++j) highMin = std::min(highMin, coordinate(order_[j]));
    const std::uint32_t low = buildNode(begin, mid);
    const std::uint32_t high = buildNode(mid, end);
    nodes_[self] = Node{axis, lowMax, highMin, low, high};
    return self;
  }

  // Returns -1 where FLANN must answer.
  int ownNearest(const float q[3], int k, int* indices, float* squared) const {
    Best best;
    best.k = k;
    fullSearch(q, best);
    if (best.tie) return -1;
    for (int j = 0; j < best.count; ++j) {
      indices[j] = static_cast<int>(best.i[j]);
      squared[j] = best.d[j];
    }
    return best.count;
  }

  // The grid's answer where it is sure of it, else the tree's.
  void fullSearch(const float q[3], Best& best) const {
    if (gridSearch(q, best)) return;
    const int k = best.k;
    best = Best{};
    best.k = k;
    float offsets[3] = {0.0f, 0.0f, 0.0f};
    searchNode(0, q, offsets, best);
  }

  // The points of the 3 x 3 x 3 cells around the query's cell. Every other
  // point lies farther from the query than the distance to the block's
  // faces (cells are found in double precision, far finer than the 1e-6 m
  // slack); where the k-th candidate lies nearer than that, with the
  // relative margin of 1e-5 of the memos, the candidates are the answer.
  bool gridSearch(const float q[3], Best& best) const {
    if (cells_.empty()) return false;
    long c[3];
    double margin = std::numeric_limits<double>::max();
    for (int a = 0; a < 3; ++a) {
      const double t = (static_cast<double>(q[a]) - gridOrigin_[a]) / gridCell_;
      if (!(t >= 0.0) || !(t < static_cast<double>(gridSize_[a]))) return false;
      c[a] = static_cast<long>(t);
      const double low = gridOrigin_[a] + static_cast<double>(c[a] - 1) * gridCell_;
      const double high = gridOrigin_[a] + static_cast<double>(c[a] + 2) * gridCell_;
      margin = std::min({margin, static_cast<double>(q[a]) - low, high - static_cast<double>(q[a])});
    }
    const long x0 = std::max(c[0] - 1, 0L), x1 = std::min(c[0] + 1, gridSize_[0] - 1);
    // The query's own row of cells first: the k-th distance is then small
    // early and most candidates of the other rows are passed over.
    static constexpr int kRows[9][2] = {{0, 0}, {0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (const auto& row : kRows) {
      const long z = c[2] + row[0], y = c[1] + row[1];
      if (z < 0 || z >= gridSize_[2] || y < 0 || y >= gridSize_[1]) continue;
      const std::size_t first = static_cast<std::size_t>((z * gridSize_[1] + y) * gridSize_[0]);
      const std::uint32_t begin = cells_[first + static_cast<std::size_t>(x0)];
      const std::uint32_t end = cells_[first + static_cast<std::size_t>(x1) + 1];
      for (std::uint32_t j = begin; j < end; ++j) {
        const float d = squaredDistance(q, &gridPoints_[3 * static_cast<std::size_t>(j)]);
        if (d <= best.worst) best.add(d, gridOrder_[j]);
      }
    }
    return best.count == best.k &&
           std::sqrt(static_cast<double>(best.worst)) * (1.0 + 1e-5) < margin - 1e-6;
  }

  // A grid of cells 1.3 times as wide as the eighth-neighbour distance of
  // nine in ten of 256 sampled map points (the matching asks for five plus
  // three to remember), if that takes at most eight cells per point;
  // otherwise none, and the tree answers alone. The cell width changes only
  // the speed, never the answer.
  void buildGrid() {
    cells_.clear();
    gridPoints_.clear();
    gridOrder_.clear();
    if (size_ < 64 || !allFinite_) return;
    std::vector<float> spread;
    const std::size_t step = std::max<std::size_t>(1, size_ / 256);
    for (std::size_t i = 0; i < size_; i += step) {
      Best best;
      best.k = 8;
      float offsets[3] = {0.0f, 0.0f, 0.0f};
      searchNode(0, &xyz_[3 * i], offsets, best);
      if (best.count == best.k) spread.push_back(std::sqrt(best.worst));
    }
    if (spread.empty()) return;
    std::nth_element(spread.begin(), spread.begin() + spread.size() * 9 / 10, spread.end());
    double cell = std::max(1e-3, 1.3 * static_cast<double>(spread[spread.size() * 9 / 10]));
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = xyz_[static_cast<std::size_t>(a)];
    for (std::size_t i = 0; i < size_; ++i)
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], static_cast<double>(xyz_[3 * i + a]));
        hi[a] = std::max(hi[a], static_cast<double>(xyz_[3 * i + a]));
      }
    long size[3];
    double count = 1.0;
    for (int a = 0; a < 3; ++a) count *= std::floor((hi[a] - lo[a]) / cell) + 1.0;
    if (count > 8.0 * static_cast<double>(size_)) return;
    for (int a = 0; a < 3; ++a) {
      size[a] = static_cast<long>(std::floor((hi[a] - lo[a]) / cell)) + 1;
      gridOrigin_[a] = lo[a];
      gridSize_[a] = size[a];
    }
    gridCell_ = cell;
    const std::size_t total = static_cast<std::size_t>(size[0] * size[1] * size[2]);
    std::vector<std::uint32_t> cellOf(size_);
    cells_.assign(total + 1, 0);
    for (std::size_t i = 0; i < size_; ++i) {
      long c[3];
      for (int a = 0; a < 3; ++a)
        c[a] = std::min(size[a] - 1, static_cast<long>((static_cast<double>(xyz_[3 * i + a]) - lo[a]) / cell));
      cellOf[i] = static_cast<std::uint32_t>((c[2] * size[1] + c[1]) * size[0] + c[0]);
      ++cells_[cellOf[i] + 1];
    }
    for (std::size_t c = 0; c < total; ++c) cells_[c + 1] += cells_[c];
    std::vector<std::uint32_t> next(cells_.begin(), cells_.end() - 1);
    gridOrder_.resize(size_);
    gridPoints_.resize(3 * size_);
    for (std::size_t i = 0; i < size_; ++i) {
      const std::uint32_t j = next[cellOf[i]]++;
      gridOrder_[j] = static_cast<std::uint32_t>(i);
      for (int a = 0; a < 3; ++a) gridPoints_[3 * j + a] = xyz_[3 * i + a];
    }
  }

  void searchNode(std::uint32_t index, const float q[3], float offsets[3], Best& best) const {
    const Node& node = nodes_[index];
    if (node.axis < 0) {
      float dist[kLeafSizeMax];
      const std::uint32_t begin = node.low, n = node.high - node.low;
      if (n > static_cast<std::uint32_t>(kLeafSizeMax)) {
        for (std::uint32_t j = begin; j < node.high; ++j) best.add(pointDistance(q, j), order_[j]);
        return;
      }
      for (std::uint32_t j = 0; j < n; ++j) dist[j] = pointDistance(q, begin + j);
      for (std::uint32_t j = 0; j < n; ++j)
        if (dist[j] <= best.worst) best.add(dist[j], order_[begin + j]);
      return;
    }
    const int axis = node.axis;
    const float toLow = q[axis] - node.lowMax;    // > 0: the query lies above the low child
    const float toHigh = node.highMin - q[axis];  // > 0: the query lies below the high child
    const bool lowFirst = toLow < toHigh;
    searchNode(lowFirst ? node.low : node.high, q, offsets, best);
    const float gap = lowFirst ? toHigh : toLow;
    if (gap <= 0.0f) {
      searchNode(lowFirst ? node.high : node.low, q, offsets, best);
      return;
    }
    const float saved = offsets[axis];
    offsets[axis] = gap * gap;
    // Every point beyond the split lies at least this far, in the rounding
    // of its own distance: the squares are rounded the same way and summed
    // in the same order.
    const float bound = (offsets[0] + offsets[1]) + offsets[2];
    if (bound <= best.worst) searchNode(lowFirst ? node.high : node.low, q, offsets, best);
    offsets[axis] = saved;
  }

  // The squared distance summed x, y, z in that order, as FLANN sums it, so
  // equal inputs round to equal distances.
  static float squaredDistance(const float q[3], const float* p) {
    const float dx = q[0] - p[0];
    const float dy = q[1] - p[1];
    const float dz = q[2] - p[2];
    float d = dx * dx;
    d += dy * dy;
    d += dz * dz;
    return d;
  }

  float pointDistance(const float q[3], std::uint32_t j) const {
    return squaredDistance(q, &points_[3 * static_cast<std::size_t>(j)]);
  }

  // Unique over all searches of the process, so a memo never matches
  // another tree.
  static std::uint64_t nextGeneration() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
  }

  float originalDistance(const float q[3], std::uint32_t i) const {
    return squaredDistance(q, &xyz_[3 * static_cast<std::size_t>(i)]);
  }

  int flannNearest(const float q[3], int k, int* indices, float* squared) const {
    std::call_once(flann_->once, [this] {
      if (size_ == 0) return;
      flann::Matrix<float> matrix(const_cast<float*>(xyz_.data()), size_, 3);
      flann_->index = std::make_unique<FlannIndex>(matrix, flann::KDTreeSingleIndexParams(15));
      flann_->index->buildIndex();
    });
    if (!flann_->index) return 0;
    flann::KNNSimpleResultSet<float> result(static_cast<std::size_t>(k));
    flann_->index->findNeighbors(result, q, flann::SearchParams(-1, 0.0f));
    const std::size_t n = std::min(result.size(), static_cast<std::size_t>(k));
    std::vector<std::size_t> found(n);
    result.copy(found.data(), squared, n, true);
    for (std::size_t j = 0; j < n; ++j) indices[j] = static_cast<int>(found[j]);
    return static_cast<int>(n);
  }

  static constexpr int kLeafSizeMax = 2 * kLeafSize;
  using FlannIndex = flann::KDTreeSingleIndex<flann::L2_Simple<float>>;
  struct FlannTree {
    std::once_flag once;
    std::unique_ptr<FlannIndex> index;
  };

  std::vector<float> xyz_;
  std::vector<std::uint32_t> order_;
  std::vector<float> points_;  // x, y, z of each point in the tree's order
  std::vector<Node> nodes_;
  // The grid: cells_[c] .. cells_[c + 1] are the points of cell c (x
  // fastest) in gridPoints_ (x, y, z) and gridOrder_ (their indices).
  std::vector<std::uint32_t> cells_;
  std::vector<float> gridPoints_;
  std::vector<std::uint32_t> gridOrder_;
  double gridOrigin_[3] = {0.0, 0.0, 0.0};
  double gridCell_ = 1.0;
  long gridSize_[3] = {0, 0, 0};
  std::unique_ptr<FlannTree> flann_;
  mutable std::atomic<std::uint64_t> fallbacks_{0};
  bool built_ = false;
  bool allFinite_ = true;
  std::uint64_t version_ = 0;
  std::uint64_t generation_ = 0;  // of the tree, in the memos of its answers
  const void* data_ = nullptr;
  std::size_t size_ = 0;
};

// The memos of the matching's points, one per point of the scan: the
// search's, and the plane last fitted to the point's neighbours (it depends
// on those alone, so the same neighbours in the same order give it again).
struct LocalMapMemos {
  struct Plane {
    std::uint64_t generation = 0;  // of the search tree; 0: no plane
    int k = 0;
    int index[LocalMapSearch::kMaxRemembered] = {};
    float tolerance = 0.0f;  // of the check
    bool plane = false;      // false: the fit or the check rejected the neighbours
    int close = 0;
    float normal[3] = {0.0f, 0.0f, 0.0f};
    float offset = 0.0f;
  };
  std::vector<LocalMapSearch::Memo> memos;
  std::vector<Plane> planes;
};

}  // namespace ql::qlslam_mapper
