/*
 * Keeps map points in a sparse grid of cubic cells and answers nearest-neighbour queries on it. A
 * hash map leads from a cell key to its node in a list ordered by last insertion, which lets the
 * least recently filled cell be dropped when capacity is reached. Queries gather candidates from
 * the cells around the query point, optionally drop those facing away from it, and keep the
 * nearest. Adding points first estimates their normals through the same queries and only then
 * changes the map.
 */
#include "wembo_refine/Ivox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <execution>
#include <iostream>

#include <Eigen/Eigenvalues>

namespace {

constexpr float kHalfPi = static_cast<float>(M_PI / 2.0);
// Batches of fewer new map points get their normals on the calling thread.
constexpr std::size_t kParallelNormalBatch = 256;

// Angle between a and b in single precision; NaN when one of them is zero.
float angle_between(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
  // Comparisons with NaN are false, so the side test in get_closest_points drops such a candidate,
  // while add_points leaves such a normal unflipped.
  return std::acos(a.dot(b) / (a.norm() * b.norm()));
}

float dist2(const IvoxPoint& a, const IvoxPoint& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

bool closer(const IvoxCandidate& a, const IvoxCandidate& b) { return a.dist2 < b.dist2; }

}  // namespace

std::size_t Ivox::KeyHash::operator()(const Key& k) const {
  // 32-bit products with wrap-around, sign-extended, XORed, modulo 10^7.
  const auto mul = [](int32_t v, uint32_t m) {
    // Multiplying as unsigned gives a defined wrap-around, where signed overflow would be
    // undefined behaviour.
    return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v) * m));
  };
  const int64_t h = mul(k.x(), 73856093u) ^ mul(k.y(), 471943u) ^ mul(k.z(), 83492791u);
  // The cast to unsigned comes before the modulo so that a negative h cannot give a negative
  // remainder.
  return static_cast<std::size_t>(static_cast<uint64_t>(h) % 10000000u);
}

// Appends this cell's matches to a vector shared by several cells and trims only its own tail. The
// return value is therefore the total size, not the number found here. Candidates refer to points
// by node and index, so they hold only while the map is unchanged.
std::size_t IvoxNode::knn_search(std::vector<IvoxCandidate>& candidates, const IvoxPoint& query, int max_num,
                                 double max_range) const {
  const std::size_t old_size = candidates.size();
  const double range2 = max_range * max_range;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const float d = dist2(points[i], query);
    if (range2 > d) candidates.push_back({static_cast<double>(d), this, i});
  }
  const std::size_t found = candidates.size() - old_size;
  if (max_num < 0) max_num = 0;
  if (found > static_cast<std::size_t>(max_num)) {
    const auto first = candidates.begin() + static_cast<std::ptrdiff_t>(old_size);
    // A partial selection is enough: the max_num nearest end up in front, in no particular order.
    std::nth_element(first, first + max_num, candidates.end(), closer);
    candidates.resize(old_size + static_cast<std::size_t>(max_num));
  }
  return candidates.size();
}

Ivox::Ivox(const IvoxOptions& opts) : options(opts) {
  // The reciprocal is derived here from resolution, so a value the caller put in inv_resolution is
  // overwritten.
  options.inv_resolution = static_cast<float>(1.0 / static_cast<double>(options.resolution));
  generate_nearby_cells();
}

// Types 0 to 3 give 1, 7, 19 and 27 cells: the cell itself, then its face, edge and corner
// neighbours. Any other type prints a message and adds no cells.
void Ivox::generate_nearby_cells() {
  static const int kType1[7][3] = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}};
  static const int kType2[12][3] = {{1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1}, {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}};
  static const int kType3[8][3] = {{1, 1, 1}, {-1, 1, 1}, {1, -1, 1}, {1, 1, -1}, {-1, -1, 1}, {-1, 1, -1}, {1, -1, -1}, {-1, -1, -1}};
  const int type = options.nearby_type;
  if (type == 0) {
    nearby_cells.emplace_back(0, 0, 0);
    return;
  }
  if (type < 0 || type > 3) {
    std::cout << "Unknown nearby_type!" << std::flush;
    return;
  }
  nearby_cells.clear();
  for (const auto& o : kType1) nearby_cells.emplace_back(o[0], o[1], o[2]);
  if (type >= 2)
    for (const auto& o : kType2) nearby_cells.emplace_back(o[0], o[1], o[2]);
  if (type >= 3)
    for (const auto& o : kType3) nearby_cells.emplace_back(o[0], o[1], o[2]);
}

