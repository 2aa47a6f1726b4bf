#pragma once
// The merge's triangle-descriptor database for loop closure. Each key frame's
// cloud is cut into cubic voxels; voxels whose points lie on a plane become
// plane voxels, and salient corner points are found where plane voxels border
// other structure. Triangles of nearby corners, described by their sorted
// side lengths and the angles between their corner normals, are filed in a
// hash table so that later key frames sharing triangles can be found.
//
// The SLAM library has a database of the same name with other rules; this one
// lives in the merge library's namespace.
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <Eigen/Core>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "loop/LoopDescriptorConfig.h"

namespace mapmerge {

using DescriptorPoint = pcl::PointXYZINormal;
using DescriptorCloud = pcl::PointCloud<DescriptorPoint>;
using KeyFrameCloud = pcl::PointCloud<pcl::PointXYZI>;

// Hash of three signed integer keys, P = 116101, M = 10^10, remainders with
// the dividend's sign: ((z * P mod M + y) * P mod M + x). Products and sums
// wrap around in 64 bits, so keys of any size hash without undefined
// behaviour.
std::int64_t descriptor_key_hash(std::int64_t x, std::int64_t y, std::int64_t z);

// One triangle of corners, in its key frame's own coordinates.
struct LoopDescriptor {
  // Sorted side lengths in units of std_side_resolution.
  Eigen::Vector3d side_lengths = Eigen::Vector3d::Zero();
  // |5 nA.nB|, |5 nA.nC|, |5 nC.nB| of the vertex normals.
  Eigen::Vector3d angles = Eigen::Vector3d::Zero();
  Eigen::Vector3d center = Eigen::Vector3d::Zero();
  std::uint32_t frame_id = 0;
  // A joins the shortest and middle sides, B the shortest and longest,
  // C the middle and longest.
  Eigen::Vector3d vertex_a = Eigen::Vector3d::Zero();
  Eigen::Vector3d vertex_b = Eigen::Vector3d::Zero();
  Eigen::Vector3d vertex_c = Eigen::Vector3d::Zero();
  Eigen::Vector3d vertex_intensities = Eigen::Vector3d::Zero();
};

// A matched descriptor pair: the query frame's first, the stored one second.
struct LoopDescriptorPair {
  LoopDescriptor first;
  LoopDescriptor second;
};

// The pairs that a stored frame shares with the query frame.
struct LoopDescriptorMatchList {
  std::vector<LoopDescriptorPair> match_list;
  std::int32_t query_frame_id = 0;
  std::int32_t candidate_frame_id = 0;
};

// Key-frame poses (key-frame to map coordinates), indexed by frame id.
using KeyFramePoses = std::deque<Eigen::Matrix4d>;
// A relative pose: translation, then rotation.
using RelativePose = std::pair<Eigen::Vector3d, Eigen::Matrix3d>;
// Result of a loop search: the loop frame id (-1 for none) and its score.
using LoopSearchResult = std::pair<std::int32_t, double>;

// A copy of the descriptor with its vertices moved by the pose and its centre
// recomputed from them; everything else unchanged.
LoopDescriptor transform_descriptor(const LoopDescriptor& descriptor, const Eigen::Matrix4d& pose);

// Table key of a descriptor: the side lengths rounded to whole units and the
// angles truncated. Only the three side members take part in hashing and
// equality; the angles are carried along.
struct DescriptorKey {
  std::int64_t x = 0, y = 0, z = 0;
  std::int64_t a = 0, b = 0, c = 0;

