// A survey driven around a 4 x 25-pose square, as the SLAM run feeds its
// solver: a prior on key frame 0, odometry that drifts (2 % long, and a slow
// heading drift), a GNSS factor on every fifth key frame, one loop closure
// from the last key frame back to the first, and a tight control-point
// factor at the end, all with the run's own noise models. Each factor is
// also recorded for the least-squares oracle.
#pragma once

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Access.h"
#include "PoseMath.h"
#include "gtsam/BetweenFactor.h"
#include "gtsam/GPSFactor.h"
#include "gtsam/NoiseModel.h"
#include "gtsam/NonlinearFactorGraph.h"
#include "gtsam/PriorFactor.h"
#include "gtsam/Values.h"

namespace gtsam_test {

using gtsam::Key;
using gtsam::Pose3;

inline Pose3 compose(const Pose3& a, const Pose3& b) {
  return gtsam::detail::fromPoseT(gtsam::detail::compose(gtsam::detail::toPoseT(a), gtsam::detail::toPoseT(b)));
}

struct SurveyStep {
  gtsam::NonlinearFactorGraph factors;
  gtsam::Values values;
};

struct SquareSurvey {
  std::vector<Pose3> truth;
  std::vector<Pose3> initial;     // the drifting odometry chain
  std::vector<SurveyStep> steps;  // one per key frame; the last one closes the loop
  SurveyStep control;             // the control-point factor alone
  Pose3 loopMeasured;
  std::string factorsJson;  // every factor: type, keys, measurement, whitening
};

inline std::string poseJson(const Pose3& p) {
  std::ostringstream out;
  out.precision(17);
  const Eigen::Matrix3d R = p.rotation().matrix();
  out << '[' << p.x() << ',' << p.y() << ',' << p.z();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out << ',' << R(r, c);
  out << ']';
  return out.str();
}

inline std::string matrixJson(const gtsam::Matrix& m) {
  std::ostringstream out;
  out.precision(17);
  out << '[';
  for (Eigen::Index r = 0; r < m.rows(); ++r) {
    out << (r ? ",[" : "[");
    for (Eigen::Index c = 0; c < m.cols(); ++c) out << (c ? "," : "") << m(r, c);
    out << ']';
  }
  out << ']';
  return out.str();
}

inline SquareSurvey makeSquareSurvey(int perSide = 25, double drift = 0.02) {
  using namespace gtsam;
  const int n = 4 * perSide;
  const double step_m = 2.0;
  std::mt19937 rng(42);
  std::normal_distribution<double> noise(0.0, 1.0);
  SquareSurvey s;
  for (int k = 0; k < n; ++k) {
    const int side = k / perSide, along = k % perSide;
    const double yaw = side * M_PI / 2;
    const double L = perSide * step_m;
    const Point3 corners[4] = {{0, 0, 0}, {L, 0, 0}, {L, L, 0}, {0, L, 0}};
    const Point3 dir(std::cos(yaw), std::sin(yaw), 0);
    Point3 p = corners[side] + along * step_m * dir;
    p.z() = 0.5 * std::sin(2 * M_PI * k / n);
    s.truth.emplace_back(Rot3::RzRyRx(0.02 * noise(rng), 0.02 * noise(rng), yaw), p);
  }
  const auto priorNoise = noiseModel::Diagonal::Variances((Vector(6) << 1e-12, 1e-12, 1e-12, 1e-8, 1e-8, 1e-8).finished());
  const auto odomNoise = noiseModel::Diagonal::Variances((Vector(6) << 1e-6, 1e-6, 1e-6, 1e-4, 1e-4, 1e-4).finished());
  const auto gnssNoise = noiseModel::Diagonal::Variances(Vector3(4e-4, 4e-4, 2.5e-3));
  const auto controlNoise = noiseModel::Diagonal::Variances(Vector3(1e-8, 1e-8, 1e-8));
  // A loop registration score of 0.05: every variance sqrt(0.05).
  const auto loopNoise = noiseModel::Diagonal::Variances(Vector::Constant(6, std::sqrt(0.05)));

  std::ostringstream json;
  json.precision(17);
  bool first = true;
  auto record = [&](const char* type, std::vector<Key> keys, const std::string& m, const SharedNoiseModel& model) {
    json << (first ? "" : ",") << "{\"type\":\"" << type << "\",\"keys\":[";
    for (std::size_t i = 0; i < keys.size(); ++i) json << (i ? "," : "") << keys[i];
    json << "],\"m\":" << m << ",\"W\":" << matrixJson(detail::Access::whitening(*model)) << '}';
    first = false;
  };
  auto pointJson = [](const Point3& p) {
    std::ostringstream o;
    o.precision(17);
    o << '[' << p.x() << ',' << p.y() << ',' << p.z() << ']';
    return o.str();
  };

  for (int k = 0; k < n; ++k) {
    SurveyStep st;
    if (k == 0) {
      s.initial.push_back(s.truth[0]);
      st.factors.add(PriorFactor<Pose3>(0, s.truth[0], priorNoise));
      record("prior", {0}, poseJson(s.truth[0]), priorNoise);
    } else {
      const Pose3 rel = s.truth[k - 1].between(s.truth[k]);
      const Pose3 driftRot(Rot3::RzRyRx(1e-4 * noise(rng), 1e-4 * noise(rng), 0.003), Point3::Zero());
      const Pose3 odom = compose(Pose3(rel.rotation(), (1 + drift) * rel.translation()), driftRot);
      s.initial.push_back(compose(s.initial.back(), odom));
      st.factors.add(BetweenFactor<Pose3>(k - 1, k, odom, odomNoise));
      record("between", {Key(k - 1), Key(k)}, poseJson(odom), odomNoise);
    }
    st.values.insert(k, s.initial.back());
    if (k > 0 && k % 5 == 0) {
      const Point3 fix = s.truth[k].translation() + Point3(0.01 * noise(rng), 0.01 * noise(rng), 0.02 * noise(rng));
      st.factors.add(GPSFactor(k, fix, gnssNoise));
      record("gps", {Key(k)}, pointJson(fix), gnssNoise);
    }
    if (k == n - 1) {
      s.loopMeasured = s.truth[n - 1].between(s.truth[0]);
      st.factors.add(BetweenFactor<Pose3>(n - 1, 0, s.loopMeasured, loopNoise));
      record("between", {Key(n - 1), 0}, poseJson(s.loopMeasured), loopNoise);
    }
    s.steps.push_back(std::move(st));
  }
  const int controlKey = n / 2 + 3;
  s.control.factors.add(GPSFactor(controlKey, s.truth[controlKey].translation(), controlNoise));
  record("gps", {Key(controlKey)}, pointJson(s.truth[controlKey].translation()), controlNoise);
  s.factorsJson = "[" + json.str() + "]";
  return s;
}

}  // namespace gtsam_test
