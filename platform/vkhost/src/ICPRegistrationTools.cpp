#include "NearestNeighbours.h"
#include "VKCoreLib/ReferenceCloud.h"
#include "VKCoreLib/RegistrationTools.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace VKCoreLib {

namespace {

constexpr unsigned kIterationCap = 10000;

// Weight i of a field given per point of `cloud` (for a subset: per point
// of the cloud it refers to). Negative and non-finite weights are 0.
struct Weights {
  const ScalarField* field = nullptr;
  const ReferenceCloud* subset = nullptr;

  Weights(const ScalarField* f, GenericIndexedCloudPersist* cloud)
      : field(f), subset(dynamic_cast<const ReferenceCloud*>(cloud)) {}

  // False when the field does not hold a value per point.
  bool fits(const GenericIndexedCloudPersist& cloud) const {
    if (!field)
      return true;
    const std::size_t needed = subset ? (subset->getAssociatedCloud() ? subset->getAssociatedCloud()->size() : 0)
                                      : cloud.size();
    return field->size() >= needed;
  }
  double at(unsigned index) const {
    if (!field)
      return 1.0;
    const double w = field->values()[subset ? subset->getPointGlobalIndex(index) : index];
    return std::isfinite(w) && w > 0.0 ? w : 0.0;
  }
};

struct Similarity {
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  double s = 1.0;

  Eigen::Vector3d apply(const Eigen::Vector3d& p) const { return s * (R * p) + t; }
  // this after `first`.
  Similarity after(const Similarity& first) const {
    Similarity r;
    r.s = s * first.s;
    r.R = R * first.R;
    r.t = s * (R * first.t) + t;
    return r;
  }
};

// The accelerated update of point-to-point ICP: when two successive updates
// point the same way (within 10 degrees in the space of rotation vector and
// translation), the transform jumps ahead along the last update by the
// geometric remainder of the shrinking steps (at most 25 steps).
class Acceleration {
 public:
  Similarity base;  // the plain update before a jump
  bool jumped = false;

  void reset() {
    m_count = 0;
    jumped = false;
  }
  Similarity next(const Similarity& plain) {
    const Vector7 x = params(plain);
    base = plain;
    jumped = false;
    if (m_count >= 1) {
      const Vector7 d = x - m_last;
      if (m_count >= 2) {
        const double n0 = m_step.norm(), n1 = d.norm();
        if (n0 > 0.0 && n1 > 0.0 && n1 < n0 && d.dot(m_step) > std::cos(10.0 * M_PI / 180.0) * n0 * n1) {
          const double r = n1 / n0;
          const double ahead = std::min(r / (1.0 - r), 25.0);
          m_count = 0;
          jumped = true;
          return fromParams(x + ahead * d);
        }
      }
      m_step = d;
    }
    m_last = x;
    ++m_count;
    return plain;
  }

 private:
  using Vector7 = Eigen::Matrix<double, 7, 1>;
  static Vector7 params(const Similarity& t) {
    Vector7 v;
    const Eigen::AngleAxisd aa(t.R);
    v.head<3>() = aa.angle() * aa.axis();
    v.segment<3>(3) = t.t;
    v(6) = std::log(t.s);
    return v;
  }
  static Similarity fromParams(const Vector7& v) {
    Similarity t;
    const double angle = v.head<3>().norm();
    t.R = angle > 0.0 ? Eigen::AngleAxisd(angle, v.head<3>() / angle).toRotationMatrix() : Eigen::Matrix3d::Identity();
    t.t = v.segment<3>(3);
    t.s = std::exp(v(6));
    return t;
  }

