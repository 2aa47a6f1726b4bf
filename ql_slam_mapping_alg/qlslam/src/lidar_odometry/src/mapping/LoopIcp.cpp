/*
 * Aligns one cloud to another in rounds. align gives a working copy of the source normals and
 * builds the search tree over the target, then repeats one cycle: move the copy by the last step,
 * pair it in correspondenceStep, let summarise reduce the residuals to a mean and a spread, test
 * those against the limits, and get the next step from rigidStep. T collects the steps while the
 * source itself stays unchanged. correspondenceStep uses tree indices to read the target, so the
 * tree has to be built from that same cloud first.
 */
#include "mapping/LoopIcp.h"

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <pcl/common/centroid.h>
#include <pcl/common/io.h>
#include <pcl/features/normal_3d_omp.h>
#include <pcl/search/kdtree.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ql::qlslam_mapper {

// Defined here so that the header needs no PCL search include. The flag asks for neighbours sorted
// nearest first, and the plane fit relies on that when it takes the first seven indices.
struct LoopIcp::Search {
  pcl::search::KdTree<pcl::PointXYZI> tree{true};
};

namespace {

constexpr float kFailed = 1.0f;
// Below this count summarise leaves the spread at 1.0, which is above the 0.8 limit in align, so
// too few matches end the alignment.
constexpr std::size_t kMinMatches = 100;
constexpr int kPlaneRows = 7;  // nearest neighbours of the plane fit, besides the centroid

Eigen::Vector3f centroidOf(const pcl::PointCloud<pcl::PointNormal>& cloud) {
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  std::size_t n = 0;
  for (const pcl::PointNormal& p : cloud.points) {
    // One NaN coordinate would turn the whole sum into NaN, so such points are left out of both
    // the sum and the count.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    sum += p.getVector3fMap().cast<double>();
    ++n;
  }
  return n ? Eigen::Vector3f((sum / static_cast<double>(n)).cast<float>()) : Eigen::Vector3f::Zero();
}

// Moves points and normals by the rigid motion, in place.
void moveWithNormals(pcl::PointCloud<pcl::PointNormal>& cloud, const Eigen::Matrix4f& motion) {
  const Eigen::Matrix3f r = motion.topLeftCorner<3, 3>();
  const Eigen::Vector3f t = motion.topRightCorner<3, 1>();
  for (pcl::PointNormal& p : cloud.points) {
    p.getVector3fMap() = r * p.getVector3fMap() + t;
    // Normals are directions, so they take the rotation but not the translation.
    p.getNormalVector3fMap() = r * p.getNormalVector3fMap();
  }
}

// One source point's outcome, written by the thread that handles it.
struct PointOutcome {
  // kSkipped is what remains when a point leaves the loop early; it counts neither as a match nor
  // as a rejection. Only kRejected lowers the ratio tested in summarise.
  enum Kind : std::uint8_t { kSkipped,
                             kRejected,
                             kMatched } kind = kSkipped;
  Eigen::Vector3f source = Eigen::Vector3f::Zero();
  Eigen::Vector3f target = Eigen::Vector3f::Zero();
  float residual = 0.0f;
};

}  // namespace

void LoopMatches::summarise(const LoopIcpParams& params) {
  const std::size_t m = residuals.size();
  mean = 0.0f;
  spread = 1.0f;
  if (m < kMinMatches) return;
  double sum = 0.0;
  for (const float e : residuals) sum += e;
  mean = static_cast<float>(sum / static_cast<double>(m));
  double deviation = 0.0;
  for (const float e : residuals) deviation += (static_cast<double>(e) - mean) * (static_cast<double>(e) - mean);
  spread = static_cast<float>(std::sqrt(deviation / static_cast<double>(m)));
  // The added 1 keeps the division defined without rejections. With 300 matches and 199 rejections
  // q is 1.5: below 2, so a spread over 0.4 together with a mean over 0.1 is replaced by 1.0,
  // which align treats as failure.
  const float q = static_cast<float>(m) / static_cast<float>(rejections + 1);
  if ((q < 2.0f && spread > 0.4f && mean > 0.1f) || q < params.minMatchesPerRejection) spread = 1.0f;
}

