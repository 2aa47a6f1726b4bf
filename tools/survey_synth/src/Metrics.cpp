/*
 * Scores an estimated trajectory, and optionally its point cloud, against known truth and prints
 * the figures as "key: value" lines. Result poses are first paired with truth poses interpolated
 * at the same times; the pairs feed a globally aligned position error and a relative error over
 * path segments. The rigid alignment found for the trajectory is then reused to carry the cloud
 * into the truth frame, where points are measured against a scene rebuilt from preset and seed.
 * The trajectory error therefore has to be computed before the cloud figures.
 */
#include "survey_synth/Metrics.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <ostream>

#include <Eigen/Geometry>

#include "TextNumbers.h"
#include "common/Utf8Path.h"
#include "survey_synth/ResultsGenerator.h"
#include "survey_synth/Truth.h"

namespace ql::survey {

namespace {

// Takes the values by copy because finding the median reorders them. An empty list returns the
// defaults of ErrorStats with count 0. For {1, 2, 3, 6} the mean is 3, the rmse sqrt(50 / 4) =
// 3.54 and the median 2.5.
ErrorStats statsOf(std::vector<double> v) {
  ErrorStats s;
  s.count = v.size();
  if (v.empty()) return s;
  double sum = 0.0, sq = 0.0;
  for (double x : v) {
    sum += x;
    sq += x * x;
    s.max = std::max(s.max, x);
  }
  s.mean = sum / v.size();
  s.rmse = std::sqrt(sq / v.size());
  const std::size_t mid = v.size() / 2;
  // A partial sort is enough: v[mid] gets its sorted value and nothing before it is larger. With
  // an even count the lower middle value is therefore the maximum of the front part, so {1, 2, 3,
  // 6} gives 0.5 * (3 + 2).
  std::nth_element(v.begin(), v.begin() + static_cast<long>(mid), v.end());
  s.median = v[mid];
  if (v.size() % 2 == 0) s.median = 0.5 * (s.median + *std::max_element(v.begin(), v.begin() + static_cast<long>(mid)));
  return s;
}

// Angle of the rotation about its own axis, from 0 to 180 degrees, without sign or direction. The
// quaternion is normalised because products of rotations drift slightly from unit length.
double rotationDeg(const Eigen::Matrix3d& R) {
  return Eigen::AngleAxisd(Eigen::Quaterniond(R).normalized()).angle() * 180.0 / M_PI;
}

// Both poses carry the same time: truth is interpolated at the stamp of result.
struct Pair {
  Pose truth;
  Pose result;
};

// Result poses outside the truth's time span are dropped, so there may be fewer pairs than
// results. The pairs keep the order of the result list, which need not be in time order.
std::vector<Pair> matchPoses(const std::vector<Pose>& truth, const std::vector<Pose>& result) {
  std::vector<Pose> sorted = truth;
  // interpolatePose searches by bisection and needs ascending times, hence the sorted copy.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Pose& a, const Pose& b) { return a.t_s < b.t_s; });
  std::vector<Pair> pairs;
  for (const Pose& r : result) {
    Pose t;
    if (interpolatePose(sorted, r.t_s, &t)) pairs.push_back({t, r});
  }
  return pairs;
}

}  // namespace

// Needs poses in ascending time order. Returns false and leaves *out alone when there are no
// poses, the time is not finite or it lies outside the covered span; it never extrapolates beyond
// the tolerance.
bool interpolatePose(const std::vector<Pose>& sorted_poses, double t_s, Pose* out) {
  if (sorted_poses.empty() || !std::isfinite(t_s)) return false;
  // Times are compared with a tolerance of 1 µs, the precision of the pose
  // files, so a result stamped at the truth's last time still matches.
  constexpr double kTol = 1e-6;
  if (t_s < sorted_poses.front().t_s - kTol || t_s > sorted_poses.back().t_s + kTol) return false;
  auto it = std::lower_bound(sorted_poses.begin(), sorted_poses.end(), t_s,
                             [](const Pose& p, double t) { return p.t_s < t; });
  // The search can only run off the end when t_s is past the last pose by no more than the
  // tolerance. Likewise, a first-pose hit means t_s is at or just before the start, so there is no
  // earlier pose to interpolate from.
  if (it == sorted_poses.end()) {
    *out = sorted_poses.back();
  } else if (it == sorted_poses.begin() || std::abs(it->t_s - t_s) <= kTol) {
    *out = *it;
  } else {
    const Pose& b = *it;
    const Pose& a = *(it - 1);
    const double span = b.t_s - a.t_s;
    // With poses at 10 s and 12 s, a time of 10.5 s gives f = 0.25, a quarter of the way from a to
    // b.
    const double f = span > 0.0 ? (t_s - a.t_s) / span : 0.0;
    out->position = a.position + f * (b.position - a.position);
    out->orientation = a.orientation.slerp(f, b.orientation).normalized();
  }
  // The requested time replaces the stamp copied from a neighbouring pose, so a pair agrees
  // exactly in time.
  out->t_s = t_s;
  return true;
}

// Fits the result to the truth by one rigid motion and reports the position errors with and
// without it. With fewer than three pairs only matched is set, so callers must check it before
// using the alignment or the statistics.
AteResult absoluteTrajectoryError(const std::vector<Pose>& truth, const std::vector<Pose>& result) {
  AteResult r;
  const std::vector<Pair> pairs = matchPoses(truth, result);
  r.matched = pairs.size();
  if (pairs.size() < 3) return r;
  Eigen::Matrix3Xd src(3, static_cast<long>(pairs.size())), dst(3, static_cast<long>(pairs.size()));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    src.col(static_cast<long>(i)) = pairs[i].result.position;
    dst.col(static_cast<long>(i)) = pairs[i].truth.position;
  }
  // The last argument switches scale estimation off, so a result that is too large or too small
  // keeps that error. The alignment maps result coordinates to truth coordinates, because src
  // holds the result and dst the truth.
  r.alignment = Eigen::Isometry3d(Eigen::umeyama(src, dst, false));
  r.alignment_translation_m = r.alignment.translation().norm();
  r.alignment_rotation_deg = rotationDeg(r.alignment.linear());
  std::vector<double> aligned, unaligned;
  for (const Pair& p : pairs) {
    aligned.push_back((r.alignment * p.result.position - p.truth.position).norm());
    unaligned.push_back((p.result.position - p.truth.position).norm());
  }
  r.aligned = statsOf(std::move(aligned));
  r.unaligned = statsOf(std::move(unaligned));
  return r;
}