  Vector7 m_last = Vector7::Zero();
  Vector7 m_step = Vector7::Zero();
  int m_count = 0;
};

struct Pair {
  double d2;
  unsigned data;   // position in the sampled data
  unsigned model;  // model cloud index
  double weight;
};

// The weighted least-squares similarity (rotation and translation, and the
// scale when asked) that moves from[i] onto to[i]; false when degenerate.
bool weightedFit(const std::vector<Eigen::Vector3d>& from, const std::vector<Eigen::Vector3d>& to,
                 const std::vector<double>& w, bool withScale, Similarity& out) {
  double total = 0.0;
  Eigen::Vector3d muFrom = Eigen::Vector3d::Zero();
  Eigen::Vector3d muTo = Eigen::Vector3d::Zero();
  for (std::size_t i = 0; i < from.size(); ++i) {
    total += w[i];
    muFrom += w[i] * from[i];
    muTo += w[i] * to[i];
  }
  if (!(total > 0.0))
    return false;
  muFrom /= total;
  muTo /= total;
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
  double spread = 0.0;
  for (std::size_t i = 0; i < from.size(); ++i) {
    const Eigen::Vector3d a = from[i] - muFrom;
    cov += w[i] * (to[i] - muTo) * a.transpose();
    spread += w[i] * a.squaredNorm();
  }
  cov /= total;
  spread /= total;
  if (!(spread > 0.0))
    return false;
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(cov, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Vector3d sign = Eigen::Vector3d::Ones();
  if (svd.matrixU().determinant() * svd.matrixV().determinant() < 0.0)
    sign.z() = -1.0;
  out.R = svd.matrixU() * sign.asDiagonal() * svd.matrixV().transpose();
  out.s = withScale ? svd.singularValues().dot(sign) / spread : 1.0;
  out.t = muTo - out.s * (out.R * muFrom);
  return out.R.allFinite() && out.t.allFinite() && std::isfinite(out.s) && out.s > 0.0;
}

Eigen::Vector3d toEigen(const CCVector3& p) { return {p.x, p.y, p.z}; }

}  // namespace

ICPRegistrationTools::RESULT_TYPE ICPRegistrationTools::Register(GenericIndexedCloudPersist* modelCloud,
                                                                 GenericIndexedMesh* /*modelMesh*/,
                                                                 GenericIndexedCloudPersist* dataCloud,
                                                                 const Parameters& params,
                                                                 ScaledTransformation& totalTrans, double& finalRMS,
                                                                 unsigned& finalPointCount,
                                                                 GenericProgressCallback* progressCb) {
  try {
    if (!modelCloud || !dataCloud || modelCloud->size() == 0)
      return ICP_ERROR_INVALID_INPUT;
    const Weights dataWeights(params.dataWeights, dataCloud);
    const Weights modelWeights(params.modelWeights, modelCloud);
    if (!dataWeights.fits(*dataCloud) || !modelWeights.fits(*modelCloud))
      return ICP_ERROR_INVALID_INPUT;
    const detail::NearestNeighbours model(*modelCloud);
    if (model.empty())
      return ICP_ERROR_INVALID_INPUT;

    // The sampled data: evenly spread indices, finite points of positive weight.
    const unsigned n = dataCloud->size();
    const unsigned samples = params.samplingLimit != 0 && n > params.samplingLimit ? params.samplingLimit : n;
    std::vector<Eigen::Vector3d> data;
    std::vector<double> weight;
    data.reserve(samples);
    weight.reserve(samples);
    for (unsigned k = 0; k < samples; ++k) {
      const unsigned i = static_cast<unsigned>(static_cast<std::uint64_t>(k) * n / samples);
      const CCVector3* p = dataCloud->getPoint(i);
      const double w = dataWeights.at(i);
      if (!p || !detail::isFinite(*p) || w <= 0.0)
        continue;
      data.push_back(toEigen(*p));
      weight.push_back(w);
    }

    double ratio = params.finalOverlapRatio;
    ratio = std::isfinite(ratio) ? std::min(1.0, std::max(0.0, ratio)) : 1.0;
    const unsigned maxIterations = params.nbMaxIterations != 0 ? std::min(params.nbMaxIterations, kIterationCap)
                                                               : kIterationCap;

    Similarity total;
    Acceleration accel;
    double error = 0.0;
    double previousError = std::numeric_limits<double>::infinity();
    std::size_t kept = 0;
    std::vector<Pair> pairs;
    std::vector<double> d2s(data.size());
    std::vector<Eigen::Vector3d> from, to;
    std::vector<double> w;
    for (unsigned iteration = 0;; ++iteration) {
      if (progressCb && progressCb->isCancelRequested())
        return ICP_ERROR_CANCELED_BY_USER;
      pairs.clear();
      for (unsigned k = 0; k < data.size(); ++k) {
        const Eigen::Vector3d q = total.apply(data[k]);
        unsigned m = 0;
        float d2 = 0.0f;
        if (!model.nearest(CCVector3(static_cast<float>(q.x()), static_cast<float>(q.y()), static_cast<float>(q.z())),
                           m, d2))
          continue;
        const double pw = weight[k] * modelWeights.at(m);
        if (pw > 0.0)
          pairs.push_back({(q - toEigen(*modelCloud->getPoint(m))).squaredNorm(), k, m, pw});
      }
      // The closest pairs; ties go to the earlier data point, so the choice
      // never depends on the sort.
      kept = std::min<std::size_t>(pairs.size(), static_cast<std::size_t>(std::llround(ratio * pairs.size())));
      if (kept < 3) {
        if (iteration == 0)
          return ICP_NOTHING_TO_DO;
        break;
      }
      const auto closer = [](const Pair& a, const Pair& b) { return a.d2 < b.d2 || (a.d2 == b.d2 && a.data < b.data); };
      std::nth_element(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(kept - 1), pairs.end(), closer);
      pairs.resize(kept);

      // Pairs far beyond the typical distance (without a true partner in
      // the model, common in a cut-down overlap) are damped by a Cauchy
      // factor whose scale is twice the median pair distance; the error is
      // the weighted RMS distance with the damping.
      for (std::size_t k = 0; k < kept; ++k)
        d2s[k] = pairs[k].d2;
      std::nth_element(d2s.begin(), d2s.begin() + static_cast<std::ptrdiff_t>(kept / 2),
                       d2s.begin() + static_cast<std::ptrdiff_t>(kept));
      const double scale2 = std::max(4.0 * d2s[kept / 2], 1e-12);
      double sum = 0.0;
      double weightSum = 0.0;
      for (Pair& p : pairs) {
        p.weight /= 1.0 + p.d2 / scale2;
        sum += p.weight * p.d2;
        weightSum += p.weight;
      }
      if (!(weightSum > 0.0))
        break;
      error = std::sqrt(sum / weightSum);
      // A step that jumped ahead and made things worse is taken back.
      if (accel.jumped && error > previousError) {
        total = accel.base;
        accel.reset();
        continue;
      }
      accel.jumped = false;
      if (iteration > 0 && params.convType == MAX_ERROR_CONVERGENCE && previousError - error < params.minRMSDecrease)
        break;
      if (iteration >= maxIterations)
        break;

      from.clear();
      to.clear();
      w.clear();
      for (const Pair& p : pairs) {
        from.push_back(total.apply(data[p.data]));
        to.push_back(toEigen(*modelCloud->getPoint(p.model)));
        w.push_back(p.weight);
      }
      Similarity step;
      if (!weightedFit(from, to, w, params.adjustScale, step))
        break;
      total = accel.next(step.after(total));
      previousError = error;
    }

    // Each data point's distance to the model under the final transformation.
    if (!dataCloud->enableScalarField())
      return ICP_ERROR_NOT_ENOUGH_MEMORY;
    for (unsigned i = 0; i < n; ++i) {
      const CCVector3* p = dataCloud->getPoint(i);
      float d = std::numeric_limits<float>::quiet_NaN();
      unsigned m = 0;
      float d2 = 0.0f;
      if (p && detail::isFinite(*p)) {
        const Eigen::Vector3d q = total.apply(toEigen(*p));
        if (model.nearest(CCVector3(static_cast<float>(q.x()), static_cast<float>(q.y()), static_cast<float>(q.z())), m,
                          d2))
          d = static_cast<float>((q - toEigen(*modelCloud->getPoint(m))).norm());
      }
      dataCloud->setPointScalarValue(i, d);
    }

    totalTrans.R = SquareMatrixd(3);
    for (unsigned r = 0; r < 3; ++r)
      for (unsigned c = 0; c < 3; ++c)
        totalTrans.R.setValue(r, c, total.R(r, c));
    totalTrans.T = CCVector3d(total.t.x(), total.t.y(), total.t.z());
    totalTrans.s = total.s;
    finalRMS = error;
    finalPointCount = static_cast<unsigned>(kept);
    return ICP_APPLY_TRANSFO;
  } catch (const std::bad_alloc&) {
    return ICP_ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ICP_ERROR;
  }
}

}  // namespace VKCoreLib