LoopIcp::LoopIcp() : search(std::make_unique<Search>()) {}
// Defined where Search is complete, because unique_ptr needs the full type to delete it.
LoopIcp::~LoopIcp() = default;

void LoopIcp::setParams(const LoopIcpParams& params) { settings = params; }
void LoopIcp::setInputSource(Cloud::ConstPtr cloud) { source = std::move(cloud); }
void LoopIcp::setInputTarget(Cloud::ConstPtr cloud) { target = std::move(cloud); }

float LoopIcp::angleDegrees(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
  Eigen::Vector3f u = a, v = b;
  // A zero vector stays zero, so its dot product is 0 and the result is 90 degrees.
  if (u.norm() != 0.0f) u /= u.norm();
  if (v.norm() != 0.0f) v /= v.norm();
  // Rounding can push the dot product of unit vectors slightly past 1, where acos gives NaN.
  const float c = std::clamp(u.dot(v), -1.0f, 1.0f);
  return static_cast<float>(std::acos(c) * 180.0 / M_PI);
}

Eigen::Matrix4f LoopIcp::rigidStep(const Cloud& a, const Cloud& b) {
  const std::size_t n = std::min(a.size(), b.size());
  Eigen::Vector3d ca = Eigen::Vector3d::Zero(), cb = Eigen::Vector3d::Zero();
  for (std::size_t k = 0; k < n; ++k) {
    ca += a.points[k].getVector3fMap().cast<double>();
    cb += b.points[k].getVector3fMap().cast<double>();
  }
  Eigen::Matrix4f out = Eigen::Matrix4f::Identity();
  if (n == 0) return out;
  ca /= static_cast<double>(n);
  cb /= static_cast<double>(n);
  Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
  for (std::size_t k = 0; k < n; ++k)
    h += (a.points[k].getVector3fMap().cast<double>() - ca) * (b.points[k].getVector3fMap().cast<double>() - cb).transpose();
  // Eigen sorts singular values in decreasing order, so column 2 belongs to the smallest one.
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Matrix3d u = svd.matrixU();
  Eigen::Matrix3d v = svd.matrixV();
  // A reflection is no motion: flipping the axis of the smallest singular
  // value gives the nearest rotation.
  if (v.determinant() * u.determinant() < 0.0) v.col(2) *= -1.0;
  const Eigen::Matrix3d r = v * u.transpose();
  out.topLeftCorner<3, 3>() = r.cast<float>();
  // The translation carries the rotated centroid of a onto that of b: if r turns ca to (0,1,0) and
  // cb is (0,3,0), it is (0,2,0).
  out.topRightCorner<3, 1>() = (cb - r * ca).cast<float>();
  return out;
}