// Compares motion over stretches of the true path instead of absolute places, so a constant offset
// between the two frames does not count. Each pose starts one segment, which ends at the first
// later pose at least segment_m further along; segments overlap.
RelativeErrorResult relativeError(const std::vector<Pose>& truth, const std::vector<Pose>& result, double segment_m) {
  RelativeErrorResult r;
  r.segment_m = segment_m;
  std::vector<Pair> pairs = matchPoses(truth, result);
  // The path length below is summed from pair to pair and is only meaningful in time order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.result.t_s < b.result.t_s; });
  if (pairs.size() < 2 || !(segment_m > 0.0)) return r;
  // Length travelled along the truth up to each pair, so a segment follows the path and not the
  // straight line between its ends.
  std::vector<double> dist(pairs.size(), 0.0);
  for (std::size_t i = 1; i < pairs.size(); ++i)
    dist[i] = dist[i - 1] + (pairs[i].truth.position - pairs[i - 1].truth.position).norm();
  std::vector<double> trans, rot;
  double percent_sum = 0.0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // The end index never moves back, since dist does not decrease, which keeps the search linear.
    // With poses 1 m apart and a 10 m segment, pose 0 pairs with pose 10 and pose 1 with pose 11;
    // 15 poses give 5 segments.
    j = std::max(j, i + 1);
    // The tolerance keeps sums of equal steps that add up to the segment
    // from spilling into the next pose by rounding.
    while (j < pairs.size() && dist[j] - dist[i] < segment_m - 1e-9) ++j;
    // If the remaining path is too short from here, it is too short from every later start as
    // well.
    if (j >= pairs.size()) break;
    const Eigen::Isometry3d dt = pairs[i].truth.isometry().inverse() * pairs[j].truth.isometry();
    const Eigen::Isometry3d dr = pairs[i].result.isometry().inverse() * pairs[j].result.isometry();
    // What is left of the result's motion after taking out the true motion; identity when both
    // moved alike.
    const Eigen::Isometry3d e = dt.inverse() * dr;
    trans.push_back(e.translation().norm());
    rot.push_back(rotationDeg(e.linear()));
    // Divides by the real length of the segment, which exceeds segment_m when poses are sparse:
    // 0.21 m over 10.5 m is 2 percent.
    percent_sum += 100.0 * trans.back() / (dist[j] - dist[i]);
  }
  r.segments = trans.size();
  if (!trans.empty()) r.mean_translation_percent = percent_sum / trans.size();
  r.translation_m = statsOf(std::move(trans));
  r.rotation_deg = statsOf(std::move(rot));
  return r;
}

