// The descriptor store and the triangle descriptors of a key frame.
#include "wembo_refine/LoopDescriptorDb.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>
#include <utility>

#include <Eigen/SVD>
#include <pcl/kdtree/kdtree_flann.h>
#include <tbb/parallel_for.h>

namespace {

// Reducing below 10^10 after each product leaves room in 64 bits for the next multiplication by
// the factor when the coordinates are 32-bit sized.
constexpr std::int64_t kHashFactor = 116101;
constexpr std::int64_t kHashModulus = 10000000000;
// Triangles whose side lengths agree to this many parts per metre repeat.
constexpr double kTriangleKeyScale = 1000.0;

// Two's-complement wrap-around instead of undefined signed overflow.
std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Truncation toward zero to a 32-bit integer, saturating at its bounds; NaN
// gives 0.
std::int64_t truncate_to_int32(double v) {
  // Only NaN differs from itself. It has to leave here because clamping would pass it on to a cast
  // that is undefined for it.
  if (!(v == v)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

}  // namespace

// Mixes the coordinates in the order z, y, x, so permuted keys normally differ. For (1, 2, 0) the
// first step gives 0, the second 2 * 116101 = 232202, and adding x gives 232203.
std::int64_t descriptor_key_hash(std::int64_t x, std::int64_t y, std::int64_t z) {
  std::int64_t h = wrapping_mul(z, kHashFactor) % kHashModulus;
  h = wrapping_mul(wrapping_add(h, y), kHashFactor) % kHashModulus;
  return wrapping_add(h, x);
}

// Adding 0.5 before truncation rounds a non-negative side to the nearest integer, so 4.6 goes to
// cell 5 and 4.4 to cell 4. The sides are in units of std_side_resolution, not metres.
DescriptorKey DescriptorKey::of(const LoopDescriptor& descriptor) {
  const Eigen::Vector3d& s = descriptor.side_length;
  return DescriptorKey{truncate_to_int32(s.x() + 0.5), truncate_to_int32(s.y() + 0.5), truncate_to_int32(s.z() + 0.5)};
}

// Common point format for planes and corners: planes are stored with intensity 0, corners with the
// point count of their cell.
pcl::PointXYZINormal feature_point(const Eigen::Vector3d& position, const Eigen::Vector3d& normal, float intensity) {
  pcl::PointXYZINormal p;
  p.x = static_cast<float>(position.x());
  p.y = static_cast<float>(position.y());
  p.z = static_cast<float>(position.z());
  p.normal_x = static_cast<float>(normal.x());
  p.normal_y = static_cast<float>(normal.y());
  p.normal_z = static_cast<float>(normal.z());
  p.intensity = intensity;
  p.curvature = 0.0f;
  return p;
}

LoopDescriptorDb::LoopDescriptorDb(const LoopDescriptorConfig& config) : config_(config) {}

// The counter advances on each call, even for an empty list, because it numbers key frames and not
// descriptors. Generate and search with a frame's descriptors before adding them: both of those
// steps read the counter as the id of the current frame.
void LoopDescriptorDb::add_descriptors(const std::vector<LoopDescriptor>& descriptors) {
  ++frame_count_;
  for (const auto& descriptor : descriptors) descriptor_map_[DescriptorKey::of(descriptor)].push_back(descriptor);
}

// Runs the whole chain for one key frame: voxels, planes, links, corners, triangles. The voxels
// and the raw links between them live only for this call.
void LoopDescriptorDb::generate_descriptors(const InputCloud::ConstPtr& cloud,
                                            std::vector<LoopDescriptor>& descriptors) {
  DescriptorVoxelMap voxels;
  init_voxel_map(cloud, voxels);

  FeatureCloud::Ptr planes(new FeatureCloud);
  for (const auto& entry : voxels.entries()) {
    const DescriptorVoxel& v = *entry.voxel;
    if (!v.is_plane) continue;
    planes->push_back(feature_point(v.plane_center, v.plane_normal, 0.0f));
  }
  // Stored even when no plane was found, since verify_candidate looks the cloud up by frame id and
  // a skipped entry would shift all later ones.
  plane_clouds_.push_back(planes);

  connect_voxels(voxels);
  FeatureCloud::Ptr corners(new FeatureCloud);
  extract_corners(voxels, *corners);
  corner_clouds_.push_back(corners);

  descriptors.clear();
  if (!corners->empty()) build_descriptors(*corners, descriptors);
}

// Forms triangles from each corner and pairs of its nearest neighbours, then sorts the sides so
// that the same shape yields the same vertex order wherever it is seen. Length limits apply in
// metres, before scaling.
void LoopDescriptorDb::build_descriptors(const FeatureCloud& corners, std::vector<LoopDescriptor>& descriptors) const {
  descriptors.clear();
  const int k_near = config_.descriptor_near_num;
  // The neighbour count includes the corner itself, so a triangle needs at least three.
  if (corners.empty() || k_near < 3) return;
  const double scale = 1.0 / config_.std_side_resolution;
  const double len_min = config_.descriptor_min_len;
  const double len_max = config_.descriptor_max_len;

  FeatureCloud::Ptr positions(new FeatureCloud(corners));
  pcl::KdTreeFLANN<pcl::PointXYZINormal> tree;
  tree.setInputCloud(positions);
  std::unordered_set<DescriptorKey, DescriptorKeyHash> formed;
  std::vector<int> near;
  std::vector<float> dist2;

  const auto side = [&](int i, int j) {
    const float dx = corners[i].x - corners[j].x;
    const float dy = corners[i].y - corners[j].y;
    const float dz = corners[i].z - corners[j].z;
    return std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy + static_cast<double>(dz) * dz);
  };
  const auto position = [&](int i) { return Eigen::Vector3d(corners[i].x, corners[i].y, corners[i].z); };
  const auto normal = [&](int i) {
    return Eigen::Vector3d(corners[i].normal_x, corners[i].normal_y, corners[i].normal_z);
  };
  // The corner two sides (each a pair of corners) have in common.
  const auto shared = [](const std::pair<int, int>& s, const std::pair<int, int>& t) {
    return (s.first == t.first || s.first == t.second) ? s.first : s.second;
  };

  for (std::size_t p1 = 0; p1 < corners.size(); ++p1) {
    if (tree.nearestKSearch(corners[p1], k_near, near, dist2) <= 0) continue;
    const int k = static_cast<int>(near.size());
    // Entry 0 is the nearest result, normally the corner itself at distance zero, so pairs are
    // drawn from entry 1 on. Ten results leave nine others and thus 36 triangles.
    for (int m = 1; m + 1 < k; ++m) {
      for (int n = m + 1; n < k; ++n) {
        const int i1 = static_cast<int>(p1), i2 = near[m], i3 = near[n];
        // Each length carries the two corners it joins, so the vertices can still be identified
        // after sorting.
        std::array<std::pair<double, std::pair<int, int>>, 3> sides = {
            {{side(i1, i2), {i1, i2}}, {side(i1, i3), {i1, i3}}, {side(i2, i3), {i2, i3}}}};
        if (std::any_of(sides.begin(), sides.end(), [&](const auto& s) { return s.first > len_max || s.first < len_min; }))
          continue;
        // Three compare-and-swap steps sort the sides in ascending order: 7, 5, 3 becomes 5, 7, 3,
        // then 5, 3, 7, then 3, 5, 7.
        if (sides[0].first > sides[1].first) std::swap(sides[0], sides[1]);
        if (sides[1].first > sides[2].first) std::swap(sides[1], sides[2]);
        if (sides[0].first > sides[1].first) std::swap(sides[0], sides[1]);

        // The same triangle can turn up from each of its corners, and this key recognises it by
        // its lengths in whole millimetres: 12.3456 m gives 12345. Different triangles with equal
        // keys also collapse, and the first one stays.
        DescriptorKey key;
        key.x = static_cast<std::int64_t>(static_cast<float>(kTriangleKeyScale * sides[0].first));
        key.y = static_cast<std::int64_t>(static_cast<float>(kTriangleKeyScale * sides[1].first));
        key.z = static_cast<std::int64_t>(static_cast<float>(kTriangleKeyScale * sides[2].first));
        if (!formed.insert(key).second) continue;

        // Vertex a joins the shortest and middle sides, b the shortest and longest, c the middle
        // and longest. With sorted sides (2,7), (2,9), (7,9) this gives a = 2, b = 7, c = 9. Later
        // steps match triangles vertex by vertex and rely on this order.
        const int a = shared(sides[0].second, sides[1].second);
        const int b = shared(sides[0].second, sides[2].second);
        const int c = shared(sides[1].second, sides[2].second);
        LoopDescriptor d;
        d.side_length = Eigen::Vector3d(sides[0].first, sides[1].first, sides[2].first) * scale;
        const Eigen::Vector3d na = normal(a), nb = normal(b), nc = normal(c);
        // The absolute value removes the arbitrary sign of the plane normals. For unit normals
        // each entry runs from 0 (perpendicular) to 5 (parallel), in the same order as the sides
        // ab, ac, bc.
        d.angle = Eigen::Vector3d(std::abs(5 * na.dot(nb)), std::abs(5 * na.dot(nc)), std::abs(5 * nc.dot(nb)));
        d.vertex_a = position(a);
        d.vertex_b = position(b);
        d.vertex_c = position(c);
        d.center = (d.vertex_a + d.vertex_b + d.vertex_c) / 3.0;
        d.frame_id = static_cast<unsigned>(frame_count_);
        // The point counts of the corner cells serve as a second signature beside the side lengths
        // when candidates are selected.
        d.vertex_attached = Eigen::Vector3d(corners[a].intensity, corners[b].intensity, corners[c].intensity);
        descriptors.push_back(d);
      }
    }
  }
}

// ---- Loop search ------------------------------------------------------------

namespace {

// Cells of descriptors whose side lengths may be near the query's: the query's
// cell and its 26 neighbours, those whose centre lies within this distance.
constexpr double kCellCentreDistance = 1.5;
// Largest distance between matched vertices (map metres) of a consistent pair.
constexpr double kVertexDistance = 3.0;
constexpr int kOverlapNeighbours = 3;

// Points into descriptor_map_ and is valid only while the map is unchanged; select_candidates
// copies the descriptor before it returns.
struct DescriptorMatch {
  const LoopDescriptor* stored;
};

// The pair placed in the map: the query descriptor by the query frame's pose,
// the stored one by the candidate's.
LoopDescriptorPair place_pair(const LoopDescriptorPair& pair, const Eigen::Matrix4d& query_pose,
                              const Eigen::Matrix4d& candidate_pose) {
  return {transform_descriptor(pair.first, query_pose), transform_descriptor(pair.second, candidate_pose)};
}

// The transform carries query vertices onto stored ones, and all three must land close. One stray
// vertex, or a NaN, rejects the pair.
bool pair_agrees(const LoopDescriptorPair& placed, const Eigen::Matrix3d& rotation, const Eigen::Vector3d& translation) {
  const LoopDescriptor& q = placed.first;
  const LoopDescriptor& s = placed.second;
  return (rotation * q.vertex_a + translation - s.vertex_a).norm() < kVertexDistance &&
         (rotation * q.vertex_b + translation - s.vertex_b).norm() < kVertexDistance &&
         (rotation * q.vertex_c + translation - s.vertex_c).norm() < kVertexDistance;
}

}  // namespace

// Moves only the vertices and the centre. Side lengths, angles and attached counts do not change
// under a rigid motion, so they are copied as they are.
LoopDescriptor transform_descriptor(const LoopDescriptor& descriptor, const Eigen::Matrix4d& pose) {
  // The explicit return type makes Eigen evaluate the sum here. A deduced type would be an
  // expression still referring to temporaries that are gone after the return.
  const auto place = [&](const Eigen::Vector3d& v) -> Eigen::Vector3d {
    return pose.topLeftCorner<3, 3>() * v + pose.topRightCorner<3, 1>();
  };
  LoopDescriptor placed = descriptor;
  placed.vertex_a = place(descriptor.vertex_a);
  placed.vertex_b = place(descriptor.vertex_b);
  placed.vertex_c = place(descriptor.vertex_c);
  placed.center = (placed.vertex_a + placed.vertex_b + placed.vertex_c) / 3.0;
  return placed;
}

pcl::PointCloud<pcl::PointXYZINormal>::Ptr transform_feature_cloud(const pcl::PointCloud<pcl::PointXYZINormal>& cloud,
                                                                   const Eigen::Matrix4d& pose) {
  const Eigen::Matrix3d rotation = pose.topLeftCorner<3, 3>();
  const Eigen::Vector3d translation = pose.topRightCorner<3, 1>();
  pcl::PointCloud<pcl::PointXYZINormal>::Ptr placed(new pcl::PointCloud<pcl::PointXYZINormal>);
  placed->reserve(cloud.size());
  for (const auto& p : cloud) {
    const Eigen::Vector3d position = rotation * Eigen::Vector3d(p.x, p.y, p.z) + translation;
    // A normal is a direction, so it is rotated but not translated.
    const Eigen::Vector3d normal = rotation * Eigen::Vector3d(p.normal_x, p.normal_y, p.normal_z);
    pcl::PointXYZINormal q = feature_point(position, normal, p.intensity);
    // feature_point sets the curvature to zero, so the original value is put back.
    q.curvature = p.curvature;
    placed->push_back(q);
  }
  return placed;
}

// Picks frames by descriptor votes, verifies each geometrically and keeps the best plane overlap.
// Without a loop, result is reset to its default while relative_pose and matched_pairs keep what
// the caller had in them.
void LoopDescriptorDb::search_loop(const std::vector<LoopDescriptor>& query, const PoseList& key_frame_poses,
                                   LoopResult& result, RelativePose& relative_pose,
                                   std::vector<LoopDescriptorPair>& matched_pairs) const {
  result = LoopResult{};
  if (query.empty()) return;
  std::vector<LoopCandidate> candidates;
  select_candidates(query, candidates);

  double best_score = 0.0;
  int best_frame = -1;
  RelativePose best_pose;
  std::vector<LoopDescriptorPair> best_pairs;
  for (const LoopCandidate& candidate : candidates) {
    double score = -1.0;
    RelativePose pose;
    std::vector<LoopDescriptorPair> consistent;
    verify_candidate(candidate, key_frame_poses, score, pose, consistent);
    // Starting from 0 discards candidates that failed verification with -1. On a tie the earlier
    // candidate stays, which is the one with at least as many votes.
    if (score > best_score) {
      best_score = score;
      best_frame = candidate.candidate_frame_id;
      best_pose = pose;
      best_pairs = std::move(consistent);
    }
  }
  if (best_frame >= 0 && best_score > config_.icp_threshold) {
    result = LoopResult{best_frame, best_score};
    relative_pose = best_pose;
    matched_pairs = std::move(best_pairs);
  }
}

// Each query descriptor votes for the frames of similar stored triangles, and the frames with the
// most votes become candidates together with their matched pairs.
void LoopDescriptorDb::select_candidates(const std::vector<LoopDescriptor>& query,
                                         std::vector<LoopCandidate>& candidates) const {
  candidates.clear();
  const auto skip = static_cast<std::uint32_t>(config_.skip_near_num);

  // Matches of each query descriptor, found in parallel; each task fills its own list.
  std::vector<std::vector<DescriptorMatch>> matches(query.size());
  tbb::parallel_for(std::size_t{0}, query.size(), [&](std::size_t i) {
    const LoopDescriptor& d = query[i];
    for (std::int64_t ox = -1; ox <= 1; ++ox)
      for (std::int64_t oy = -1; oy <= 1; ++oy)
        for (std::int64_t oz = -1; oz <= 1; ++oz) {
          const DescriptorKey key{truncate_to_int32(d.side_length.x() + ox), truncate_to_int32(d.side_length.y() + oy),
                                  truncate_to_int32(d.side_length.z() + oz)};
          const Eigen::Vector3d centre(key.x + 0.5, key.y + 0.5, key.z + 0.5);
          // Drops the far corners of the 27-cell block. With a fraction of 0.6 on every axis, the
          // cell one lower on all three is about 1.9 away and is skipped, while one lower on a
          // single axis is about 1.1 away and is searched. The negated form also rejects NaN.
          if (!((d.side_length - centre).norm() < kCellCentreDistance)) continue;
          const auto cell = descriptor_map_.find(key);
          if (cell == descriptor_map_.end()) continue;
          for (const LoopDescriptor& s : cell->second) {
            // Recent frames overlap the query simply because the sensor has just been there. With
            // skip at 50, frame 100 ignores frame 60 but may match frame 40.
            if (static_cast<std::uint32_t>(d.frame_id - s.frame_id) <= skip) continue;
            // The tolerance grows with the triangle: sides (3, 4, 12) have norm 13, so a threshold
            // of 0.01 allows a difference of 0.13.
            if (!((d.side_length - s.side_length).norm() < d.side_length.norm() * config_.rough_dis_threshold))
              continue;
            // Difference relative to the mean of the two count vectors: (10, 10, 10) against (12,
            // 12, 12) gives 4/22, about 0.18. Two zero vectors give NaN, which the negated test
            // below rejects.
            const double attached_diff = 2.0 * (d.vertex_attached - s.vertex_attached).norm() /
                                         (d.vertex_attached + s.vertex_attached).norm();
            if (!(attached_diff < config_.vertex_diff_threshold)) continue;
            matches[i].push_back(DescriptorMatch{&s});
          }
        }
  });

  // Votes per stored frame, summed in descriptor order on this thread. The
  // table is a map, so frame ids of any size have a slot and the scan below
  // walks them in increasing order.
  std::map<unsigned, int> votes;
  std::vector<std::pair<unsigned, LoopDescriptorPair>> remembered;
  for (std::size_t i = 0; i < query.size(); ++i)
    for (const DescriptorMatch& m : matches[i]) {
      ++votes[m.stored->frame_id];
      // Both descriptors are copied, so the candidates do not depend on the store after this call.
      remembered.emplace_back(m.stored->frame_id, LoopDescriptorPair(query[i], *m.stored));
    }

  for (int round = 0; round < config_.candidate_num; ++round) {
    // A frame needs at least two votes to be considered at all. The strict comparison gives ties
    // to the lowest frame id.
    int best_votes = 1;
    auto best = votes.end();
    for (auto it = votes.begin(); it != votes.end(); ++it)
      if (it->second > best_votes) {
        best_votes = it->second;
        best = it;
      }
    if (best == votes.end() || best_votes < kMinCandidateVotes) break;
    // Zeroing the votes instead of erasing the entry lets the next round find the runner-up and
    // keeps the iterator valid for the lines below.
    best->second = 0;
    LoopCandidate candidate;
    candidate.query_frame_id = frame_count_;
    candidate.candidate_frame_id = static_cast<int>(best->first);
    for (const auto& entry : remembered)
      if (entry.first == best->first) candidate.pairs.push_back(entry.second);
    candidates.push_back(std::move(candidate));
  }
}

// Tries the transforms implied by a sample of the pairs, keeps the one most pairs agree with, and
// scores it by how well the planes of both frames overlap. The score stays at -1 if any step
// fails.
void LoopDescriptorDb::verify_candidate(const LoopCandidate& candidate, const PoseList& key_frame_poses, double& score,
                                        RelativePose& relative_pose,
                                        std::vector<LoopDescriptorPair>& consistent_pairs) const {
  consistent_pairs.clear();
  score = -1.0;
  const int query_id = candidate.query_frame_id;
  const int candidate_id = candidate.candidate_frame_id;
  // Frames without a pose or plane cloud cannot be placed in the map.
  const auto known = [&](int id) {
    return id >= 0 && static_cast<std::size_t>(id) < key_frame_poses.size() &&
           static_cast<std::size_t>(id) < plane_clouds_.size() && plane_clouds_[id];
  };
  if (!known(query_id) || !known(candidate_id)) return;
  const Eigen::Matrix4d& query_pose = key_frame_poses[query_id];
  const Eigen::Matrix4d& candidate_pose = key_frame_poses[candidate_id];

  const std::size_t n = candidate.pairs.size();
  // Both triangles are placed by their key frame poses, so the transform found below is the
  // remaining correction between them in the map, not the full motion between the two sensor
  // frames.
  std::vector<LoopDescriptorPair> placed;
  placed.reserve(n);
  for (const auto& pair : candidate.pairs) placed.push_back(place_pair(pair, query_pose, candidate_pose));

  // Spreads the samples evenly and keeps their number below kSampledPairs. If that were 50, 120
  // pairs would give step 3 and 40 samples. No pairs give step 1 and no samples.
  const std::size_t step = n / kSampledPairs + 1;
  const std::size_t samples = n / step;
  std::vector<int> votes(samples, 0);
  // Every task writes only its own vote slot. The winner is chosen afterwards on one thread, so
  // equal votes always resolve to the earliest sample.
  tbb::parallel_for(std::size_t{0}, samples, [&](std::size_t k) {
    Eigen::Vector3d t;
    Eigen::Matrix3d r;
    solve_triangle_transform(placed[k * step], t, r);
    int agree = 0;
    for (const auto& pair : placed) agree += pair_agrees(pair, r, t) ? 1 : 0;
    votes[k] = agree;
  });
  int best_vote = 0;
  std::size_t best_sample = 0;
  for (std::size_t k = 0; k < samples; ++k)
    if (votes[k] > best_vote) {
      best_vote = votes[k];
      best_sample = k;
    }
  if (best_vote < kMinConsistentPairs) return;

  // Only the vote counts were kept, so the winning transform is solved again from the same pair.
  solve_triangle_transform(placed[best_sample * step], relative_pose.translation, relative_pose.rotation);
  for (const auto& pair : placed)
    if (pair_agrees(pair, relative_pose.rotation, relative_pose.translation)) consistent_pairs.push_back(pair);

  const FeatureCloud::Ptr source = transform_feature_cloud(*plane_clouds_[query_id], query_pose);
  const FeatureCloud::Ptr target = transform_feature_cloud(*plane_clouds_[candidate_id], candidate_pose);
  score = plane_overlap_score(source, target, relative_pose);
}

// Least-squares rigid fit of three matched points: removing the centres isolates the rotation,
// which follows from the SVD of the correlation matrix.
void LoopDescriptorDb::solve_triangle_transform(const LoopDescriptorPair& pair, Eigen::Vector3d& translation,
                                                Eigen::Matrix3d& rotation) {
  const LoopDescriptor& f = pair.first;
  const LoopDescriptor& s = pair.second;
  Eigen::Matrix3d x, y;
  // The comma initialiser puts the three vectors side by side as columns, so column k of x
  // corresponds to column k of y.
  x << f.vertex_a - f.center, f.vertex_b - f.center, f.vertex_c - f.center;
  y << s.vertex_a - s.center, s.vertex_b - s.center, s.vertex_c - s.center;
  const Eigen::Matrix3d h = x * y.transpose();
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Matrix3d u = svd.matrixU();
  const Eigen::Matrix3d v = svd.matrixV();
  rotation = v * u.transpose();
  // Three centred points lie in one plane, so the last singular value is zero and the sign of its
  // direction is arbitrary. The product can therefore be a reflection; flipping that direction
  // gives a proper rotation without worsening the fit.
  if (rotation.determinant() < 0) {
    const Eigen::Vector3d flip(1.0, 1.0, -1.0);
    rotation = v * flip.asDiagonal() * u.transpose();
  }
  // Chosen so that the query centre lands exactly on the stored centre.
  translation = s.center - rotation * f.center;
}

// Returns the share of source planes that find a matching target plane after the transform. An
// empty source gives -1 and an empty target 0, neither of which search_loop accepts.
double LoopDescriptorDb::plane_overlap_score(const FeatureCloud::ConstPtr& source, const FeatureCloud::ConstPtr& target,
                                             const RelativePose& pose) const {
  if (!source || source->empty()) return -1.0;
  if (!target || target->empty()) return 0.0;
  pcl::KdTreeFLANN<pcl::PointXYZINormal> tree;
  tree.setInputCloud(target);
  std::vector<int> near;
  std::vector<float> dist2;
  std::size_t count = 0;
  for (const auto& p : *source) {
    const Eigen::Vector3d moved = pose.rotation * Eigen::Vector3d(p.x, p.y, p.z) + pose.translation;
    const Eigen::Vector3d normal = pose.rotation * Eigen::Vector3d(p.normal_x, p.normal_y, p.normal_z);
    pcl::PointXYZINormal probe = p;
    probe.x = static_cast<float>(moved.x());
    probe.y = static_cast<float>(moved.y());
    probe.z = static_cast<float>(moved.z());
    if (tree.nearestKSearch(probe, kOverlapNeighbours, near, dist2) <= 0) continue;
    for (int index : near) {
      const auto& q = (*target)[index];
      const Eigen::Vector3d m(q.normal_x, q.normal_y, q.normal_z);
      // Plane normals have no fixed sign, so opposite directions count as parallel too.
      const bool parallel = (normal - m).norm() < config_.normal_threshold || (normal + m).norm() < config_.normal_threshold;
      // Distance is measured along the target's normal, so sliding within the plane costs nothing:
      // an offset of (4, 0, 0.1) from a plane with normal (0, 0, 1) counts as 0.1.
      if (parallel && std::abs(m.dot(moved - Eigen::Vector3d(q.x, q.y, q.z))) < config_.dis_threshold) {
        ++count;
        // Each source plane counts once however many neighbours fit, which keeps the score at or
        // below 1.
        break;
      }
    }
  }
  return static_cast<double>(count) / static_cast<double>(source->size());
}