// Pairs each usable point of the moved cloud with a position on the target. The centroids are
// taken anew on each call because the cloud has moved since the last one. With no target or no
// neighbours asked for, the result has no matches and a spread of 1.0.
LoopMatches LoopIcp::correspondenceStep(const pcl::PointCloud<pcl::PointNormal>& cloud) {
  const LoopIcpParams& p = settings;
  LoopMatches out;
  const std::size_t n = cloud.size();
  const int k = std::max(p.neighbourCount, 0);
  const bool planeFit = k >= kPlaneRows;
  const Eigen::Vector3f cS = centroidOf(cloud);
  Eigen::Vector4f cT4 = Eigen::Vector4f::Zero();
  if (target && !target->empty()) pcl::compute3DCentroid(*target, cT4);
  const Eigen::Vector3f cT = cT4.head<3>();
  std::vector<PointOutcome> outcome(n);

  if (k > 0 && target && !target->empty()) {
    const pcl::search::KdTree<pcl::PointXYZI>& tree = search->tree;
    // Every point writes its own slot only; the slots are merged in point
    // order afterwards, so the result does not depend on the threads.
#pragma omp parallel
    {
      // Declared inside the parallel region, so each thread reuses its own buffers.
      std::vector<int> idx;
      std::vector<float> d2;
#pragma omp for schedule(static)
      for (long long i = 0; i < static_cast<long long>(n); ++i) {
        const pcl::PointNormal& s = cloud.points[static_cast<std::size_t>(i)];
        if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z)) continue;
        pcl::PointXYZI query;
        query.x = s.x;
        query.y = s.y;
        query.z = s.z;
        if (tree.nearestKSearch(query, k, idx, d2) <= 0 || idx.empty()) continue;
        // The tree returns squared distances, so the limit is in squared units: distances 0.1, 0.2
        // and 0.3 give about 0.047.
        double meanD2 = 0.0;
        for (const float d : d2) meanD2 += d;
        meanD2 /= static_cast<double>(d2.size());
        if (meanD2 > p.maxNeighbourDistance) continue;

        const std::size_t found = idx.size();
        Eigen::Vector3f c = Eigen::Vector3f::Zero();
        for (const int j : idx) c += target->points[static_cast<std::size_t>(j)].getVector3fMap();
        c /= static_cast<float>(found);
        const Eigen::Vector3f point = s.getVector3fMap();
        PointOutcome& o = outcome[static_cast<std::size_t>(i)];
        // Compares the point's direction from its cloud's centroid with the neighbourhood's
        // direction from the target centroid. A pure shift between the clouds does not change this
        // angle.
        if (angleDegrees(point - cS, c - cT) > p.maxCentroidAngle) {
          o.kind = PointOutcome::kRejected;
          continue;
        }

        Eigen::Matrix3f m = Eigen::Matrix3f::Zero();
        for (std::size_t r = 0; r < found; ++r) {
          const Eigen::Vector3f x = target->points[static_cast<std::size_t>(idx[r])].getVector3fMap() - c;
          m.noalias() += x * x.transpose();
        }
        m /= static_cast<float>(found);
        const Eigen::JacobiSVD<Eigen::Matrix3f> svd(m, Eigen::ComputeFullV);
        const Eigen::Vector3f sv = svd.singularValues();

        Eigen::Vector3f matched;
        Eigen::Vector3f direction;
        float h = 0.0f;
        // Planar means that the thinnest extent is far below the middle one: singular values 0.04,
        // 0.03, 0.002 pass since 0.03 > 0.01, while 0.04, 0.03, 0.01 do not. Neighbours on one
        // line have two values near zero and normally go to the centroid branch.
        if (planeFit && found >= static_cast<std::size_t>(kPlaneRows) && sv(1) > 5.0f * sv(2)) {
          // The plane n . x + 1 = 0 through the centroid and the seven nearest.
          Eigen::Matrix<float, kPlaneRows + 1, 3> a;
          a.row(0) = c.transpose();
          for (int r = 0; r < kPlaneRows; ++r)
            a.row(r + 1) = target->points[static_cast<std::size_t>(idx[static_cast<std::size_t>(r)])].getVector3fMap().transpose();
          const Eigen::Matrix<float, kPlaneRows + 1, 1> b = Eigen::Matrix<float, kPlaneRows + 1, 1>::Constant(-1.0f);
          Eigen::Vector3f normal = a.colPivHouseholderQr().solve(b);
          const float length = normal.norm();
          if (!(length > 0.0f) || !std::isfinite(length)) continue;
          // For the plane z = 2 the solution is (0,0,-0.5), so d is 2 and the unit normal
          // (0,0,-1). A point at z = 2.3 has signed distance -0.3 and is projected to z = 2.
          const float d = 1.0f / length;
          normal /= length;
          const float signedDistance = normal.dot(point) + d;
          h = std::fabs(signedDistance);
          matched = point - signedDistance * normal;
          direction = svd.matrixV().col(2);
        } else {
          matched = c;
          h = (point - c).norm();
          direction = point - c;
        }
        const float angle = angleDegrees(s.getNormalVector3fMap(), direction);
        const bool consistent = angle <= p.maxNormalAngle && angle <= 180.0f - p.maxNormalAngle;
        if (!consistent && !(h <= p.maxPlaneDistance)) continue;
        // Damping: h = 0.1 gives w = 0.099 and a residual of about 0.0098, h = 0.5 gives 0.375 and
        // about 0.14, and h = 1 gives 0.
        const float w = h * (1.0f - h * h);
        o.kind = PointOutcome::kMatched;
        o.source = point;
        o.target = matched;
        o.residual = w * w;
      }
    }
  }

  out.source.reserve(n);
  out.target.reserve(n);
  out.residuals.reserve(n);
  for (const PointOutcome& o : outcome) {
    if (o.kind == PointOutcome::kRejected) ++out.rejections;
    if (o.kind != PointOutcome::kMatched) continue;
    pcl::PointXYZI a, b;
    a.getVector3fMap() = o.source;
    b.getVector3fMap() = o.target;
    a.intensity = b.intensity = 0.0f;
    out.source.push_back(a);
    out.target.push_back(b);
    out.residuals.push_back(o.residual);
  }
  // Needs the final rejection count, so it comes after the merge.
  out.summarise(p);
  return out;
}