Ivox::Key Ivox::key_of(const IvoxPoint& p) const {
  // Product in single precision, rounded half away from zero.
  const float inv = options.inv_resolution;
  // Rounding centres cells on multiples of the resolution: at 0.5, x = 1.3 gives 2.6 and so key 3,
  // whose cell spans 1.25 to 1.75.
  return Key(static_cast<int>(std::round(p.x * inv)), static_cast<int>(std::round(p.y * inv)),
             static_cast<int>(std::round(p.z * inv)));
}

const IvoxNode* Ivox::find_cell(const Key& key) const {
  const auto it = cells.find(key);
  // The list node does not move when others are added or reordered, so the pointer holds until
  // this cell is evicted or the map is reset.
  return it == cells.end() ? nullptr : &it->second->second;
}

std::vector<Ivox::Key> Ivox::keys_by_recency() const {
  std::vector<Key> keys;
  keys.reserve(cell_list.size());
  // The front of the list is the cell that last received a point; queries do not alter the order.
  for (const auto& c : cell_list) keys.push_back(c.first);
  return keys;
}

// Each cell contributes at most max_num points, so 10 points over 27 cells give up to 270
// candidates. Points within max_range but outside the nearby cells are not found.
std::vector<IvoxCandidate> Ivox::collect_candidates(const IvoxPoint& query, int max_num, double max_range) const {
  std::vector<IvoxCandidate> candidates;
  candidates.reserve(static_cast<std::size_t>(std::max(max_num, 0)) * nearby_cells.size());
  const Key key = key_of(query);
  for (const Key& offset : nearby_cells) {
    const auto it = cells.find(key + offset);
    if (it != cells.end()) it->second->second.knn_search(candidates, query, max_num, max_range);
  }
  return candidates;
}

bool Ivox::take_nearest(std::vector<IvoxCandidate>& candidates, int max_num, IvoxPointVector& result) {
  result.clear();
  if (max_num >= 0 && candidates.size() > static_cast<std::size_t>(max_num)) {
    std::nth_element(candidates.begin(), candidates.begin() + max_num, candidates.end(), closer);
    candidates.resize(static_cast<std::size_t>(max_num));
  }
  // Moves the nearest candidate to the front; the others stay unsorted, so callers may rely only
  // on the first entry being the closest.
  if (!candidates.empty()) std::nth_element(candidates.begin(), candidates.begin(), candidates.end(), closer);
  result.reserve(candidates.size());
  for (const IvoxCandidate& c : candidates) result.push_back(c.node->points[c.index]);
  return !result.empty();
}

bool Ivox::get_closest_points(const IvoxPoint& query, const IvoxPoint& viewpoint, IvoxPointVector& result,
                              int max_num, double max_range) const {
  (void)viewpoint;  // the side test looks from the query, not from the sensor
  std::vector<IvoxCandidate> candidates = collect_candidates(query, max_num, max_range);
  result.clear();
  if (candidates.empty()) return false;

  // This filter runs after the trimming per cell, so fewer than max_num points can come back, or
  // none, even if a cell holds more that would pass.
  if (options.anti_adhesion_restraint) {
    std::vector<IvoxCandidate> kept;
    kept.reserve(candidates.size());
    for (const IvoxCandidate& c : candidates) {
      const IvoxPoint& p = c.node->points[c.index];
      // add_points stamps this marker on the points it inserts; a point without it is reported but
      // still goes through the test.
      if (std::fabs(p.curvature - kMapCurvature) > 0.001f) std::cout << p.curvature << "\nerror\n";
      const Eigen::Vector3f n(p.normal_x, p.normal_y, p.normal_z);
      const Eigen::Vector3f d(query.x - p.x, query.y - p.y, query.z - p.z);
      // Keeps points whose normal faces the query: with normal (0, 0, 1), a query above the point
      // keeps it and one below drops it.
      if (angle_between(n, d) < kHalfPi) kept.push_back(c);
    }
    candidates.swap(kept);
  }
  return take_nearest(candidates, max_num, result);
}

