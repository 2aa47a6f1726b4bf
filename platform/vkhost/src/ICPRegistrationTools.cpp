#include "AndersonAcceleration.h"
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
// Earlier steps the acceleration extrapolates from.
constexpr std::size_t kAccelerationWindow = 5;
// At the final damping scale an update is followed at most this many times
// its length.
constexpr double kFurthestFollow = 64.0;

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

// The transform as a point of the fixed-point iteration: rotation vector,
// translation and log scale, the rotation taken about `centre` (the data's
// centroid) so that turning does not move the translation part.
Eigen::VectorXd toParams(const Similarity& t, const Eigen::Vector3d& centre) {
  Eigen::VectorXd v(7);
  const Eigen::AngleAxisd aa(t.R);
  v.head<3>() = aa.angle() * aa.axis();
  v.segment<3>(3) = t.s * (t.R * centre) + t.t - centre;
  v(6) = std::log(t.s);
  return v;
}

Similarity fromParams(const Eigen::VectorXd& v, const Eigen::Vector3d& centre) {
  Similarity t;
  const double angle = v.head<3>().norm();
  t.R = angle > 0.0 ? Eigen::AngleAxisd(angle, v.head<3>() / angle).toRotationMatrix() : Eigen::Matrix3d::Identity();
  t.s = std::exp(v(6));
  t.t = Eigen::Vector3d(v.segment<3>(3)) + centre - t.s * (t.R * centre);
  return t;
}

struct Pair {
  double d2;
  unsigned data;   // position in the sampled data
  unsigned model;  // model cloud index
  double weight;   // data weight times model weight
};

// The squared distance below which `share` of the pairs lie.
double quantile2(const std::vector<Pair>& pairs, double share, std::vector<double>& scratch) {
  scratch.clear();
  for (const Pair& p : pairs)
    scratch.push_back(p.d2);
  const std::size_t index = static_cast<std::size_t>(share * static_cast<double>(scratch.size()));
  const auto at = scratch.begin() + static_cast<std::ptrdiff_t>(std::min(scratch.size() - 1, index));
  std::nth_element(scratch.begin(), at, scratch.end());
  return *at;
}