// Failures before the loop leave T at identity; a later one leaves the steps applied so far. The
// returned mean was measured before the last step was added to T.
float LoopIcp::align(Eigen::Matrix4f& T) {
  T.setIdentity();
  fitness = 0.0f;
  converged = false;
  iterations = 0;
  const LoopIcpParams& p = settings;
  if (!source || !target) return kFailed;

  pcl::PointCloud<pcl::PointXYZ>::Ptr xyz(new pcl::PointCloud<pcl::PointXYZ>);
  pcl::copyPointCloud(*source, *xyz);
  pcl::PointCloud<pcl::Normal> normals;
  if (!xyz->empty()) {
    pcl::NormalEstimationOMP<pcl::PointXYZ, pcl::Normal> estimation(10);
    estimation.setInputCloud(xyz);
    estimation.setSearchMethod(pcl::search::KdTree<pcl::PointXYZ>::Ptr(new pcl::search::KdTree<pcl::PointXYZ>));
    estimation.setKSearch(10);
    const Eigen::Vector4f& origin = source->sensor_origin_;
    // PCL turns the normals towards this point, which gives them a common orientation.
    estimation.setViewPoint(origin.x(), origin.y(), origin.z());
    estimation.compute(normals);
  }
  pcl::PointCloud<pcl::PointNormal> moving;
  if (normals.size() == xyz->size())
    pcl::concatenateFields(*xyz, normals, moving);
  else
    pcl::copyPointCloud(*xyz, moving);
  if (!target->empty()) search->tree.setInputCloud(target);

  Eigen::Matrix4f step = Eigen::Matrix4f::Identity();
  // Infinity keeps the first comparison from counting as a small change.
  float previous = std::numeric_limits<float>::infinity();
  int quiet = 0;
  const std::size_t n = moving.size();
  if (p.maxIterations <= 0) return kFailed;

  for (int i = 1;; ++i) {
    iterations = i;
    moveWithNormals(moving, step);
    const LoopMatches matches = correspondenceStep(moving);
    const std::size_t a = matches.source.size();
    const float v = matches.mean;
    const float u = matches.spread;
    // Without matches the spread is 1.0, so the first test returns before the division by a is
    // reached.
    if (u > 0.8f || (p.smallScene && u > p.smallSceneSpread) ||
        static_cast<float>(n) / static_cast<float>(a) > p.matchRatioThreshold)
      return kFailed;
    fitness = v;
    // Small changes are counted in total, not in a row. Counting starts at iteration 11, so more
    // than three are reached at iteration 14 at the earliest.
    if (p.transformationEpsilon > std::fabs(previous - v) && i > 10) ++quiet;
    if (a < kMinMatches) return kFailed;
    step = rigidStep(matches.source, matches.target);
    // The step was computed on the already moved cloud, so it multiplies from the left.
    T = step * T;
    if ((p.convergenceResidual > v && i > 20) || quiet > 3) {
      converged = true;
      return v > 0.0f ? v : 1.0f;
    }
    if (v > p.maxResidual && i > 10) return kFailed;
    if (i >= p.maxIterations) return v > 0.0f ? v : 1.0f;
    previous = v;
  }
}

}  // namespace ql::qlslam_mapper
