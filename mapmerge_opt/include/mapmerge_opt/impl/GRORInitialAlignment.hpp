/*
 * Estimates a rigid transformation between two clouds from matched point indices, many of which
 * may be wrong. One run checks the indices, ranks the correspondences by how many others agree
 * with them in length, cuts working copies of the clouds down to the points kept, lists consistent
 * pairs, tests hypotheses built from them and refines the winner. Two index spaces are in play:
 * the selected correspondences refer to the reduced working clouds, the input correspondences and
 * the refinement to the full ones. Each stage reads members that the stage before it filled, so
 * their order is fixed.
 */
#pragma once
// Definitions of the GROR alignment template. The library instantiates and
// exports it for pcl::PointXYZ; include this file only to instantiate it for
// other point types.
#include "mapmerge_opt/GRORInitialAlignment.h"

#include <pcl/common/transforms.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <unordered_map>

namespace pcl {
namespace registration {

namespace gror_detail {

// circleIntersection returns exactly this value to say that every angle fits, and its caller tests
// for it.
inline constexpr double kPi = 3.141592653589793;
// 2 pi as the angle sweep stores it: the single-precision value, widened.
inline constexpr double kTwoPi = static_cast<double>(static_cast<float>(2.0 * kPi));
// Used both as a radius below which a point counts as lying on the axis and as the angular
// tolerance for recognising a full half-width of pi.
inline constexpr double kOnAxisRadius = 1e-12;
// A list holds only partners later in the selection, so the first of m correspondences has at most
// m - 1 of them; with fewer than 11 selected, no hypothesis is tried at all.
inline constexpr std::size_t kMinPairsForHypothesis = 10;
// Below this 1 + a.b the two vectors are taken as opposite.
inline constexpr float kOppositeVectors = 1e-6f;

using Clock = std::chrono::system_clock;

// The cast drops fractions of a millisecond, so 1234.9 ms reads as 1.234.
inline double secondsSince(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return static_cast<double>(ms) / 1000.0;
}

template <typename PointT>
inline Eigen::Vector3f vec(const PointT& p) {
  return Eigen::Vector3f(p.x, p.y, p.z);
}

// The strict consistency test of two edge lengths.
inline bool lengthsAgree(float resolution, float a, float b) {
  return 2.0 * static_cast<double>(resolution) > std::abs(static_cast<double>(a) - static_cast<double>(b));
}

}  // namespace gror_detail

// best_consistent_count_ starts at 3 here and again in every run, while the settings keep their
// values between runs.
template <typename PointSource, typename PointTarget, typename Scalar>
GRORInitialAlignment<PointSource, PointTarget, Scalar>::GRORInitialAlignment()
    // Every caller sets these three before aligning; the defaults are the
    // values the callers use, so an unset object still reads defined values.
    : optimal_selection_number_(800),
      resolution_(0.1f),
      num_threads_(1),
      best_consistent_count_(3),
      input_correspondences_(new pcl::Correspondences),
      selected_correspondences_(new pcl::Correspondences),
      source_working_cloud_(new PointCloudSource),
      target_working_cloud_(new PointCloudTarget),
      inlier_correspondences_(new pcl::Correspondences) {
  reg_name_ = "GRORInitialAlignment";
}

template <typename PointSource, typename PointTarget, typename Scalar>
GRORInitialAlignment<PointSource, PointTarget, Scalar>::~GRORInitialAlignment() = default;

template <typename PointSource, typename PointTarget, typename Scalar>
void GRORInitialAlignment<PointSource, PointTarget, Scalar>::computeTransformation(PointCloudSource& /*output*/,
                                                                                   const Matrix4& /*guess*/) {
  selected_correspondences_.reset(new pcl::Correspondences);
  // A run describes only its own working clouds and competes only with its
  // own hypotheses, so a second align on one object gives the same result
  // instead of reading indices of the previous run's clouds.
  kept_source_indices_.clear();
  kept_target_indices_.clear();
  // Hypotheses must beat this count strictly, so the first one accepted needs at least 4 agreeing
  // correspondences.
  best_consistent_count_ = 3;
  // Set before the index check, so a refused run leaves the identity as its result.
  final_transformation_ = Matrix4::Identity();

  // A null list becomes an empty one; the later stages then select nothing and the result is the
  // identity.
  if (!input_correspondences_) input_correspondences_.reset(new pcl::Correspondences);
  // The later stages index the clouds without bounds checks, so a single bad index refuses the
  // whole run before any of them starts.
  for (const pcl::Correspondence& c : *input_correspondences_) {
    if (c.index_query < 0 || static_cast<std::size_t>(c.index_query) >= input_->size() || c.index_match < 0 ||
        static_cast<std::size_t>(c.index_match) >= target_->size()) {
      PCL_ERROR(
          "[pcl::registration::%s::computeTransformation] correspondence (%d, %d) names a point outside the "
          "clouds (%zu source, %zu target points); no alignment.\n",
          reg_name_.c_str(), c.index_query, c.index_match, input_->size(), target_->size());
      return;
    }
  }

  auto start = gror_detail::Clock::now();
  optimalSelectionBasedOnNodeReliability(*input_correspondences_, *selected_correspondences_,
                                         optimal_selection_number_);
  std::cout << "/*Down!: time consumption of optimalbSelectionBasedOnNodeReliability: " << gror_detail::secondsSince(start)
            << std::endl;

  enumeratePairOfCorrespondence(correspondence_pairs_);
  // The clock restarts after the pair listing, so neither printed time includes it.
  start = gror_detail::Clock::now();
  // Prints the number of pair lists, one per selected correspondence with empty lists included,
  // not the number of pairs.
  std::cout << correspondence_pairs_.size() << std::endl;

  // Without a qualifying hypothesis the coarse transform is the identity.
  Matrix4 coarse = Matrix4::Identity();
  RotationElement element;
  float angle = 0.0f;
  // The pair lists go in by value: the search sorts its own copy, and entry i of the member still
  // belongs to selected correspondence i.
  obtainMaximumConsistentSetBasedOnEdgeReliability(*selected_correspondences_, correspondence_pairs_, coarse, element,
                                                   angle);
  std::cout << "/*Down!: time consumption of obtainMaximumConsistentSet: " << gror_detail::secondsSince(start) << std::endl;

  // Eigen appends each step on the right, so a point is first moved by minus the anchor, then
  // turned, then moved back. With anchor (1, 0, 0), direction z and a quarter turn, (2, 0, 0) goes
  // to (1, 0, 0), (0, 1, 0) and finally (1, 1, 0).
  Eigen::Transform<float, 3, Eigen::Affine> about_axis = Eigen::Transform<float, 3, Eigen::Affine>::Identity();
  about_axis.translate(element.anchor);
  about_axis.rotate(Eigen::AngleAxisf(angle, element.direction));
  about_axis.translate(-element.anchor);
  // The axis lies in the target frame, so the turn must come after the coarse transform has
  // carried the source there.
  const Matrix4 transform = about_axis.matrix().template cast<Scalar>() * coarse;
  final_transformation_ = refineTransformationMatrix(transform);
}

template <typename PointSource, typename PointTarget, typename Scalar>
void GRORInitialAlignment<PointSource, PointTarget, Scalar>::optimalSelectionBasedOnNodeReliability(
    pcl::Correspondences& input, pcl::Correspondences& output, int count) {
  // The degree of a correspondence is the number of others whose distance to it is about the same
  // in both clouds. A rigid motion keeps distances, so correct matches support one another while
  // wrong ones agree only by chance. The work grows with n * (n - 1) / 2 pairs, about 12.5 million
  // for 5000 correspondences.
  const std::size_t n = input.size();
  std::vector<std::pair<std::size_t, int>> degree(n);
  for (std::size_t i = 0; i < n; ++i) degree[i] = {i, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const Eigen::Vector3f si = gror_detail::vec((*input_)[input[i].index_query]);
    const Eigen::Vector3f ti = gror_detail::vec((*target_)[input[i].index_match]);
    for (std::size_t j = i + 1; j < n; ++j) {
      const float ds = (si - gror_detail::vec((*input_)[input[j].index_query])).norm();
      const float dt = (ti - gror_detail::vec((*target_)[input[j].index_match])).norm();
      // The relation is symmetric, so visiting only j > i and raising both degrees counts each
      // pair once for either side.
      if (gror_detail::lengthsAgree(resolution_, ds, dt)) {
        ++degree[i].second;
        ++degree[j].second;
      }
    }
  }
  // Order among equal degrees is not part of the contract; a stable sort
  // keeps runs reproducible.
  std::stable_sort(degree.begin(), degree.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  output.clear();
  // With n equal to count the sorted branch runs: everything is kept, but ordered by degree. A
  // negative count is treated as 0 and keeps nothing.
  if (n < static_cast<std::size_t>(std::max(count, 0))) {
    output = input;
  } else {
    const std::size_t keep = static_cast<std::size_t>(std::max(count, 0));
    output.reserve(keep);
    for (std::size_t k = 0; k < keep; ++k) output.push_back(input[degree[k].first]);
  }

  *source_working_cloud_ = *input_;
  *target_working_cloud_ = *target_;
  // Only the copies shrink and only output is renumbered. input_, target_ and the caller's list
  // stay whole, which the refinement relies on.
  clearReduentPoints(*source_working_cloud_, *target_working_cloud_, output);
}

namespace gror_detail {

// Keeps the marked points of cloud (ascending index), records their input
// indices in kept and rewrites each index of corr through the new positions.
// Positions count from the entries this call appends to kept.
template <typename CloudT, typename IndexOf>
inline void keepUsedPoints(CloudT& cloud, std::vector<int>& kept, pcl::Correspondences& corr, IndexOf index_of) {
  // Example: if corr uses points 4, 1 and 4 of a cloud of six, kept gains 1 and 4, the cloud
  // shrinks to those two points and the indices become 1, 0 and 1. Correspondences that share a
  // point go on sharing it.
  std::vector<bool> used(cloud.size(), false);
  for (pcl::Correspondence& c : corr) {
    const int i = index_of(c);
    // An index outside the cloud marks nothing, finds no new position below and so stays as it
    // was.
    if (i >= 0 && static_cast<std::size_t>(i) < cloud.size()) used[i] = true;
  }
  const std::size_t first = kept.size();
  CloudT reduced;
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (!used[i]) continue;
    kept.push_back(static_cast<int>(i));
    reduced.push_back(cloud[i]);
  }
  std::unordered_map<int, int> position;
  for (std::size_t k = first; k < kept.size(); ++k) position.emplace(kept[k], static_cast<int>(k - first));
  for (pcl::Correspondence& c : corr) {
    // The lookup is by old index in a finished map, so an index that was already rewritten cannot
    // disturb the entries still to come.
    const auto found = position.find(index_of(c));
    if (found != position.end()) index_of(c) = found->second;
  }
  reduced.width = static_cast<std::uint32_t>(reduced.size());
  reduced.height = 1;
  cloud = std::move(reduced);
}

}  // namespace gror_detail

template <typename PointSource, typename PointTarget, typename Scalar>
void GRORInitialAlignment<PointSource, PointTarget, Scalar>::clearReduentPoints(PointCloudSource& source,
                                                                                PointCloudTarget& target,
                                                                                pcl::Correspondences& corr) {
  // Each call marks and rewrites its own index field, so the two passes do not affect each other.
  gror_detail::keepUsedPoints(target, kept_target_indices_, corr, [](pcl::Correspondence& c) -> pcl::index_t& { return c.index_match; });
  gror_detail::keepUsedPoints(source, kept_source_indices_, corr, [](pcl::Correspondence& c) -> pcl::index_t& { return c.index_query; });
}

template <typename PointSource, typename PointTarget, typename Scalar>
void GRORInitialAlignment<PointSource, PointTarget, Scalar>::enumeratePairOfCorrespondence(CorrespondencePairs& pairs) {
  const pcl::Correspondences& selected = *selected_correspondences_;
  const std::size_t m = selected.size();
  // Every entry is replaced below, so lists left from an earlier run on this object do not
  // survive.
  pairs.resize(m);
  for (std::size_t i = 0; i < m; ++i) {
    const Eigen::Vector3f si = gror_detail::vec((*source_working_cloud_)[selected[i].index_query]);
    const Eigen::Vector3f ti = gror_detail::vec((*target_working_cloud_)[selected[i].index_match]);
    std::vector<std::array<pcl::Correspondence, 2>> list;
    for (std::size_t j = i + 1; j < m; ++j) {
      const float ds = (si - gror_detail::vec((*source_working_cloud_)[selected[j].index_query])).norm();
      const float dt = (ti - gror_detail::vec((*target_working_cloud_)[selected[j].index_match])).norm();
      // The same test as in the selection, now on reduced clouds with renumbered indices; the
      // points behind them are unchanged. The last correspondence has no later partner, so its
      // list is empty.
      if (gror_detail::lengthsAgree(resolution_, ds, dt)) list.push_back({selected[i], selected[j]});
    }
    pairs[i] = std::move(list);
  }
}

template <typename PointSource, typename PointTarget, typename Scalar>
void GRORInitialAlignment<PointSource, PointTarget, Scalar>::obtainMaximumConsistentSetBasedOnEdgeReliability(
    pcl::Correspondences& selected, CorrespondencePairs pairs, Matrix4& best_transform, RotationElement& best_element,
    float& best_angle) {
  // The longest lists are tried first. As only a strictly higher count replaces the best, a tie
  // goes to the hypothesis with the longer list.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::vector<Eigen::Vector3f> p(selected.size());
  std::vector<Eigen::Vector3f> q(selected.size());
  for (const auto& entry : pairs) {
    if (entry.size() < gror_detail::kMinPairsForHypothesis) continue;
    // Lists are filled by ascending j, so the front pair holds the first consistent partner, which
    // is the best connected one when the selection was sorted by degree.
    const pcl::Correspondence& a = entry.front()[0];
    const pcl::Correspondence& b = entry.front()[1];
    const PointSource& s_a = (*source_working_cloud_)[a.index_query];
    const PointTarget& t_a = (*target_working_cloud_)[a.index_match];
    const PointSource& s_b = (*source_working_cloud_)[b.index_query];
    const PointTarget& t_b = (*target_working_cloud_)[b.index_match];
    // Two coinciding points give no direction, hence no axis to turn about.
    if (gror_detail::vec(s_a) == gror_detail::vec(s_b) || gror_detail::vec(t_a) == gror_detail::vec(t_b)) continue;
    // Taking all points relative to the proposing pair's first point removes the translation,
    // which leaves only a rotation to test in the first count.
    for (std::size_t k = 0; k < selected.size(); ++k) {
      p[k] = gror_detail::vec((*source_working_cloud_)[selected[k].index_query]) - gror_detail::vec(s_a);
      q[k] = gror_detail::vec((*target_working_cloud_)[selected[k].index_match]) - gror_detail::vec(t_a);
    }
    RotationElement element;
    const Matrix4 transform = twoPairPointsAlign(t_a, s_a, t_b, s_b, element);
    const int rotation_count = calEdgeReliabilityInRCFS(transform, element, p, q);
    // This count needs just a few products per correspondence, so it weeds out weak hypotheses
    // before the angle search, which transforms both working clouds and sorts intervals.
    if (rotation_count <= best_consistent_count_) continue;
    const std::tuple<float, int> turn = calEdgeReliabilityInTCFS(transform, element);
    if (std::get<1>(turn) <= best_consistent_count_) continue;
    best_consistent_count_ = std::get<1>(turn);
    // Transform, axis and angle are stored together, since the angle has a meaning only about this
    // axis and after this transform.
    best_transform = transform;
    best_element = element;
    best_angle = std::get<0>(turn);
  }
  pairs.clear();
}

template <typename PointSource, typename PointTarget, typename Scalar>
typename GRORInitialAlignment<PointSource, PointTarget, Scalar>::Matrix4
GRORInitialAlignment<PointSource, PointTarget, Scalar>::twoPairPointsAlign(PointTarget target_a, PointSource source_a,
                                                                           PointTarget target_b, PointSource source_b,
                                                                           RotationElement& element) {
  // Two matched points fix everything except the turn about the line through them. The rotation
  // brings the source direction onto the target direction, and the translation is the mean of
  // those that each end would ask for, so the midpoints coincide. With source length 5.0 and
  // target length 5.1, each end misses its target by 0.05 along the line. Both source points land
  // on the axis, so the later turn does not move them.
  Eigen::Vector3f u = gror_detail::vec(source_a) - gror_detail::vec(source_b);
  Eigen::Vector3f v = gror_detail::vec(target_a) - gror_detail::vec(target_b);
  if (u.squaredNorm() > 0.0f) u /= u.norm();
  if (v.squaredNorm() > 0.0f) v /= v.norm();
  const Eigen::Matrix3f r = twoVectorsAlign(u, v);
  const Eigen::Vector3f t = ((gror_detail::vec(target_b) - r * gror_detail::vec(source_b)) + (gror_detail::vec(target_a) - r * gror_detail::vec(source_a))) / 2.0f;
  Matrix4 m = Matrix4::Identity();
  m.template block<3, 3>(0, 0) = r.template cast<Scalar>();
  m.template block<3, 1>(0, 3) = t.template cast<Scalar>();
  element.direction = v;
  element.anchor = gror_detail::vec(target_a);
  return m;
}

template <typename PointSource, typename PointTarget, typename Scalar>
Eigen::Matrix3f GRORInitialAlignment<PointSource, PointTarget, Scalar>::twoVectorsAlign(const Eigen::Vector3f& a,
                                                                                        const Eigen::Vector3f& b) {
  // The closed form holds for unit vectors, where the dot product is the cosine of the angle. For
  // x onto y the cosine is 0 and w is the cross matrix of z, which gives a quarter turn about z. A
  // zero vector gives the identity.
  const float cosine = a.dot(b);
  if (1.0f + cosine < gror_detail::kOppositeVectors && a.squaredNorm() > 0.0f) {
    // Opposite directions: the closed form divides by zero; any half turn
    // about an axis perpendicular to a turns a onto -a.
    const Eigen::Vector3f axis = a.unitOrthogonal();
    return 2.0f * axis * axis.transpose() - Eigen::Matrix3f::Identity();
  }
  const Eigen::Matrix3f w = SkewSymmetric(a.cross(b));
  return Eigen::Matrix3f::Identity() + w + w * w / (1.0f + cosine);
}

template <typename PointSource, typename PointTarget, typename Scalar>
Eigen::Matrix3f GRORInitialAlignment<PointSource, PointTarget, Scalar>::SkewSymmetric(const Eigen::Vector3f& v) {
  // Multiplying this matrix by x gives the cross product of v and x; the values are filled row by
  // row.
  Eigen::Matrix3f m;
  m << 0.0f, -v.z(), v.y(), v.z(), 0.0f, -v.x(), -v.y(), v.x(), 0.0f;
  return m;
}

template <typename PointSource, typename PointTarget, typename Scalar>
int GRORInitialAlignment<PointSource, PointTarget, Scalar>::calEdgeReliabilityInRCFS(
    const Matrix4& transform, const RotationElement& element, const std::vector<Eigen::Vector3f>& source_vectors,
    const std::vector<Eigen::Vector3f>& target_vectors) {
  const Eigen::Transform<float, 3, Eigen::Affine> affine(transform.template cast<float>());
  const Eigen::Matrix3f rotation = affine.rotation();
  const Eigen::Vector3f n = element.direction;
  // The axis as seen from the source frame, so source vectors can be measured along it without
  // being rotated one by one.
  const Eigen::Vector3f m = rotation.inverse() * n;
  const float tolerance = 2.0f * resolution_;
  int count = 0;
  const std::size_t size = std::min(source_vectors.size(), target_vectors.size());
  for (std::size_t k = 0; k < size; ++k) {
    const Eigen::Vector3f& p = source_vectors[k];
    const Eigen::Vector3f& q = target_vectors[k];
    // A turn about the axis changes neither a vector's length nor its part along the axis, so both
    // can be compared before the angle is known. At resolution 0.1 the tolerance is 0.2: lengths
    // 5.0 and 5.1 with axial parts 3.0 and 3.15 count, axial parts 3.0 and 3.25 do not.
    if (tolerance > std::abs(q.norm() - p.norm()) && tolerance > std::abs(q.dot(n) - p.dot(m))) ++count;
  }
  return count;
}

template <typename PointSource, typename PointTarget, typename Scalar>
std::tuple<float, int> GRORInitialAlignment<PointSource, PointTarget, Scalar>::calEdgeReliabilityInTCFS(
    const Matrix4& transform, const RotationElement& element) {
  // Turns the axis onto z and moves the anchor to the origin. The unknown turn then changes only
  // the angle theta of a source point, while its height z and radius r stay fixed.
  const Eigen::Matrix3f rz = twoVectorsAlign(element.direction, Eigen::Vector3f::UnitZ());
  Eigen::Matrix4f to_axis = Eigen::Matrix4f::Identity();
  to_axis.block<3, 3>(0, 0) = rz;
  to_axis.block<3, 1>(0, 3) = -rz * element.anchor;

  PointCloudSource source;
  PointCloudTarget target;
  pcl::transformPointCloud(*source_working_cloud_, source, Matrix4(to_axis.template cast<Scalar>() * transform));
  pcl::transformPointCloud(*target_working_cloud_, target, Matrix4(to_axis.template cast<Scalar>()));

  struct Cylindrical {
    float z, r, theta;
  };
  const auto cylindrical = [this](const auto& cloud) {
    std::vector<Cylindrical> out;
    out.reserve(cloud.size());
    for (const auto& pt : cloud) {
      out.push_back({pt.z, std::sqrt(pt.x * pt.x + pt.y * pt.y), vl_fast_atan2_f(pt.y, pt.x)});
    }
    return out;
  };
  // The transform keeps the point order, so the indices of the selected correspondences also
  // address these arrays.
  const std::vector<Cylindrical> s = cylindrical(source);
  const std::vector<Cylindrical> t = cylindrical(target);

  // This reach is four times as wide as the 2 x resolution used by the length tests: 0.8 at
  // resolution 0.1.
  const double reach = 8.0 * static_cast<double>(resolution_);
  std::vector<IntervalEnd> ends;
  for (const pcl::Correspondence& c : *selected_correspondences_) {
    const Cylindrical& si = s[c.index_query];
    const Cylindrical& tj = t[c.index_match];
    const float dz = tj.z - si.z;
    // The height gap uses up part of the reach and f2 is the square of what remains in the plane.
    // With reach 0.8 and dz 0.48, 0.64 - 0.2304 leaves 0.4096, so g is 0.64.
    const double f2 = reach * reach - static_cast<double>(dz) * static_cast<double>(dz);
    const double radial = static_cast<double>(tj.r) - static_cast<double>(si.r);
    // The nearest the two points can come in the plane is the difference of their radii. The
    // negated form also drops NaN values and a negative f2, so the root below is defined.
    if (!(f2 >= radial * radial)) continue;
    const double g = std::sqrt(f2);
    // Turning does not move a source point on the axis, and the test above has shown its target to
    // be within reach, so every angle fits.
    if (si.r <= gror_detail::kOnAxisRadius) {
      insertInterval(ends, 0.0, gror_detail::kTwoPi, c.index_query);
      continue;
    }
    const double alpha = circleIntersection(si.r, tj.r, g);
    // Covers a target point on the axis as well. Both on-axis cases must be settled before theta
    // is read, because theta is NaN for a point with x and y both zero.
    if (std::abs(alpha - gror_detail::kPi) <= gror_detail::kOnAxisRadius) {
      insertInterval(ends, 0.0, gror_detail::kTwoPi, c.index_query);
      continue;
    }
    // A source point turned by phi sits at si.theta + phi and fits while that is within alpha of
    // tj.theta, which gives the two limits. fmod keeps the sign of its argument, hence the shift
    // of negative results into the range from 0.
    double lo = std::fmod(static_cast<double>(tj.theta) - alpha - static_cast<double>(si.theta), gror_detail::kTwoPi);
    double hi = std::fmod(static_cast<double>(tj.theta) + alpha - static_cast<double>(si.theta), gror_detail::kTwoPi);
    if (lo < 0.0) lo += gror_detail::kTwoPi;
    if (hi < 0.0) hi += gror_detail::kTwoPi;
    // An interval that crosses zero is split in two. With tj.theta 0.2, si.theta 0.1 and alpha 0.5
    // the limits are -0.4 and 0.6; the lower one becomes about 5.883, giving 5.883 to 2 pi and 0
    // to 0.6.
    if (lo <= hi) {
      insertInterval(ends, lo, hi, c.index_query);
    } else {
      insertInterval(ends, lo, gror_detail::kTwoPi, c.index_query);
      insertInterval(ends, 0.0, hi, c.index_query);
    }
  }
  double location = 0.0;
  int count = 0;
  intervalStab(ends, location, count, true);
  // The angle is the start of some interval, thus at the edge of one tolerance and not a best fit;
  // the refinement takes it from there. With no interval the count is 0 and the caller rejects the
  // hypothesis.
  return std::make_tuple(static_cast<float>(location), count);
}

template <typename PointSource, typename PointTarget, typename Scalar>
double GRORInitialAlignment<PointSource, PointTarget, Scalar>::circleIntersection(double source_radius,
                                                                                  double target_radius,
                                                                                  double distance) {
  if (target_radius <= gror_detail::kOnAxisRadius) return gror_detail::kPi;
  // Law of cosines: the angle between the two radii at which the points are exactly distance
  // apart. Radii 1 and 1 with distance 1 give x = 0.5 and a half-width of pi / 3. The source
  // radius must not be zero, which the caller ensures.
  const double x = (target_radius * target_radius - distance * distance + source_radius * source_radius) /
                   (2.0 * target_radius) / source_radius;
  // The distance is at least the sum of the radii, so the points are within reach at every angle.
  if (x <= -1.0) return gror_detail::kPi;
  // Rounding can carry x of two touching circles just above 1, where acos has
  // no value; they meet at a single angle.
  if (x >= 1.0) return 0.0;
  return std::acos(x);
}

template <typename PointSource, typename PointTarget, typename Scalar>
void GRORInitialAlignment<PointSource, PointTarget, Scalar>::insertInterval(std::vector<IntervalEnd>& ends,
                                                                            double start, double end, int index) {
  // The start goes in first so that the stable sort keeps it ahead of its own end when both share
  // one location, as with a half-width of 0.
  ends.push_back({start, true, index});
  ends.push_back({end, false, index});
}

template <typename PointSource, typename PointTarget, typename Scalar>
void GRORInitialAlignment<PointSource, PointTarget, Scalar>::intervalStab(std::vector<IntervalEnd>& ends,
                                                                          double& best_location, int& best_count,
                                                                          bool count_all) {
  best_count = 0;
  // An empty list gives count 0 and leaves best_location as the caller set it.
  std::stable_sort(ends.begin(), ends.end(),
                   [](const IntervalEnd& a, const IntervalEnd& b) { return a.location < b.location; });
  // With count_all false an index counts while at least one of its
  // intervals is open.
  std::unordered_map<int, int> open_of_index;
  int sum = 0;
  int pending = 0;
  double last = 0.0;
  for (const IntervalEnd& e : ends) {
    if (e.is_start) {
      if (count_all || open_of_index[e.index]++ == 0) {
        ++sum;
        // The number of open intervals rises only at a start, so this is the one place to look for
        // a new maximum. The strict test keeps the earliest location among equals: intervals 0 to
        // 2, 1 to 3 and 1.5 to 4 give count 3 at 1.5.
        if (sum > best_count) {
          best_count = sum;
          best_location = e.location;
        }
      }
    } else if (count_all || --open_of_index[e.index] == 0) {
      ++pending;
    }
    if (e.location > last) {
      sum -= pending;
      pending = 0;
      last = e.location;
    }
  }
}

template <typename PointSource, typename PointTarget, typename Scalar>
float GRORInitialAlignment<PointSource, PointTarget, Scalar>::vl_fast_atan2_f(float y, float x) {
  // A cubic in r stands in for the arc tangent. r runs from 1 to -1 across each half plane and
  // base is the angle at its middle: y = 1, x = 1 gives r = 0 and pi / 4, while x = 0 gives r = -1
  // and about pi / 2. Negative y mirrors the result, so angles lie between about -pi and pi.
  const float c3 = 0.1821f;
  const float c1 = 0.9675f;
  const float abs_y = std::abs(y);
  float r;
  float base;
  if (x >= 0.0f) {
    r = (x - abs_y) / (x + abs_y);
    base = 0.7853981f;
  } else {
    r = (x + abs_y) / (abs_y - x);
    base = 2.3561945f;
  }
  const float angle = base + (c3 * r * r - c1) * r;
  return y < 0.0f ? -angle : angle;
}

template <typename PointSource, typename PointTarget, typename Scalar>
typename GRORInitialAlignment<PointSource, PointTarget, Scalar>::Matrix4
GRORInitialAlignment<PointSource, PointTarget, Scalar>::refineTransformationMatrix(const Matrix4& transform) {
  // Works on all input correspondences and the full clouds, so matches left out of the selection
  // can still contribute to the final fit.
  inlier_correspondences_.reset(new pcl::Correspondences);
  PointCloudSource moved;
  pcl::transformPointCloud(*input_, moved, transform);
  std::vector<Eigen::Vector3d> from;
  std::vector<Eigen::Vector3d> to;
  for (const pcl::Correspondence& c : *input_correspondences_) {
    const Eigen::Vector3f target = gror_detail::vec((*target_)[c.index_match]);
    const float d = (target - gror_detail::vec(moved[c.index_query])).norm();
    // Written as a negated comparison so that a NaN distance is skipped too.
    if (!(2.0f * resolution_ > d)) continue;
    // The untransformed source point is stored, so the fit maps the original source directly to
    // the target and replaces the coarse transform instead of being multiplied onto it.
    from.push_back(gror_detail::vec((*input_)[c.index_query]).template cast<double>());
    to.push_back(target.template cast<double>());
    inlier_correspondences_->push_back(c);
  }
  // Fewer than three points do not fix a rigid transform: the coarse one
  // stands.
  if (from.size() < 3) return transform;
  Eigen::Matrix3Xd src(3, from.size());
  Eigen::Matrix3Xd dst(3, to.size());
  for (std::size_t k = 0; k < from.size(); ++k) {
    src.col(static_cast<Eigen::Index>(k)) = from[k];
    dst.col(static_cast<Eigen::Index>(k)) = to[k];
  }
  // Column k of src must match column k of dst, as the fit pairs them by position. The false
  // switches scaling off, so the result holds only a rotation and a translation.
  const Eigen::Matrix4d fit = Eigen::umeyama(src, dst, false);
  return fit.cast<Scalar>();
}

}  // namespace registration
}  // namespace pcl