// The error of the pairs under the Cauchy damping of scale sqrt(scale2): the
// root of the weighted mean of scale2 * log(1 + d2 / scale2), in distance
// units; the plain weighted RMS distance for pairs well inside the scale.
double dampedError(const std::vector<Pair>& pairs, double scale2) {
  double sum = 0.0, weightSum = 0.0;
  for (const Pair& p : pairs) {
    sum += p.weight * scale2 * std::log1p(p.d2 / scale2);
    weightSum += p.weight;
  }
  return weightSum > 0.0 ? std::sqrt(sum / weightSum) : std::numeric_limits<double>::infinity();
}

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

    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    for (const Eigen::Vector3d& p : data)
      centre += p;
    if (!data.empty())
      centre /= static_cast<double>(data.size());

    // The nearest model point of every sampled data point under `at`, cut
    // to the closest share given by the ratio; ties go to the earlier data
    // point, so the choice never depends on the sort.
    const auto pairUp = [&](const Similarity& at, std::vector<Pair>& out) {
      out.clear();
      for (unsigned k = 0; k < data.size(); ++k) {
        const Eigen::Vector3d q = at.apply(data[k]);
        unsigned m = 0;
        float d2 = 0.0f;
        if (!model.nearest(CCVector3(static_cast<float>(q.x()), static_cast<float>(q.y()), static_cast<float>(q.z())),
                           m, d2))
          continue;
        const double pw = weight[k] * modelWeights.at(m);
        if (pw > 0.0)
          out.push_back({(q - toEigen(*modelCloud->getPoint(m))).squaredNorm(), k, m, pw});
      }
      const std::size_t keep = std::min<std::size_t>(out.size(), static_cast<std::size_t>(std::llround(ratio * out.size())));
      if (keep < 3)
        return keep;
      const auto closer = [](const Pair& a, const Pair& b) { return a.d2 < b.d2 || (a.d2 == b.d2 && a.data < b.data); };
      std::nth_element(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keep - 1), out.end(), closer);
      out.resize(keep);
      return keep;
    };

    Similarity total;
    std::vector<Pair> pairs, trial, further;
    std::vector<double> scratch;
    std::size_t kept = pairUp(total, pairs);
    if (kept < 3)
      return ICP_NOTHING_TO_DO;
    // Pairs far beyond the typical distance (without a true partner in the
    // model, common in a cut-down overlap) are damped by a Cauchy factor.
    // Its scale starts wide, three times the distance that 90 % of the
    // first pairs stay under, so that the pairs which carry the
    // displacement still pull while it is large; each time the error stops
    // falling the scale shrinks, down to twice the median pair distance.
    const auto finalScale2 = [&] { return std::max(4.0 * quantile2(pairs, 0.5, scratch), 1e-12); };
    double scale2 = std::max(9.0 * quantile2(pairs, 0.9, scratch), finalScale2());
    bool atFinalScale = false;
    double error = dampedError(pairs, scale2);
    detail::AndersonAcceleration accel(kAccelerationWindow);
    std::vector<Eigen::Vector3d> from, to;
    std::vector<double> w;
    for (unsigned updates = 0; updates < maxIterations; ++updates) {
      if (progressCb && progressCb->isCancelRequested())
        return ICP_ERROR_CANCELED_BY_USER;
      // The plain step: the damped weighted fit of the current pairs.
      from.clear();
      to.clear();
      w.clear();
      for (const Pair& p : pairs) {
        from.push_back(total.apply(data[p.data]));
        to.push_back(toEigen(*modelCloud->getPoint(p.model)));
        w.push_back(p.weight / (1.0 + p.d2 / scale2));
      }
      Similarity step;
      if (!weightedFit(from, to, w, params.adjustScale, step))
        break;
      const Similarity plain = step.after(total);
      const Eigen::VectorXd here = toParams(total, centre);
      Similarity next = fromParams(accel.propose(here, toParams(plain, centre)), centre);
      std::size_t nextKept = pairUp(next, trial);
      double nextError = nextKept >= 3 ? dampedError(trial, scale2) : std::numeric_limits<double>::infinity();
      // An extrapolation that raised the error gives way to the plain step.
      if (!accel.accept(nextError, error)) {
        next = plain;
        nextKept = pairUp(next, trial);
        nextError = nextKept >= 3 ? dampedError(trial, scale2) : std::numeric_limits<double>::infinity();
      }
      if (nextKept < 3)
        break;
      // At the final scale, an update that lowered the error is followed
      // further, doubling its length while the error keeps falling: a slide
      // that few pairs carry (a floor under a vertical shift) moves the data
      // a small part of the way per fit and would otherwise stop the loop on
      // the minimum decrease. (At the wider scales the damped error can
      // favour a wrong pose along such a slide, so there the updates are not
      // followed.)
      if (atFinalScale && nextError < error) {
        const Eigen::VectorXd delta = toParams(next, centre) - here;
        for (double length = 2.0; length <= kFurthestFollow; length *= 2.0) {
          const Similarity candidate = fromParams(here + length * delta, centre);
          const std::size_t candidateKept = pairUp(candidate, further);
          const double candidateError =
              candidateKept >= 3 ? dampedError(further, scale2) : std::numeric_limits<double>::infinity();
          if (!(candidateError < nextError))
            break;
          next = candidate;
          nextKept = candidateKept;
          nextError = candidateError;
          trial.swap(further);
        }
      }
      const double decrease = error - nextError;
      total = next;
      pairs.swap(trial);
      kept = nextKept;
      error = nextError;
      // Too small a decrease at a wide scale narrows it (the pairs that
      // carried the displacement have done their work; now the fit is to
      // leave out pairs without a true partner), up to the final scale,
      // where it ends the loop. A narrower scale only lowers the error, so a
      // minimum decrease beyond the error itself can never be met: it ends
      // the loop at once.
      const double enough = params.convType == MAX_ERROR_CONVERGENCE ? params.minRMSDecrease : 1e-9 * error;
      if (decrease < enough) {
        const double target2 = finalScale2();
        if (scale2 <= target2 * (1.0 + 1e-9) || enough > error) {
          if (params.convType == MAX_ERROR_CONVERGENCE)
            break;
          continue;
        }
        scale2 = std::max(target2, scale2 / 9.0);
        if (scale2 <= target2)
          atFinalScale = true;
        error = dampedError(pairs, scale2);
        accel.restart();
      }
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
