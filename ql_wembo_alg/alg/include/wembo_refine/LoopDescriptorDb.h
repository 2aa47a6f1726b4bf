// The loop-detection store of one SLAM run: triangle descriptors of every key
// frame, grouped by side-length cell, with each frame's plane and corner
// clouds, and the operations that extract them from a key-frame cloud.
#pragma once

#include <unordered_map>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "wembo_refine/DescriptorVoxel.h"
#include "wembo_refine/LoopDescriptor.h"
#include "wembo_refine/ParamServer.h"
#include "wembo_refine_export.h"

// A point of the plane and corner clouds: position and normal in single
// precision, intensity the corner response (0 for plane points), curvature 0.
WEMBO_REFINE_EXPORT pcl::PointXYZINormal feature_point(const Eigen::Vector3d& position, const Eigen::Vector3d& normal,
                                                       float intensity);

// A descriptor placed by a 4x4 pose: its three vertices carried by the pose,
// the centre their mean; side lengths, angles, frame id and corner responses
// stay.
WEMBO_REFINE_EXPORT LoopDescriptor transform_descriptor(const LoopDescriptor& descriptor, const Eigen::Matrix4d& pose);

// The cloud with every position and normal carried by the 4x4 pose.
WEMBO_REFINE_EXPORT pcl::PointCloud<pcl::PointXYZINormal>::Ptr transform_feature_cloud(
    const pcl::PointCloud<pcl::PointXYZINormal>& cloud, const Eigen::Matrix4d& pose);

// One frame that the query frame's descriptors voted for, with the matched
// pairs (query descriptor, stored descriptor) in vote order.
struct LoopCandidate {
  std::vector<LoopDescriptorPair> pairs;
  int query_frame_id = -1;
  int candidate_frame_id = -1;
};

// Outcome of a loop search: the frame found and its overlap score; (-1, 0)
// when none.
struct LoopResult {
  int frame_id = -1;
  double score = 0.0;
};

// The rigid transform x -> rotation * x + translation.
struct RelativePose {
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
};

class WEMBO_REFINE_EXPORT LoopDescriptorDb {
 public:
  using DescriptorMap = std::unordered_map<DescriptorKey, std::vector<LoopDescriptor>, DescriptorKeyHash>;
  using FeatureCloud = pcl::PointCloud<pcl::PointXYZINormal>;
  using InputCloud = pcl::PointCloud<pcl::PointXYZI>;
  using PoseList = std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>>;

  // Fewest votes a stored frame needs to become a candidate.
  static constexpr int kMinCandidateVotes = 5;
  // Pairs sampled per candidate, at most.
  static constexpr int kSampledPairs = 50;
  // Fewest pairs that must agree with a sampled pair's transform.
  static constexpr int kMinConsistentPairs = 4;

  // Keeps its own copy of the settings; frame ids start at 0.
  explicit LoopDescriptorDb(const LoopDescriptorConfig& config);
  virtual ~LoopDescriptorDb() = default;
  LoopDescriptorDb(const LoopDescriptorDb&) = delete;
  LoopDescriptorDb& operator=(const LoopDescriptorDb&) = delete;

  const LoopDescriptorConfig& config() const { return config_; }
  // Id that the descriptors generated next carry.
  int frame_count() const { return frame_count_; }
  const DescriptorMap& descriptor_map() const { return descriptor_map_; }
  // Entry k belongs to the frame with id k (one entry per generated frame).
  const std::vector<FeatureCloud::Ptr>& plane_clouds() const { return plane_clouds_; }
  const std::vector<FeatureCloud::Ptr>& corner_clouds() const { return corner_clouds_; }

  // Stores one frame's descriptors, each under its side-length cell in the
  // order given, and advances the frame counter (also for an empty list).
  void add_descriptors(const std::vector<LoopDescriptor>& descriptors);