CloudDistanceResult cloudToSceneDistance(const Scene& scene, const std::vector<Eigen::Vector3d>& points,
                                         const Eigen::Isometry3d& result_to_truth) {
  CloudDistanceResult r;
  if (points.empty()) return r;
  std::vector<double> d(points.size());
  const long n = static_cast<long>(points.size());
  // Scene queries are const and thread-safe; a result map has millions of points.
#pragma omp parallel for schedule(static)
  for (long i = 0; i < n; ++i) d[static_cast<std::size_t>(i)] = scene.distanceToSurface(result_to_truth * points[static_cast<std::size_t>(i)]);
  double sum = 0.0;
  for (double v : d) sum += v;
  std::sort(d.begin(), d.end());
  // Nearest-rank percentiles.
  auto pct = [&](double p) {
    // For ten distances, p = 0.95 gives rank 10 and so index 9, and p = 0.50 gives rank 5 and
    // index 4. The clamping keeps the index inside the list.
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(d.size())));
    return d[std::min(d.size() - 1, rank > 0 ? rank - 1 : 0)];
  };
  r.count = d.size();
  r.mean_m = sum / d.size();
  r.p50_m = pct(0.50);
  r.p90_m = pct(0.90);
  r.p95_m = pct(0.95);
  r.p99_m = pct(0.99);
  r.max_m = d.back();
  return r;
}

// Distance from p to the space the object passes through between t0_s and t1_s, zero inside it.
// The stored shape is its place at t0_s. Cylinders are solved in closed form and boxes by sampling
// the path.
double distanceToSweptVolume(const MovingObject& object, const Eigen::Vector3d& p) {
  const double span = std::max(0.0, object.t1_s - object.t0_s);
  const Eigen::Vector3d travel = object.velocity_m_s * span;
  if (object.is_cylinder) {
    // A vertical cylinder moved along a straight line sweeps the Minkowski sum
    // of its disc and the path (horizontally) over its height band widened by
    // the vertical travel.
    const SceneCylinder& c = object.cylinder;
    const Eigen::Vector2d a = c.centre;
    const Eigen::Vector2d d = travel.head<2>();
    const Eigen::Vector2d q = p.head<2>();
    const double len2 = d.squaredNorm();
    // Fraction of the path at which the disc's centre comes closest to p, held between start and
    // end. Without horizontal travel the division is skipped and the disc stays at its start.
    const double f = len2 > 0.0 ? std::clamp((q - a).dot(d) / len2, 0.0, 1.0) : 0.0;
    const double horizontal = std::max(0.0, (q - (a + f * d)).norm() - c.radius_m);
    const double z0 = c.z0_m + std::min(0.0, travel.z());
    const double z1 = c.z1_m + std::max(0.0, travel.z());
    const double vertical = std::max({0.0, z0 - p.z(), p.z() - z1});
    return std::hypot(horizontal, vertical);
  }
  // A box: the nearest of its places along the path, 1 cm apart.
  const SceneBox& b = object.box;
  // Turning the offset by minus the yaw lines it up with the box's axes, so it can be compared
  // with the half sizes.
  const Eigen::Matrix3d to_box = Eigen::AngleAxisd(-b.yaw_rad, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  // A travel of 2.5 cm gives 3 steps and so 4 places, both ends included. An object at rest still
  // gets one step, which avoids a division by zero.
  const int steps = std::max(1, static_cast<int>(std::ceil(travel.norm() / 0.01)));
  double best = std::numeric_limits<double>::infinity();
  for (int k = 0; k <= steps; ++k) {
    const Eigen::Vector3d centre = b.centre + travel * (static_cast<double>(k) / steps);
    // Per axis this is how far p sticks out of the box, negative when within it; clamping at zero
    // leaves the distance to the nearest face, edge or corner.
    const Eigen::Vector3d local = (to_box * (p - centre)).cwiseAbs() - b.half_size;
    best = std::min(best, local.cwiseMax(0.0).norm());
  }
  return best;
}

// Counts points within 5 cm of the scene's surfaces and, separately, points that lie near a moving
// object's path but more than 10 cm from those surfaces. Points between 5 and 10 cm from a surface
// enter neither count.
MovingObjectResult movingObjectFigure(const Scene& scene, const std::vector<Eigen::Vector3d>& points,
                                      const Eigen::Isometry3d& result_to_truth) {
  constexpr double kNear = 0.1;
  MovingObjectResult r;
  const auto& objects = scene.movingObjects();
  // Bounding boxes of the swept volumes, widened by the margin, keep the
  // exact test to the few points near an object.
  std::vector<Eigen::AlignedBox3d> reach;
  for (const MovingObject& o : objects) {
    const Eigen::Vector3d travel = o.velocity_m_s * std::max(0.0, o.t1_s - o.t0_s);
    Eigen::Vector3d lo, hi;
    if (o.is_cylinder) {
      lo = Eigen::Vector3d(o.cylinder.centre.x() - o.cylinder.radius_m, o.cylinder.centre.y() - o.cylinder.radius_m,
                           o.cylinder.z0_m);
      hi = Eigen::Vector3d(o.cylinder.centre.x() + o.cylinder.radius_m, o.cylinder.centre.y() + o.cylinder.radius_m,
                           o.cylinder.z1_m);
    } else {
      // Half the diagonal of the footprint covers the box at any yaw: half sizes 0.3 and 0.4 give
      // 0.5.
      const double r_xy = o.box.half_size.head<2>().norm();
      lo = o.box.centre - Eigen::Vector3d(r_xy, r_xy, o.box.half_size.z());
      hi = o.box.centre + Eigen::Vector3d(r_xy, r_xy, o.box.half_size.z());
    }
    // The path is straight, so a box around the start and end places also encloses all places
    // between them.
    Eigen::AlignedBox3d box(lo.cwiseMin(lo + travel), hi.cwiseMax(hi + travel));
    box.min().array() -= kNear;
    box.max().array() += kNear;
    reach.push_back(box);
  }
  const long n = static_cast<long>(points.size());
  std::size_t moving = 0, near_static = 0;
#pragma omp parallel for schedule(static) reduction(+ \
                                                    : moving, near_static)
  for (long i = 0; i < n; ++i) {
    const Eigen::Vector3d p = result_to_truth * points[static_cast<std::size_t>(i)];
    const double d_static = scene.distanceToSurface(p);
    if (d_static <= 0.05) ++near_static;
    if (d_static <= kNear) continue;
    for (std::size_t k = 0; k < objects.size(); ++k) {
      if (!reach[k].contains(p)) continue;
      if (distanceToSweptVolume(objects[k], p) <= kNear) {
        ++moving;
        // A point near several objects counts once.
        break;
      }
    }
  }
  r.moving_points = moving;
  r.static_points_5cm = near_static;
  return r;
}

