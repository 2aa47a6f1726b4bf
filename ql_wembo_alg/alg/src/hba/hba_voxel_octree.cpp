/*
 * Sorts the scans of a window into a hash map of cubic voxels and splits each voxel into octants
 * until its points form a plane or are given up. Scans go in first, each under its window index;
 * then each root is resolved once, and the planes found are collected for the optimiser. Points
 * are kept in the body frame for the optimiser and in the world frame for the geometry tests.
 * Resolving frees storage as it goes, so no scan may be inserted afterwards.
 */
#include "wembo_refine/hba_voxel_octree.h"

#include <cmath>

#include <Eigen/Eigenvalues>

#include "wembo_refine/PLANE_VOXEL_LIST.h"

namespace {

constexpr std::int64_t kHashPrime = 116101;
constexpr std::int64_t kHashModulus = 10000000000LL;
// Keys are kept within this many voxels of the origin so that the hash's
// products stay inside 64 bits.
constexpr double kMaxKeyMagnitude = 1e12;

// Releases a member's storage, not just its contents.
template <typename T>
void release(std::vector<T>& member) {
  std::vector<T>().swap(member);
}

}  // namespace

// Chains z, y and x, reducing after each product so that the next one stays within 64 bits. The
// result may be negative, and different keys may share a hash.
std::int64_t voxel_key_hash(const VOXEL_KEY& key) {
  // C++ % truncates towards zero: a negative operand gives a negative remainder.
  return ((key.z * kHashPrime % kHashModulus) + key.y) * kHashPrime % kHashModulus + key.x;
}

bool voxel_key_of(const Eigen::Vector3d& world, double voxel_size, VOXEL_KEY* key) {
  std::int64_t k[3];
  for (int i = 0; i < 3; ++i) {
    float q = static_cast<float>(world[i] / voxel_size);
    // The cast below truncates towards zero, so negatives are moved down by one first: -0.3
    // becomes -1.3 and then key -1, while 0.3 gives key 0. Without this both would share voxel 0.
    if (q < 0)
      q = static_cast<float>(static_cast<double>(q) - 1.0);
    // Written as a negated comparison so that NaN is refused along with infinite and huge values,
    // before the integer cast, which is undefined for them.
    if (!(std::fabs(q) < kMaxKeyMagnitude))
      return false;
    k[i] = static_cast<std::int64_t>(q);
  }
  *key = VOXEL_KEY{k[0], k[1], k[2]};
  return true;
}

void insert_scan_into_voxels(VOXEL_MAP& map, const pcl::PointCloud<pcl::PointXYZINormal>& scan,
                             const Eigen::Quaterniond& rotation, const Eigen::Vector3d& translation,
                             int window, double voxel_size, int window_size,
                             float plane_ratio_limit) {
  if (window < 0 || window >= window_size)
    return;
  const Eigen::Matrix3d R = rotation.toRotationMatrix();
  for (const auto& point : scan.points) {
    const Eigen::Vector3d body(point.x, point.y, point.z);
    const Eigen::Vector3d world = R * body + translation;
    VOXEL_KEY key;
    if (!voxel_key_of(world, voxel_size, &key))
      continue;
    auto found = map.find(key);
    if (found == map.end()) {
      auto root = std::make_unique<OCTO_TREE_ROOT>(window_size, plane_ratio_limit);
      // Key -1 with 4 m voxels gives a centre at -2 and a quarter edge of 1.
      root->centre = Eigen::Vector3f(static_cast<float>((key.x + 0.5) * voxel_size),
                                     static_cast<float>((key.y + 0.5) * voxel_size),
                                     static_cast<float>((key.z + 0.5) * voxel_size));
      root->quarter_edge = static_cast<float>(voxel_size * 0.25);
      root->layer = 0;
      found = map.emplace(key, std::move(root)).first;
    }
    OCTO_TREE_NODE& node = *found->second;
    // Both point lists grow together, so index k means the same point in each; split_window relies
    // on this.
    node.body_points[window].push_back(body);
    node.world_points[window].push_back(world);
    node.body_clusters[window].push(body);
    node.world_clusters[window].push(world);
  }
}

OCTO_TREE_NODE::OCTO_TREE_NODE(int window_size_, float plane_ratio_limit_)
    : window_size(window_size_),
      body_points(window_size_),
      world_points(window_size_),
      body_clusters(window_size_),
      world_clusters(window_size_),
      plane_ratio_limit(plane_ratio_limit_) {}

OCTO_TREE_NODE::~OCTO_TREE_NODE() {
  for (auto& child : children)
    child.reset();
}

void OCTO_TREE_NODE::release_points() {
  release(body_points);
  release(world_points);
}

void OCTO_TREE_NODE::release_clusters() {
  release(body_clusters);
  release(world_clusters);
}