  static DescriptorKey of(const LoopDescriptor& descriptor);
  bool operator==(const DescriptorKey& o) const { return x == o.x && y == o.y && z == o.z; }
};

struct DescriptorKeyHash {
  std::size_t operator()(const DescriptorKey& k) const {
    return static_cast<std::size_t>(descriptor_key_hash(k.x, k.y, k.z));
  }
};

// Index of a cubic voxel.
struct VoxelKey {
  std::int64_t x = 0, y = 0, z = 0;
  bool operator==(const VoxelKey& o) const { return x == o.x && y == o.y && z == o.z; }
};

struct VoxelKeyHash {
  std::size_t operator()(const VoxelKey& k) const {
    return static_cast<std::size_t>(descriptor_key_hash(k.x, k.y, k.z));
  }
};

// Plane fitted to one voxel's points.
struct VoxelPlane {
  VoxelPlane() {
    center_point.x = center_point.y = center_point.z = 0.f;
    center_point.data[3] = 1.f;
    center_point.normal_x = center_point.normal_y = center_point.normal_z = 0.f;
    center_point.intensity = 0.f;
    center_point.curvature = 0.f;
  }
  DescriptorPoint center_point;
  Eigen::Vector3d center = Eigen::Vector3d::Zero();
  Eigen::Vector3d normal = Eigen::Vector3d::Zero();
  Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
  float radius = 0.f;
  float min_eigen_value = 1.f;
  float intercept = 0.f;
  std::int32_t points_size = 0;
  bool is_plane = false;
};

// One voxel of an extraction: its points, its plane and its links to the six
// face neighbours (+x, +y, +z, -x, -y, -z).
struct DescriptorVoxel {
  explicit DescriptorVoxel(const LoopDescriptorConfig& config_) : config(config_) {}

  // Fits `plane` to `points`: centre, covariance, eigen-decomposition; a
  // plane when the smallest eigenvalue is below plane_detection_thre.
  void fit_plane();

  LoopDescriptorConfig config;
  std::vector<Eigen::Vector3d> points;
  std::unique_ptr<VoxelPlane> plane = std::make_unique<VoxelPlane>();
  bool projected = false;
  std::vector<Eigen::Vector3d> projection_normals;
  std::array<bool, 6> face_visited{};
  std::array<bool, 6> face_connected{};
  std::array<DescriptorVoxel*, 6> face_neighbour{};
};

// The voxels of one extraction. Lookups go through the hash table; every walk
// over the voxels follows the order in which they were first created, so the
// results repeat between runs and thread counts.
class DescriptorVoxelTable {
 public:
  DescriptorVoxel* find(const VoxelKey& key) const;
  // The voxel under key, created from config when missing.
  DescriptorVoxel& get_or_create(const VoxelKey& key, const LoopDescriptorConfig& config);
  std::size_t size() const { return voxels_.size(); }
  bool empty() const { return voxels_.empty(); }
  // Voxels in creation order.
  const std::vector<std::pair<VoxelKey, std::unique_ptr<DescriptorVoxel>>>& entries() const { return voxels_; }

 private:
  std::unordered_map<VoxelKey, DescriptorVoxel*, VoxelKeyHash> index_;
  std::vector<std::pair<VoxelKey, std::unique_ptr<DescriptorVoxel>>> voxels_;
};

class LoopDescriptorDb {
 public:
  explicit LoopDescriptorDb(const LoopDescriptorConfig& config_);

  // Builds the descriptors of the cloud as key frame current_frame_id, keeps
  // its plane and corner clouds under that id (both lists are set to
  // current_frame_id + 1 entries first) and replaces `descriptors` with the
  // frame's triangles. A null or empty cloud stores empty clouds.
  void extract_descriptors(const KeyFrameCloud::Ptr& cloud, std::vector<LoopDescriptor>& descriptors);
  // Files each descriptor, in order, under its key.
  void add_descriptors(const std::vector<LoopDescriptor>& descriptors);

