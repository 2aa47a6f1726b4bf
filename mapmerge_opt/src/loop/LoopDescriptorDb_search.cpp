// Loop search in the descriptor database: candidate frames by descriptor
// votes, their verification by triangle poses and plane overlap, and the
// point-to-plane refinement of a found loop.
#include <pcl/common/transforms.h>
#include <pcl/kdtree/kdtree_flann.h>

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <execution>
#include <map>
#include <numeric>

#include "loop/LoopDescriptorDb.h"
#include "registration/point2plane_icp.h"

namespace mapmerge {

namespace {

// Query side lengths look in the table cells whose centre lies this close.
constexpr double kCellReach = 1.5;
// Votes a stored frame needs to become a candidate.
constexpr int kMinCandidateVotes = 5;
// A vertex agrees with its partner under a trial pose when this close.
constexpr double kVertexAgreement = 3.0;
// Pairs that must agree with the best trial pose.
constexpr int kMinTrialVotes = 4;
// Nearest target planes looked at per source plane point.
constexpr int kOverlapNeighbours = 3;

// One accepted stored descriptor of a query descriptor: its table cell and
// its position in the cell's list.
struct CellMatch {
  // Points into the table's own list, so a match is valid only while the table stays unchanged.
  // select_candidates keeps these matches local.
  const std::vector<LoopDescriptor>* cell;
  std::size_t position;
};

// Opposite normals describe the same plane, so either sign counts.
bool normals_agree(const Eigen::Vector3d& n, const Eigen::Vector3d& m, double threshold) {
  return (n - m).norm() < threshold || (n + m).norm() < threshold;
}

// Each half is moved by the pose of its own frame: the first is the query's, the second the stored
// one's.
LoopDescriptorPair move_pair(const LoopDescriptorPair& pair, const Eigen::Matrix4d& first_pose,
                             const Eigen::Matrix4d& second_pose) {
  return LoopDescriptorPair{transform_descriptor(pair.first, first_pose),
                            transform_descriptor(pair.second, second_pose)};
}

// Every vertex of the first descriptor, moved by (R, t), lies within reach of
// the same vertex of the second.
bool pair_agrees(const LoopDescriptorPair& pair, const Eigen::Matrix3d& rotation,
                 const Eigen::Vector3d& translation) {
  return (rotation * pair.first.vertex_a + translation - pair.second.vertex_a).norm() < kVertexAgreement &&
         (rotation * pair.first.vertex_b + translation - pair.second.vertex_b).norm() < kVertexAgreement &&
         (rotation * pair.first.vertex_c + translation - pair.second.vertex_c).norm() < kVertexAgreement;
}

// The frame's stored plane cloud moved into map coordinates; empty when the
// frame has none.
DescriptorCloud moved_plane_cloud(const std::vector<DescriptorCloud::Ptr>& clouds, std::size_t frame,
                                  const Eigen::Matrix4d& pose) {
  DescriptorCloud moved;
  if (frame < clouds.size() && clouds[frame]) pcl::transformPointCloudWithNormals(*clouds[frame], moved, pose);
  return moved;
}

}  // namespace

// A rigid motion changes neither lengths, angles nor intensities, so those stay as copied, and
// only the vertices and the centre are recomputed.
LoopDescriptor transform_descriptor(const LoopDescriptor& descriptor, const Eigen::Matrix4d& pose) {
  LoopDescriptor moved = descriptor;
  const Eigen::Matrix3d r = pose.block<3, 3>(0, 0);
  const Eigen::Vector3d t = pose.block<3, 1>(0, 3);
  moved.vertex_a = r * descriptor.vertex_a + t;
  moved.vertex_b = r * descriptor.vertex_b + t;
  moved.vertex_c = r * descriptor.vertex_c + t;
  moved.center = (moved.vertex_a + moved.vertex_b + moved.vertex_c) / 3;
  return moved;
}

// Works in three steps: accept stored descriptors per query descriptor in parallel, count them per
// frame, then take the frames with the most votes. Candidates are appended in falling order of
// votes, and the caller's list is not cleared.
void LoopDescriptorDb::select_candidates(const std::vector<LoopDescriptor>& query,
                                         std::vector<LoopDescriptorMatchList>& candidates) const {
  // Each worker reads the table and writes only its own descriptor's matches.
  std::vector<std::vector<CellMatch>> matches(query.size());
  std::vector<std::size_t> order(query.size());
  std::iota(order.begin(), order.end(), 0);
  std::for_each(std::execution::par, order.begin(), order.end(), [&](std::size_t qi) {
    const LoopDescriptor& q = query[qi];
    // The tolerance grows with the triangle: sides (3, 4, 12) have norm 13, so a threshold of 0.01
    // would allow a difference of 0.13.
    const double d_max = q.side_lengths.norm() * config.rough_dis_threshold;
    for (int ox = -1; ox <= 1; ++ox) {
      for (int oy = -1; oy <= 1; ++oy) {
        for (int oz = -1; oz <= 1; ++oz) {
          DescriptorKey cell;
          cell.x = static_cast<std::int64_t>(q.side_lengths[0] + ox);
          cell.y = static_cast<std::int64_t>(q.side_lengths[1] + oy);
          cell.z = static_cast<std::int64_t>(q.side_lengths[2] + oz);
          const Eigen::Vector3d cell_centre(cell.x + 0.5, cell.y + 0.5, cell.z + 0.5);
          // Skips cells at the far edge of the 27. For sides (4.2, 6.0, 9.9), cell (3, 6, 10) has
          // its centre 1.05 away and is read, while cell (5, 7, 9) is 2.02 away and is not.
          if (!((q.side_lengths - cell_centre).norm() < kCellReach)) continue;
          // A lookup with find inserts nothing, which the parallel workers depend on; operator[]
          // could add cells while others read.
          const auto it = descriptor_table.find(cell);
          if (it == descriptor_table.end()) continue;
          const std::vector<LoopDescriptor>& stored = it->second;
          for (std::size_t k = 0; k < stored.size(); ++k) {
            const LoopDescriptor& s = stored[k];
            // The frame gap wraps around like the unsigned ids it is made of.
            const std::uint32_t gap = q.frame_id - s.frame_id;
            // Keeps a frame from matching its recent predecessors: query 100 and stored 95 have a
            // gap of 5 and are skipped when skip_near_num is 10.
            if (!(static_cast<std::int64_t>(gap) > config.skip_near_num)) continue;
            if (!((q.side_lengths - s.side_lengths).norm() < d_max)) continue;
            // The difference is relative to the mean of both intensity vectors: (4, 4, 4) against
            // (6, 6, 6) gives 0.4. Two all-zero vectors give 0/0, and the negated test below drops
            // that pair.
            const double vertex_diff = 2 * (q.vertex_intensities - s.vertex_intensities).norm() /
                                       (q.vertex_intensities + s.vertex_intensities).norm();
            if (!(vertex_diff < config.vertex_diff_threshold)) continue;
            matches[qi].push_back(CellMatch{&stored, k});
          }
        }
      }
    }
  });

  // Votes per stored frame id; an ordered map gives every id a slot and is
  // scanned from the lowest id up.
  std::map<std::uint32_t, int> votes;
  // Each accepted match is one vote, so a single query descriptor can vote several times for the
  // same frame.
  for (const std::vector<CellMatch>& m : matches)
    for (const CellMatch& c : m) ++votes[(*c.cell)[c.position].frame_id];

  for (int round = 0; round < config.candidate_num; ++round) {
    // Together with the strict comparison, scanning from the lowest id gives a tie to the older
    // id.
    int best = 1;
    std::uint32_t best_frame = 0;
    bool found = false;
    for (const auto& [frame, count] : votes) {
      if (count > best) {
        best = count;
        best_frame = frame;
        found = true;
      }
    }
    // Later rounds can only find fewer votes, so the search ends here. Votes of 9, 12 and 4 yield
    // the frames with 12 and 9, then stop, even if candidate_num is 5.
    if (!found || best < kMinCandidateVotes) break;
    // Zeroing the count keeps the frame from being chosen again in the next round.
    votes[best_frame] = 0;
    LoopDescriptorMatchList list;
    list.query_frame_id = static_cast<std::int32_t>(current_frame_id);
    list.candidate_frame_id = static_cast<std::int32_t>(best_frame);
    // Pairs are collected in query order, not in the order the workers finished, so the trial
    // positions picked later are repeatable.
    for (std::size_t qi = 0; qi < query.size(); ++qi) {
      for (const CellMatch& c : matches[qi]) {
        const LoopDescriptor& s = (*c.cell)[c.position];
        if (s.frame_id == best_frame) list.match_list.push_back(LoopDescriptorPair{query[qi], s});
      }
    }
    candidates.push_back(std::move(list));
  }
}

// Spreads fewer than 50 trials evenly over the list: 49 pairs give step 1 and 49 trials, 120 pairs
// give step 3 and 40 trials at 0, 3, up to 117. An empty list gives none.
std::vector<std::size_t> LoopDescriptorDb::trial_pair_positions(std::size_t n) {
  const std::size_t skip = n / 50 + 1;
  std::vector<std::size_t> positions(n / skip);
  for (std::size_t t = 0; t < positions.size(); ++t) positions[t] = t * skip;
  return positions;
}

// Finds the least-squares rigid motion that takes the first triangle onto the second, using the
// singular value decomposition of their covariance. It relies on vertices a, b and c
// corresponding.
void LoopDescriptorDb::solve_triangle_pose(const LoopDescriptorPair& pair, Eigen::Vector3d& translation,
                                           Eigen::Matrix3d& rotation) {
  Eigen::Matrix3d s, q;
  // Taking offsets from the centres removes the translation, so the rotation can be solved alone.
  s << pair.first.vertex_a - pair.first.center, pair.first.vertex_b - pair.first.center,
      pair.first.vertex_c - pair.first.center;
  q << pair.second.vertex_a - pair.second.center, pair.second.vertex_b - pair.second.center,
      pair.second.vertex_c - pair.second.center;
  const Eigen::Matrix3d h = s * q.transpose();
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Matrix3d u = svd.matrixU(), v = svd.matrixV();
  rotation = v * u.transpose();
  // Three centred vertices lie in one plane, which leaves the sign of the third direction open, so
  // the product can be a reflection. Flipping that direction turns it into a proper rotation.
  if (rotation.determinant() < 0) rotation = v * Eigen::Vector3d(1, 1, -1).asDiagonal() * u.transpose();
  // With the rotation known, the translation is what brings the first centre onto the second.
  translation = pair.second.center - rotation * pair.first.center;
}

// Tries the poses of sampled pairs, keeps the one most pairs agree with and scores it by plane
// overlap. A rejected candidate leaves score at -1, pairs empty and relative_pose untouched.
void LoopDescriptorDb::verify_candidate(const LoopDescriptorMatchList& candidate, const KeyFramePoses& poses,
                                        double& score, RelativePose& relative_pose,
                                        std::vector<LoopDescriptorPair>& pairs) const {
  pairs.clear();
  score = -1;
  const std::int32_t f1 = candidate.query_frame_id, f2 = candidate.candidate_frame_id;
  // Frames without a pose cannot be placed in the map: rejected.
  if (f1 < 0 || f2 < 0 || static_cast<std::size_t>(f1) >= poses.size() ||
      static_cast<std::size_t>(f2) >= poses.size())
    return;
  const Eigen::Matrix4d& p1 = poses[f1];
  const Eigen::Matrix4d& p2 = poses[f2];
  const std::vector<LoopDescriptorPair>& list = candidate.match_list;
  std::vector<LoopDescriptorPair> moved(list.size());
  // Both sides go into map coordinates first, so the solved pose is a correction between two
  // placements in the map and not the raw motion between the frames.
  for (std::size_t j = 0; j < list.size(); ++j) moved[j] = move_pair(list[j], p1, p2);

  // Each worker tries one pair's pose and writes only its own vote slot.
  const std::vector<std::size_t> trials = trial_pair_positions(list.size());
  std::vector<int> votes(trials.size(), 0);
  std::vector<std::size_t> order(trials.size());
  std::iota(order.begin(), order.end(), 0);
  std::for_each(std::execution::par, order.begin(), order.end(), [&](std::size_t t) {
    Eigen::Vector3d translation;
    Eigen::Matrix3d rotation;
    solve_triangle_pose(moved[trials[t]], translation, rotation);
    int count = 0;
    // The count runs over the full list, including the pair that supplied the pose; only the
    // choice of trial poses is sampled.
    for (const LoopDescriptorPair& pair : moved) count += pair_agrees(pair, rotation, translation);
    votes[t] = count;
  });
  int best = 0;
  std::size_t best_trial = 0;
  for (std::size_t t = 0; t < votes.size(); ++t) {
    // A tie goes to the earliest trial, whatever order the workers ran in.
    if (votes[t] > best) {
      best = votes[t];
      best_trial = t;
    }
  }
  if (best < kMinTrialVotes) return;

  Eigen::Vector3d translation;
  Eigen::Matrix3d rotation;
  // The workers kept only their votes, so the winning pose is solved once more.
  solve_triangle_pose(moved[trials[best_trial]], translation, rotation);
  // The translation comes first and the rotation second; plane_overlap_score and the refinement
  // read them in that order.
  relative_pose = RelativePose(translation, rotation);
  for (const LoopDescriptorPair& pair : moved)
    if (pair_agrees(pair, rotation, translation)) pairs.push_back(pair);

  // The plane clouds need the same frame poses as the triangles, since the trial pose holds only
  // between those placements.
  const DescriptorCloud source = moved_plane_cloud(plane_clouds, static_cast<std::size_t>(f1), p1);
  const DescriptorCloud target = moved_plane_cloud(plane_clouds, static_cast<std::size_t>(f2), p2);
  score = plane_overlap_score(source, target, relative_pose);
}

// Returns the share of source plane points that land on a matching target plane, from 0 to 1. An
// empty source has no share and gives not a number, which search_loop never accepts.
double LoopDescriptorDb::plane_overlap_score(const DescriptorCloud& source, const DescriptorCloud& target,
                                             const RelativePose& pose) const {
  if (target.empty()) return source.empty() ? std::nan("") : 0.0;
  DescriptorCloud::Ptr target_copy(new DescriptorCloud(target));
  pcl::KdTreeFLANN<DescriptorPoint> tree;
  tree.setInputCloud(target_copy);
  const Eigen::Matrix3d& r = pose.second;
  const Eigen::Vector3d& t = pose.first;
  std::vector<int> found;
  std::vector<float> distances;
  std::size_t matched = 0;
  for (const DescriptorPoint& s : source.points) {
    const Eigen::Vector3d p = r * Eigen::Vector3d(s.x, s.y, s.z) + t;
    // A normal is a direction, so it is rotated but not translated.
    const Eigen::Vector3d n = r * Eigen::Vector3d(s.normal_x, s.normal_y, s.normal_z);
    // The tree cannot be searched with a point that is not finite. Such a point still counts in
    // the divisor and lowers the score.
    if (!p.allFinite()) continue;
    DescriptorPoint query;
    query.x = static_cast<float>(p.x());
    query.y = static_cast<float>(p.y());
    query.z = static_cast<float>(p.z());
    // Only the neighbours actually found are looked at: a target of fewer
    // than 3 points returns fewer.
    const int count = tree.nearestKSearch(query, kOverlapNeighbours, found, distances);
    for (int k = 0; k < count; ++k) {
      const DescriptorPoint& q = target.points[found[k]];
      const Eigen::Vector3d qp(q.x, q.y, q.z);
      const Eigen::Vector3d nq(q.normal_x, q.normal_y, q.normal_z);
      // The distance is measured along the target normal, so a shift within the plane costs
      // nothing: an offset of (3, 0, 0.1) from a plane with normal (0, 0, 1) counts as 0.1.
      if (normals_agree(n, nq, config.normal_threshold) && std::fabs(nq.dot(p - qp)) < config.dis_threshold) {
        ++matched;
        // One agreeing neighbour is enough; stopping here counts each source point once and keeps
        // the score at 1 or below.
        break;
      }
    }
  }
  return static_cast<double>(matched) / static_cast<double>(source.size());
}

// Verifies the candidates from select_candidates and reports the one with the best overlap.
// Without a loop the result is frame -1 with score 0, while relative_pose and pairs keep what the
// caller passed in.
void LoopDescriptorDb::search_loop(const std::vector<LoopDescriptor>& query, const KeyFramePoses& poses,
                                   LoopSearchResult& result, RelativePose& relative_pose,
                                   std::vector<LoopDescriptorPair>& pairs) const {
  result = LoopSearchResult(-1, 0.0);
  if (query.empty()) return;
  std::vector<LoopDescriptorMatchList> candidates;
  select_candidates(query, candidates);

  // Starting at zero means a candidate without overlap, or one rejected with -1, cannot win. Equal
  // scores keep the earlier candidate, which had at least as many votes.
  double best_score = 0;
  std::int32_t best_frame = -1;
  RelativePose best_pose = relative_pose;
  std::vector<LoopDescriptorPair> best_pairs;
  for (const LoopDescriptorMatchList& candidate : candidates) {
    double score = -1;
    RelativePose pose = relative_pose;
    std::vector<LoopDescriptorPair> consistent;
    verify_candidate(candidate, poses, score, pose, consistent);
    // Not a number never compares greater.
    if (score > best_score) {
      best_score = score;
      best_frame = candidate.candidate_frame_id;
      best_pose = pose;
      best_pairs = std::move(consistent);
    }
  }
  // The best overlap must also lie strictly above icp_threshold; only then are the caller's
  // outputs written.
  if (best_frame >= 0 && best_score > config.icp_threshold) {
    result = LoopSearchResult(best_frame, best_score);
    relative_pose = best_pose;
    pairs = std::move(best_pairs);
  }
}

bool point2plane_icp_verify(const LoopDescriptorDb& db, const DescriptorCloud::Ptr& source,
                            const DescriptorCloud::Ptr& target, RelativePose& relative_pose) {
  // The leading :: picks the function in the global namespace; without it the name would resolve
  // to this wrapper's own namespace. The pose is handed over as separate translation and rotation.
  return ::point2plane_icp_verify(db.config.normal_threshold, db.config.dis_threshold, source, target,
                                  relative_pose.first, relative_pose.second);
}

}  // namespace mapmerge
