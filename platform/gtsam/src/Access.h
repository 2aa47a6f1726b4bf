// Reads and writes the private state of the public classes for the solvers
// and the factor code of this library.
#pragma once

#include <map>
#include <vector>

#include "gtsam/BetweenFactor.h"
#include "gtsam/GPSFactor.h"
#include "gtsam/ImuFactor.h"
#include "gtsam/NavState.h"
#include "gtsam/PreintegrationParams.h"
#include "gtsam/NoiseModel.h"
#include "gtsam/NonlinearFactor.h"
#include "gtsam/NonlinearFactorGraph.h"
#include "gtsam/PriorFactor.h"
#include "gtsam/Rot3.h"
#include "gtsam/Values.h"

namespace gtsam::detail {

// Gives the solver and factor code one door to the private state of the public classes, each of
// which names this struct as a friend. Its static functions hold no state and hand out references
// into the object passed in, so a result is good only while that object lives and is not changed.
// Values is the one class that can also be written this way; the rest is read-only, apart from
// rot3, which builds a rotation from a quaternion without normalising it.
struct Access {
  static const Eigen::Quaterniond& quaternion(const Rot3& r) { return r.q_; }
  // `unit` must have norm 1.
  static Rot3 rot3(const Eigen::Quaterniond& unit) { return Rot3(unit); }

  using ValueEntry = Values::Entry;
  static const std::map<Key, ValueEntry>& entries(const Values& v) { return v.values_; }
  // Writing through this overload bypasses Values::insert and its duplicate-key exception, so the
  // caller must supply distinct keys itself.
  static std::map<Key, ValueEntry>& entries(Values& v) { return v.values_; }

  static const Matrix& whitening(const noiseModel::Base& m) { return m.W_; }
  static const noiseModel::Base& model(const NonlinearFactor& f) { return *f.model_; }
  static const std::vector<Key>& keys(const NonlinearFactor& f) { return f.keys_; }
  template <class T>
  static const T& prior(const PriorFactor<T>& f) { return f.prior_; }
  template <class T>
  static const T& measured(const BetweenFactor<T>& f) { return f.measured_; }
  static const Point3& measured(const GPSFactor& f) { return f.measured_; }

  static const Vector3& gravity(const PreintegrationParams& p) { return p.gravity_; }
  static const Pose3& pose(const NavState& s) { return s.pose_; }
  static const PreintegratedImuMeasurements& pim(const ImuFactor& f) { return f.pim_; }
  static const imuBias::ConstantBias& biasHat(const PreintegratedImuMeasurements& p) { return p.biasHat_; }
  static const PreintegrationParams& params(const PreintegratedImuMeasurements& p) { return *p.params_; }
  static const Eigen::Quaterniond& deltaQ(const PreintegratedImuMeasurements& p) { return p.dR_; }

  // Slots may be null, so test each one before passing it to model() or keys().
  static const std::vector<NonlinearFactor::shared_ptr>& factors(const NonlinearFactorGraph& g) { return g.factors_; }
};

}  // namespace gtsam::detail