  // Voxels of the cloud, planes fitted (in parallel) where a voxel holds
  // more than voxel_init_num points. Points with a coordinate that is not
  // finite, or too large for a voxel index, are left out.
  void build_voxel_map(const KeyFrameCloud& cloud, DescriptorVoxelTable& table) const;
  // One point per plane voxel (centre and normal), in table order.
  DescriptorCloud::Ptr build_plane_cloud(const DescriptorVoxelTable& table) const;
  // Links each plane voxel with its six face neighbours.
  void connect_plane_voxels(DescriptorVoxelTable& table) const;
  // Corners where non-plane voxels border connected plane voxels, suppressed
  // and capped at maximum_corner_num, strongest first.
  void extract_corners(DescriptorVoxelTable& table, DescriptorCloud& corners) const;
  // Corners of the points projected onto the plane (center, normal).
  void extract_plane_corners(const Eigen::Vector3d& center, const Eigen::Vector3d& normal,
                             const std::vector<Eigen::Vector3d>& points, DescriptorCloud& corners) const;
  // Drops every corner that has an at least as strong corner within
  // non_max_suppression_radius.
  void suppress_corners(DescriptorCloud& corners) const;
  // With maximum_corner_num corners or more, keeps the strongest
  // maximum_corner_num of them, strongest first (equal strengths in their
  // previous order); fewer stay as they are.
  void keep_strongest_corners(DescriptorCloud& corners) const;
  // Triangles of each corner with pairs of its descriptor_near_num nearest
  // corners, sides within [descriptor_min_len, descriptor_max_len], one per
  // distinct triple of side thousandths.
  void build_triangle_descriptors(const DescriptorCloud& corners, std::vector<LoopDescriptor>& descriptors) const;

  // Finds the stored frame that best explains the query descriptors. The
  // first candidate with the strictly best score wins; it is reported, with
  // its correction (carrying the query frame's posed geometry onto the
  // candidate's) and its consistent pairs, only when the score is above
  // icp_threshold. Otherwise the result is (-1, 0) and pose and pairs stay as
  // they were. The database is not changed.
  void search_loop(const std::vector<LoopDescriptor>& query, const KeyFramePoses& poses, LoopSearchResult& result,
                   RelativePose& relative_pose, std::vector<LoopDescriptorPair>& pairs) const;
  // Appends, most voted first (equal votes: lower frame id first), at most
  // candidate_num stored frames with at least 5 matched descriptors.
  void select_candidates(const std::vector<LoopDescriptor>& query,
                         std::vector<LoopDescriptorMatchList>& candidates) const;
  // Scores one candidate: the triangle pose that most pairs agree with (at
  // least 4), then the overlap of the two frames' plane clouds under it.
  // Score -1 for a rejected candidate, which leaves the pose as it was.
  void verify_candidate(const LoopDescriptorMatchList& candidate, const KeyFramePoses& poses, double& score,
                        RelativePose& relative_pose, std::vector<LoopDescriptorPair>& pairs) const;
  // Positions in a candidate's pair list of n pairs that verification tries
  // as pose hypotheses: every (n / 50 + 1)-th, n / (n / 50 + 1) of them.
  static std::vector<std::size_t> trial_pair_positions(std::size_t n);
  // Rotation and translation that carry the first descriptor's vertices onto
  // the second's (least squares, never a reflection).
  static void solve_triangle_pose(const LoopDescriptorPair& pair, Eigen::Vector3d& translation,
                                  Eigen::Matrix3d& rotation);
  // Share of the source plane points that find an agreeing target plane
  // among their 3 nearest target points once moved by the pose. An empty
  // target scores 0; an empty source gives not a number, which never wins.
  double plane_overlap_score(const DescriptorCloud& source, const DescriptorCloud& target,
                             const RelativePose& pose) const;

  LoopDescriptorConfig config;
  std::uint32_t current_frame_id = 0;
  std::unordered_map<DescriptorKey, std::vector<LoopDescriptor>, DescriptorKeyHash> descriptor_table;
  std::vector<DescriptorCloud::Ptr> corner_clouds;
  std::vector<DescriptorCloud::Ptr> plane_clouds;
};

// Refines a descriptor loop's relative pose by point-to-plane registration of
// the source plane cloud onto the target, both already in map coordinates,
// with the database's normal_threshold and dis_threshold. Pairs are formed
// once from the given pose. Always true.
bool point2plane_icp_verify(const LoopDescriptorDb& db, const DescriptorCloud::Ptr& source,
                            const DescriptorCloud::Ptr& target, RelativePose& relative_pose);

}  // namespace mapmerge