// Decides a node from its point count, then the plane test, then its depth. A plane gives up its
// points but keeps its clusters, a discarded node keeps neither, and a split node hands everything
// to its children and remains undecided itself.
void OCTO_TREE_NODE::resolve() {
  if (state == OCTO_UNDECIDED) {
    std::int64_t n = 0;
    for (const auto& cluster : body_clusters)
      n += cluster.N;
    if (n < kMinPoints) {
      state = OCTO_DISCARDED;
      release_points();
      release_clusters();
      return;
    }
    if (plane_test()) {
      state = OCTO_PLANE;
      release_points();
      return;
    }
    if (layer == kDeepestLayer) {
      state = OCTO_DISCARDED;
      release_points();
      release_clusters();
      return;
    }
    // The children build their own clusters from the points, so only the point lists have to
    // survive until the split is done.
    release_clusters();
    for (int w = 0; w < window_size; ++w)
      split_window(w);
    release_points();
  }
  for (auto& child : children) {
    if (child)
      child->resolve();
  }
}

// Accepts the node when its points are thin along one direction and the octants agree with that
// thickness. Needs at least one point, since the mean divides by the count; resolve has checked
// the minimum before.
bool OCTO_TREE_NODE::plane_test() {
  PointCluster all;
  for (const auto& cluster : world_clusters) {
    if (cluster.N > 0)
      all += cluster;
  }
  // Eigenvalues come in ascending order, so the first is the variance across the patch and its
  // eigenvector the normal. Values of 0.0004 and 0.04 at the two ends give a flatness of 0.01.
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(all.cov());
  eigenvalues = solver.eigenvalues();
  mean = all.v / static_cast<double>(all.N);
  normal = solver.eigenvectors().col(0);
  flatness = eigenvalues[0] / eigenvalues[2];
  if (flatness > static_cast<double>(plane_ratio_limit))
    return false;

  // The octants around a centre moved off the plane by five standard
  // deviations: in a true plane every well-filled octant is about as thin as
  // the whole patch.
  const Eigen::Vector3d shifted = mean + 5.0 * std::sqrt(eigenvalues[0]) * normal;
  std::array<PointCluster, 8> octants;
  for (const auto& points : world_points) {
    for (const auto& p : points) {
      const int index = 4 * (p.x() > shifted.x()) + 2 * (p.y() > shifted.y()) + (p.z() > shifted.z());
      octants[index].push(p);
    }
  }
  int counted = 0;
  int consistent = 0;
  for (const auto& octant : octants) {
    // Too few points give no reliable thickness, so such octants count neither for nor against the
    // plane.
    if (octant.N <= 10)
      continue;
    ++counted;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> part(octant.cov(), Eigen::EigenvaluesOnly);
    const double mu = part.eigenvalues()[0];
    // The bounds are variances, which allows a standard deviation between a third of and twice
    // that of the patch. For 0.0004 the octant must lie between about 0.000044 and 0.0016.
    if (eigenvalues[0] / 9.0 < mu && mu < 4.0 * eigenvalues[0])
      ++consistent;
  }
  // With no well-filled octant the quotient is 0/0 and the test passes.
  return !(static_cast<double>(consistent) / static_cast<double>(counted) < 0.5);
}

void OCTO_TREE_NODE::split_window(int window) {
  auto& bodies = body_points[window];
  auto& worlds = world_points[window];
  for (std::size_t k = 0; k < worlds.size(); ++k) {
    const Eigen::Vector3d& world = worlds[k];
    // The strict comparison puts a point lying exactly on the centre into the lower octant.
    const int bx = world.x() > centre.x();
    const int by = world.y() > centre.y();
    const int bz = world.z() > centre.z();
    auto& child = children[4 * bx + 2 * by + bz];
    if (!child) {
      child = std::make_unique<OCTO_TREE_NODE>(window_size, plane_ratio_limit);
      // A 4 m voxel centred at 2 has a quarter edge of 1, so its children are centred at 1 and 3
      // along each axis, with a quarter edge of 0.5.
      child->centre = Eigen::Vector3f(centre.x() + (bx ? quarter_edge : -quarter_edge),
                                      centre.y() + (by ? quarter_edge : -quarter_edge),
                                      centre.z() + (bz ? quarter_edge : -quarter_edge));
      child->quarter_edge = quarter_edge / 2;
      child->layer = layer + 1;
    }
    child->body_points[window].push_back(bodies[k]);
    child->world_points[window].push_back(world);
    child->body_clusters[window].push(bodies[k]);
    child->world_clusters[window].push(world);
  }
  // Frees this window's points as soon as they are copied, so the parent and the children never
  // hold the full set twice.
  release(bodies);
  release(worlds);
}

void OCTO_TREE_NODE::collect_planes(PLANE_VOXEL_LIST& list) const {
  if (state == OCTO_PLANE) {
    // Hands over the body-frame clusters, because the optimiser moves them to each trial pose
    // itself. Their index is the pose's place in the window.
    list.add(body_clusters);
    return;
  }
  for (const auto& child : children) {
    if (child)
      child->collect_planes(list);
  }
}
