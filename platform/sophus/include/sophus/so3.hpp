// Rotations in three dimensions as unit quaternions: construction from a
// quaternion or a matrix, exponential and logarithm maps, inverse and
// composition. Every operation is a template over the scalar type so that the
// same code runs on doubles and on Ceres dual numbers (ceres::Jet); the scalar
// only needs the arithmetic operators, comparisons against constants and the
// functions sqrt, sin, cos and atan2 found by argument-dependent lookup.
//
// No operation aborts on bad input: a quaternion that cannot be normalised
// (norm below 1e-10, or not finite) is taken as the identity, and a 3x3 matrix
// that is not a rotation is converted through its quaternion and normalised.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cmath>

namespace Sophus {

namespace detail {

// Smallest quaternion norm that can be divided by.
constexpr double kMinQuaternionNorm = 1e-10;
// Below this squared angle the maps switch to their Taylor series, which also
// keeps the dual-number derivatives finite at the identity.
constexpr double kSmallAngleSquared = 1e-10;

template <class Scalar>
Eigen::Matrix<Scalar, 3, 3> hat(const Eigen::Matrix<Scalar, 3, 1>& v) {
  Eigen::Matrix<Scalar, 3, 3> m;
  m << Scalar(0), -v.z(), v.y(),
      v.z(), Scalar(0), -v.x(),
      -v.y(), v.x(), Scalar(0);
  return m;
}

// Unit quaternion of q, or the identity when q cannot be normalised.
template <class Scalar>
Eigen::Quaternion<Scalar> normalizedOrIdentity(const Eigen::Quaternion<Scalar>& q) {
  using std::sqrt;
  const Scalar n2 = q.coeffs().squaredNorm();
  // Written so that a NaN norm also takes the identity branch.
  if (!(n2 >= Scalar(kMinQuaternionNorm * kMinQuaternionNorm)) || !(n2 < Scalar(1e300))) {
    return Eigen::Quaternion<Scalar>(Scalar(1), Scalar(0), Scalar(0), Scalar(0));
  }
  const Scalar n = sqrt(n2);
  return Eigen::Quaternion<Scalar>(q.w() / n, q.x() / n, q.y() / n, q.z() / n);
}

// Quaternion of a rotation matrix, branching on the largest of the trace and
// the diagonal so the square root is taken of a value of at least 1 for a
// rotation. Not normalised.
template <class Scalar>
Eigen::Quaternion<Scalar> quaternionFromMatrix(const Eigen::Matrix<Scalar, 3, 3>& m) {
  using std::sqrt;
  const Scalar trace = m(0, 0) + m(1, 1) + m(2, 2);
  Scalar w, x, y, z;
  if (trace >= m(0, 0) && trace >= m(1, 1) && trace >= m(2, 2)) {
    const Scalar s = sqrt(Scalar(1) + trace) * Scalar(2);  // 4w
    w = Scalar(0.25) * s;
    x = (m(2, 1) - m(1, 2)) / s;
    y = (m(0, 2) - m(2, 0)) / s;
    z = (m(1, 0) - m(0, 1)) / s;
  } else if (m(0, 0) >= m(1, 1) && m(0, 0) >= m(2, 2)) {
    const Scalar s = sqrt(Scalar(1) + m(0, 0) - m(1, 1) - m(2, 2)) * Scalar(2);  // 4x
    w = (m(2, 1) - m(1, 2)) / s;
    x = Scalar(0.25) * s;
    y = (m(0, 1) + m(1, 0)) / s;
    z = (m(0, 2) + m(2, 0)) / s;
  } else if (m(1, 1) >= m(2, 2)) {
    const Scalar s = sqrt(Scalar(1) + m(1, 1) - m(0, 0) - m(2, 2)) * Scalar(2);  // 4y
    w = (m(0, 2) - m(2, 0)) / s;
    x = (m(0, 1) + m(1, 0)) / s;
    y = Scalar(0.25) * s;
    z = (m(1, 2) + m(2, 1)) / s;
  } else {
    const Scalar s = sqrt(Scalar(1) + m(2, 2) - m(0, 0) - m(1, 1)) * Scalar(2);  // 4z
    w = (m(1, 0) - m(0, 1)) / s;
    x = (m(0, 2) + m(2, 0)) / s;
    y = (m(1, 2) + m(2, 1)) / s;
    z = Scalar(0.25) * s;
  }
  return Eigen::Quaternion<Scalar>(w, x, y, z);
}

}  // namespace detail

template <class Scalar_>
class SO3 {
 public:
  using Scalar = Scalar_;
  using QuaternionType = Eigen::Quaternion<Scalar>;
  using Matrix3 = Eigen::Matrix<Scalar, 3, 3>;
  using Point = Eigen::Matrix<Scalar, 3, 1>;
  using Tangent = Eigen::Matrix<Scalar, 3, 1>;

