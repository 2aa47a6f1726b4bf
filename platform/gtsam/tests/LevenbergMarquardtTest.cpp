// The batch optimiser on the GNSS track's line test: a user factor pulls a
// free 3-vector towards the main direction of a point set; numpy's SVD gives
// the axis and the perpendicular spread.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "GtsamTestSupport.h"
#include "gtsam/LevenbergMarquardtOptimizer.h"
#include "gtsam/NoiseModelFactor1.h"
#include "gtsam/Symbol.h"

namespace {

using namespace gtsam;

// e = (I - d d^T)(p - c): the part of p - c at right angles to d.
class LineFittingFactor : public NoiseModelFactor1<Vector3> {
 public:
  LineFittingFactor(Key key, const Point3& p, const Point3& c, const SharedNoiseModel& model)
      : NoiseModelFactor1<Vector3>(model, key), u_(p - c) {}
  Vector evaluateError(const Vector3& d, Matrix* H = nullptr) const override {
    if (H) *H = -(d.dot(u_) * Eigen::Matrix3d::Identity() + d * u_.transpose());
    return (Eigen::Matrix3d::Identity() - d * d.transpose()) * u_;
  }

 private:
  Point3 u_;
};

// 120 points along a slanted line over 60 m, with perpendicular offsets of
// the given RMS about it.
std::vector<Point3> linePoints(double rmsPerpendicular_m, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, 1.0);
  const Point3 axis = Point3(3, -1, 0.4).normalized();
  const Point3 side1 = axis.cross(Point3::UnitZ()).normalized(), side2 = axis.cross(side1);
  std::vector<Point3> offsets;
  double sum2 = 0;
  for (int i = 0; i < 120; ++i) {
    offsets.push_back(n(rng) * side1 + n(rng) * side2);
    sum2 += offsets.back().squaredNorm();
  }
  const double scale = rmsPerpendicular_m / std::sqrt(sum2 / offsets.size());
  std::vector<Point3> points;
  for (int i = 0; i < 120; ++i) points.push_back(Point3(10, 20, 5) + (i * 0.5 - 30) * axis + scale * offsets[i]);
  return points;
}

TEST(LevenbergMarquardt, LineFitErrorAxisAndStraightnessTestMatchNumpy) {
  struct Case {
    double rms_m;
    bool straight;  // sqrt(E / N) < 2.5
  };
  for (const Case c : {Case{0.05, true}, Case{0.34, true}, Case{0.37, false}}) {
    const std::vector<Point3> points = linePoints(c.rms_m, 11);
    std::vector<double> flat;
    Point3 centroid = Point3::Zero();
    for (const Point3& p : points) {
      flat.insert(flat.end(), {p.x(), p.y(), p.z()});
      centroid += p;
    }
    centroid /= points.size();
    const std::vector<double> o = gtsam_test::runOracle(gtsam_test::jsonArray(flat), R"(
u = np.reshape(data, (-1, 3))
u = u - u.mean(axis=0)
axis = np.linalg.svd(u)[2][0]
emit(np.concatenate([axis, [np.sum(u * u) - np.sum((u @ axis) ** 2)]]))
)");
    ASSERT_EQ(o.size(), 4u);
    const Vector3 axis(o[0], o[1], o[2]);
    const double perpendicular2 = o[3];

    const Key key = Symbol('x', 0);
    NonlinearFactorGraph graph;
    for (const Point3& p : points) graph.add(LineFittingFactor(key, p, centroid, noiseModel::Diagonal::Sigmas(Vector3(0.1, 0.1, 0.1))));
    Values initial;
    initial.insert(key, Vector3((points.back() - points.front()).normalized()));
    LevenbergMarquardtOptimizer optimizer(graph, initial, LevenbergMarquardtParams());
    const Vector3 d = optimizer.optimize().at<Vector3>(key);
    const double E = optimizer.error();
    EXPECT_NEAR(E, 50 * perpendicular2, 1e-6 * 50 * perpendicular2) << c.rms_m;
    const double angle_deg = std::acos(std::min(1.0, std::abs(d.normalized().dot(axis)))) * 180 / M_PI;
    EXPECT_LT(angle_deg, 0.1) << c.rms_m;
    EXPECT_EQ(std::sqrt(E / points.size()) < 2.5, c.straight) << c.rms_m << ": " << std::sqrt(E / points.size());

    // A zero direction is a stationary point: it stays, with the error of
    // the untouched offsets, 50 sum |p - c|^2.
    Values zero;
    zero.insert(key, Vector3::Zero());
    LevenbergMarquardtOptimizer still(graph, zero);
    EXPECT_EQ(still.optimize().at<Vector3>(key), Vector3::Zero());
    double spread2 = 0;
    for (const Point3& p : points) spread2 += (p - centroid).squaredNorm();
    EXPECT_NEAR(still.error(), 50 * spread2, 1e-9 * 50 * spread2);
  }
}

}  // namespace