namespace {

void line(std::ostream& out, const char* key, double value) {
  std::string s = key;
  s += ": ";
  detail::appendFixed(s, value, 6);
  out << s << '\n';
}

void line(std::ostream& out, const char* key, std::size_t value) { out << key << ": " << value << '\n'; }

// Returns 0 on success, 2 for bad arguments or a scene that cannot be created, and 1 for
// unreadable files or too few matched poses.
int runMetrics(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string truth_path, result_path, cloud_path, preset = "rooms";
  std::uint64_t seed = 1;
  double segment = 10.0;
  bool align_cloud = true;
  bool moving = false;
  double duration = -1.0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances the loop index past the value it takes. When the option is the last word it returns
    // false, and control falls through the remaining tests to the "unknown or incomplete" message.
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) return false;
      *v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--truth" && value(&truth_path)) continue;
    if (a == "--result" && value(&result_path)) continue;
    if (a == "--cloud" && value(&cloud_path)) continue;
    if (a == "--preset" && value(&preset)) continue;
    if (a == "--seed" && value(&v)) {
      std::vector<double> n;
      if (!detail::parseNumbers(v, &n) || n.size() != 1 || n[0] < 0 || n[0] != std::floor(n[0])) {
        err << "metrics: --seed needs a whole number\n";
        return 2;
      }
      seed = static_cast<std::uint64_t>(n[0]);
      continue;
    }
    if (a == "--segment" && value(&v)) {
      std::vector<double> n;
      if (!detail::parseNumbers(v, &n) || n.size() != 1 || !(n[0] > 0.0)) {
        err << "metrics: --segment needs a positive length in metres\n";
        return 2;
      }
      segment = n[0];
      continue;
    }
    if (a == "--no-align-cloud") {
      align_cloud = false;
      continue;
    }
    if (a == "--moving") {
      moving = true;
      continue;
    }
    if (a == "--duration" && value(&v)) {
      std::vector<double> n;
      if (!detail::parseNumbers(v, &n) || n.size() != 1 || !(n[0] > 0.0)) {
        err << "metrics: --duration needs a positive number of seconds\n";
        return 2;
      }
      duration = n[0];
      continue;
    }
    err << "metrics: unknown or incomplete argument \"" << a << "\"\n";
    return 2;
  }
  // A moving scene needs its length in time, so --moving is refused without --duration.
  if (truth_path.empty() || result_path.empty() || (moving && !(duration > 0.0))) {
    err << "usage: metrics --truth <poses.txt> --result <poses.txt> [--cloud <cloud.pcd|.las|.txt>] "
           "[--preset <name>] [--seed <n>] [--segment <m>] [--no-align-cloud] [--moving --duration <s>]\n";
    return 2;
  }
  std::string error;
  const auto truth = readPoses(common::pathFromUtf8(truth_path), &error);
  if (!truth) {
    err << "metrics: " << error << '\n';
    return 1;
  }
  const auto result = readPoses(common::pathFromUtf8(result_path), &error);
  if (!result) {
    err << "metrics: " << error << '\n';
    return 1;
  }
  const AteResult ate = absoluteTrajectoryError(*truth, *result);
  // Below three pairs there is no alignment to print or to apply to the cloud, so the run ends
  // before any figure is written.
  if (ate.matched < 3) {
    err << "metrics: fewer than three result poses fall inside the truth's time span\n";
    return 1;
  }
  const RelativeErrorResult rel = relativeError(*truth, *result, segment);
  line(out, "poses_matched", ate.matched);
  line(out, "ate_rmse_m", ate.aligned.rmse);
  line(out, "ate_mean_m", ate.aligned.mean);
  line(out, "ate_median_m", ate.aligned.median);
  line(out, "ate_max_m", ate.aligned.max);
  line(out, "ate_unaligned_rmse_m", ate.unaligned.rmse);
  line(out, "alignment_translation_m", ate.alignment_translation_m);
  line(out, "alignment_rotation_deg", ate.alignment_rotation_deg);
  line(out, "rpe_segment_m", rel.segment_m);
  line(out, "rpe_segments", rel.segments);
  line(out, "rpe_translation_rmse_m", rel.translation_m.rmse);
  line(out, "rpe_translation_mean_m", rel.translation_m.mean);
  line(out, "rpe_translation_mean_percent", rel.mean_translation_percent);
  line(out, "rpe_rotation_rmse_deg", rel.rotation_deg.rmse);
  line(out, "rpe_rotation_mean_deg", rel.rotation_deg.mean);
  if (!cloud_path.empty()) {
    SceneOptions so;
    // The scene is generated anew, so the distances mean something only if preset and seed are
    // those behind the cloud.
    so.preset = preset;
    so.seed = seed;
    so.moving_objects = moving;
    if (moving) so.duration_s = duration;
    const auto scene = Scene::create(so, &error);
    if (!scene) {
      err << "metrics: " << error << '\n';
      return 2;
    }
    const auto cloud = readCloudPoints(common::pathFromUtf8(cloud_path), &error);
    if (!cloud) {
      err << "metrics: " << error << '\n';
      return 1;
    }
    const CloudDistanceResult cd =
        cloudToSceneDistance(*scene, *cloud, align_cloud ? ate.alignment : Eigen::Isometry3d::Identity());
    line(out, "cloud_points", cd.count);
    line(out, "cloud_mean_m", cd.mean_m);
    line(out, "cloud_p50_m", cd.p50_m);
    line(out, "cloud_p90_m", cd.p90_m);
    line(out, "cloud_p95_m", cd.p95_m);
    line(out, "cloud_p99_m", cd.p99_m);
    line(out, "cloud_max_m", cd.max_m);
    // The cloud lies in the result's frame; the identity is for clouds already given in truth
    // coordinates.
    const Eigen::Isometry3d to_truth = align_cloud ? ate.alignment : Eigen::Isometry3d::Identity();
    const MovingObjectResult mo = movingObjectFigure(*scene, *cloud, to_truth);
    line(out, "cloud_static_points_5cm", mo.static_points_5cm);
    if (moving) line(out, "cloud_moving_object_points", mo.moving_points);
  }
  return 0;
}

}  // namespace

// Turns exceptions into a message and exit code 1, so none leaves the command.
int runMetricsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    return runMetrics(args, out, err);
  } catch (const std::exception& e) {
    err << "metrics: " << e.what() << '\n';
  } catch (...) {
    err << "metrics: unknown failure\n";
  }
  return 1;
}

}  // namespace ql::survey