bool Ivox::closest_point(const IvoxPoint& query, IvoxPointVector& result, int max_num, double max_range) const {
  std::vector<IvoxCandidate> candidates = collect_candidates(query, max_num, max_range);
  return take_nearest(candidates, max_num, result);
}

void Ivox::reset() {
  // The map holds iterators into the list, so both have to be emptied together.
  cells.clear();
  cell_list.clear();
}

void Ivox::insert_point(const IvoxPoint& p) {
  const Key key = key_of(p);
  const auto it = cells.find(key);
  if (it == cells.end()) {
    cell_list.emplace_front(key, IvoxNode());
    cells.emplace(key, cell_list.begin());
    cell_list.front().second.points.push_back(p);
    // Eviction starts when the count reaches capacity, so at most capacity - 1 cells remain: with
    // capacity 3, the third new cell pushes out the oldest.
    if (cells.size() >= options.capacity) {
      // The key is read from the list node, so the map entry must go before the node does.
      cells.erase(cell_list.back().first);
      cell_list.pop_back();
    }
    return;
  }
  it->second->second.points.push_back(p);
  // Relinks the node at the front without copying its points, which marks the cell as most
  // recently filled.
  cell_list.splice(cell_list.begin(), cell_list, it->second);
  it->second = cell_list.begin();
}

void Ivox::add_points(IvoxPointVector points, const IvoxPoint& viewpoint) {
  // Normals against the map as it was before this call; each worker writes
  // only its own point.
  const auto with_normal = [&](IvoxPoint& pt) {
    IvoxPointVector nbrs;
    // Points of the same batch do not see each other, since insertion waits until all normals are
    // done.
    get_closest_points(pt, viewpoint, nbrs, 10, 2.236);
    Eigen::Vector3f c(pt.x, pt.y, pt.z);
    for (const IvoxPoint& q : nbrs) c += Eigen::Vector3f(q.x, q.y, q.z);
    // The point itself counts in the centre: at z = 0.3 with two neighbours at z = 0, the centre
    // lies at 0.1.
    c /= static_cast<float>(nbrs.size() + 1);
    Eigen::Matrix3f s = Eigen::Matrix3f::Zero();
    for (const IvoxPoint& q : nbrs) {
      const Eigen::Vector3f d = Eigen::Vector3f(q.x, q.y, q.z) - c;
      s += d * d.transpose();
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3f> es(s);
    // Eigenvalues come in ascending order, so column 0 is the direction of least spread, the
    // normal of a locally flat surface.
    Eigen::Vector3f n = es.eigenvectors().col(0);
    const Eigen::Vector3f v(viewpoint.x - pt.x, viewpoint.y - pt.y, viewpoint.z - pt.z);
    // An eigenvector's sign is arbitrary; turning it towards the viewpoint gives the side test in
    // get_closest_points a consistent outside.
    if (angle_between(n, v) >= kHalfPi) n = -n;
    pt.normal_x = n.x();
    pt.normal_y = n.y();
    pt.normal_z = n.z();
    pt.curvature = kMapCurvature;
  };
  // A scan adds a few new map points at a time (tens on average): starting
  // the pool's workers for them costs more than the normals, and the idle
  // workers then spin in the kernel's yield. Only large batches (the first
  // scans, a rebuilt map) go to the pool; the result is the same either way.
  if (points.size() < kParallelNormalBatch)
    std::for_each(points.begin(), points.end(), with_normal);
  else
    std::for_each(std::execution::par, points.begin(), points.end(), with_normal);
  // Inserting on one thread in input order keeps cell recency, and with it eviction, independent
  // of how the normals were scheduled.
  for (const IvoxPoint& p : points) insert_point(p);
}