  // Turns a key-frame cloud (own coordinates; x, y, z only) into triangle
  // descriptors carrying the current frame_count, and appends the frame's plane
  // and corner clouds. A null or empty cloud appends empty clouds and yields
  // no descriptors.
  void generate_descriptors(const InputCloud::ConstPtr& cloud, std::vector<LoopDescriptor>& descriptors);

  // Triangles of every corner with its nearest corners, one descriptor per
  // distinct triangle (side lengths compared to the millimetre).
  void build_descriptors(const FeatureCloud& corners, std::vector<LoopDescriptor>& descriptors) const;

  // Sorts the points into voxels of edge voxel_size and fits a plane in every
  // voxel with more than voxel_init_num points. Points with a non-finite
  // coordinate, or too far out for a 64-bit voxel index, are left out.
  void init_voxel_map(const InputCloud::ConstPtr& cloud, DescriptorVoxelMap& voxels) const;
  // Links each plane voxel to its coplanar face neighbours and each non-plane
  // voxel to the plane voxels it touches.
  void connect_voxels(DescriptorVoxelMap& voxels) const;
  // The frame's corner points: points of non-plane voxels along plane borders,
  // projected onto the plane and counted on a grid; after non-maximum
  // suppression at most maximum_corner_num of them, strongest first.
  void extract_corners(DescriptorVoxelMap& voxels, FeatureCloud& corners) const;
  // Corners of one plane from the points near it (replaces corners).
  void extract_plane_corners(const Eigen::Vector3d& center, const Eigen::Vector3d& normal,
                             const std::vector<Eigen::Vector3d>& points, FeatureCloud& corners) const;
  // Drops every corner that has another corner of at least its response within
  // non_max_suppression_radius; the survivors keep their order.
  void suppress_non_maxima(FeatureCloud& corners) const;

  // Looks for an older stored frame that the query frame (id frame_count,
  // descriptors generated but not yet added) revisits. key_frame_poses[k] is
  // the map pose of frame k. result is always written; relative_pose (which
  // carries the query frame's map-placed geometry onto the candidate's) and
  // matched_pairs only when a loop is reported. A candidate or query frame
  // without a pose or plane cloud is never reported.
  void search_loop(const std::vector<LoopDescriptor>& query, const PoseList& key_frame_poses, LoopResult& result,
                   RelativePose& relative_pose, std::vector<LoopDescriptorPair>& matched_pairs) const;
  // Votes of the query descriptors for stored frames more than skip_near_num
  // frames older; at most candidate_num frames with at least
  // kMinCandidateVotes votes, most votes first, lower id first on ties.
  void select_candidates(const std::vector<LoopDescriptor>& query, std::vector<LoopCandidate>& candidates) const;
  // Transform agreed on by the most pairs of the candidate and the share of
  // the query's plane points it lays onto the candidate's planes; score -1
  // when fewer than kMinConsistentPairs pairs agree or a cloud is missing.
  void verify_candidate(const LoopCandidate& candidate, const PoseList& key_frame_poses, double& score,
                        RelativePose& relative_pose, std::vector<LoopDescriptorPair>& consistent_pairs) const;
  // Rigid transform that carries the first triangle's vertices onto the second's.
  static void solve_triangle_transform(const LoopDescriptorPair& pair, Eigen::Vector3d& translation,
                                       Eigen::Matrix3d& rotation);
  // Share of source points that, moved by the pose, lie on a plane of one of
  // their 3 nearest target points (normal_threshold, dis_threshold). 0 for an
  // empty target; -1 for an empty source.
  double plane_overlap_score(const FeatureCloud::ConstPtr& source, const FeatureCloud::ConstPtr& target,
                             const RelativePose& pose) const;

 private:
  LoopDescriptorConfig config_;
  int frame_count_ = 0;
  DescriptorMap descriptor_map_;
  std::vector<FeatureCloud::Ptr> corner_clouds_;
  std::vector<FeatureCloud::Ptr> plane_clouds_;
};