  SO3() : q_(Scalar(1), Scalar(0), Scalar(0), Scalar(0)) {}
  // The quaternion is divided by its norm.
  explicit SO3(const QuaternionType& q) : q_(detail::normalizedOrIdentity(q)) {}
  // The matrix should be a rotation; anything else is mapped to the rotation of
  // its normalised quaternion.
  explicit SO3(const Matrix3& m) : q_(detail::normalizedOrIdentity(detail::quaternionFromMatrix(m))) {}

  // Rotation by the angle |omega| about the axis omega.
  static SO3 exp(const Tangent& omega) {
    using std::cos;
    using std::sin;
    using std::sqrt;
    const Scalar theta2 = omega.squaredNorm();
    Scalar imag_factor;
    Scalar real;
    if (theta2 < Scalar(detail::kSmallAngleSquared)) {
      const Scalar theta4 = theta2 * theta2;
      imag_factor = Scalar(0.5) - theta2 / Scalar(48) + theta4 / Scalar(3840);
      real = Scalar(1) - theta2 / Scalar(8) + theta4 / Scalar(384);
    } else {
      const Scalar theta = sqrt(theta2);
      const Scalar half = Scalar(0.5) * theta;
      imag_factor = sin(half) / theta;
      real = cos(half);
    }
    return SO3(QuaternionType(real, imag_factor * omega.x(), imag_factor * omega.y(),
                              imag_factor * omega.z()),
               UnitTag{});
  }

  // Rotation vector (angle times unit axis) with an angle in [0, pi].
  Tangent log() const {
    using std::atan2;
    using std::sqrt;
    // q and -q are one rotation; the one with w >= 0 gives an angle up to pi.
    const Scalar sign = q_.w() < Scalar(0) ? Scalar(-1) : Scalar(1);
    const Scalar w = sign * q_.w();
    const Tangent v(sign * q_.x(), sign * q_.y(), sign * q_.z());
    const Scalar n2 = v.squaredNorm();
    Scalar factor;  // angle / |v|
    if (n2 < Scalar(detail::kSmallAngleSquared)) {
      // 2 atan(n / w) / n expanded in n.
      const Scalar w2 = w * w;
      factor = Scalar(2) / w - Scalar(2) * n2 / (Scalar(3) * w * w2);
    } else {
      const Scalar n = sqrt(n2);
      factor = Scalar(2) * atan2(n, w) / n;
    }
    return factor * v;
  }

  SO3 inverse() const { return SO3(q_.conjugate(), UnitTag{}); }
  SO3 operator*(const SO3& other) const { return SO3(q_ * other.q_, UnitTag{}); }
  Point operator*(const Point& p) const { return matrix() * p; }

  Matrix3 matrix() const { return q_.toRotationMatrix(); }
  const QuaternionType& unit_quaternion() const { return q_; }

  template <class NewScalar>
  SO3<NewScalar> cast() const {
    return SO3<NewScalar>(q_.template cast<NewScalar>());
  }

 private:
  template <class>
  friend class SO3;
  struct UnitTag {};
  // For quaternions that are unit by construction.
  SO3(const QuaternionType& q, UnitTag) : q_(q) {}

  QuaternionType q_;
};

using SO3d = SO3<double>;

}  // namespace Sophus
