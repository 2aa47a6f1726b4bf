// Rigid motions in three dimensions: a rotation (SO3) and a translation,
// acting as x -> R x + t. Tangent vectors are 6-vectors with the translational
// part first and the rotation vector second. Templated over the scalar type
// like SO3, and like it never aborting on bad input.
#pragma once

#include <sophus/so3.hpp>

namespace Sophus {

namespace detail {

// Below this squared angle the left-Jacobian coefficients use their series,
// whose truncation error there is far below double rounding; the closed forms
// lose digits (and their dual-number derivatives more) at small angles.
constexpr double kSeriesAngleSquared = 1e-4;

}  // namespace detail

template <class Scalar_>
class SE3 {
 public:
  using Scalar = Scalar_;
  using SO3Type = SO3<Scalar>;
  using QuaternionType = Eigen::Quaternion<Scalar>;
  using Matrix3 = Eigen::Matrix<Scalar, 3, 3>;
  using Matrix4 = Eigen::Matrix<Scalar, 4, 4>;
  using Point = Eigen::Matrix<Scalar, 3, 1>;
  using Tangent = Eigen::Matrix<Scalar, 6, 1>;

  SE3() : translation_(Point::Zero()) {}
  // The quaternion is divided by its norm.
  SE3(const QuaternionType& q, const Point& t) : so3_(q), translation_(t) {}
  SE3(const SO3Type& r, const Point& t) : so3_(r), translation_(t) {}
  SE3(const Matrix3& r, const Point& t) : so3_(r), translation_(t) {}
  // Upper-left 3x3 block as the rotation, last column as the translation.
  explicit SE3(const Matrix4& m)
      : so3_(Matrix3(m.template topLeftCorner<3, 3>())),
        translation_(m.template topRightCorner<3, 1>()) {}

  // exp((rho, omega)) = (exp(omega), V(omega) rho) with V the left Jacobian.
  static SE3 exp(const Tangent& xi) {
    const Point rho = xi.template head<3>();
    const Point omega = xi.template tail<3>();
    Scalar a, b;
    leftJacobianCoefficients(omega.squaredNorm(), a, b);
    const Matrix3 w = detail::hat(omega);
    const Matrix3 v = Matrix3::Identity() + a * w + b * w * w;
    return SE3(SO3Type::exp(omega), Point(v * rho));
  }

  // (V(omega)^-1 t, omega) with omega = log of the rotation.
  Tangent log() const {
    using std::cos;
    using std::sin;
    const Point omega = so3_.log();
    const Scalar theta2 = omega.squaredNorm();
    Scalar c;  // coefficient of hat(omega)^2 in V^-1
    if (theta2 < Scalar(detail::kSeriesAngleSquared)) {
      c = Scalar(1) / Scalar(12) + theta2 / Scalar(720) + theta2 * theta2 / Scalar(30240);
    } else {
      using std::sqrt;
      const Scalar half = Scalar(0.5) * sqrt(theta2);
      c = (Scalar(1) - half * cos(half) / sin(half)) / theta2;
    }
    const Matrix3 w = detail::hat(omega);
    const Matrix3 v_inv = Matrix3::Identity() - Scalar(0.5) * w + c * w * w;
    Tangent xi;
    xi.template head<3>() = v_inv * translation_;
    xi.template tail<3>() = omega;
    return xi;
  }

  SE3 inverse() const {
    const SO3Type r_inv = so3_.inverse();
    return SE3(r_inv, Point(-(r_inv * translation_)));
  }
  SE3 operator*(const SE3& other) const {
    return SE3(so3_ * other.so3_, Point(translation_ + so3_ * other.translation_));
  }
  Point operator*(const Point& p) const { return so3_ * p + translation_; }

  Matrix4 matrix() const {
    Matrix4 m = Matrix4::Identity();
    m.template topLeftCorner<3, 3>() = so3_.matrix();
    m.template topRightCorner<3, 1>() = translation_;
    return m;
  }
  Matrix3 rotationMatrix() const { return so3_.matrix(); }
  const SO3Type& so3() const { return so3_; }
  const QuaternionType& unit_quaternion() const { return so3_.unit_quaternion(); }
  const Point& translation() const { return translation_; }
  Point& translation() { return translation_; }

  template <class NewScalar>
  SE3<NewScalar> cast() const {
    return SE3<NewScalar>(so3_.template cast<NewScalar>(),
                          translation_.template cast<NewScalar>());
  }

 private:
  // V = I + a hat(w) + b hat(w)^2 with a = (1 - cos t) / t^2, b = (t - sin t) / t^3.
  static void leftJacobianCoefficients(const Scalar& theta2, Scalar& a, Scalar& b) {
    using std::sin;
    using std::sqrt;
    if (theta2 < Scalar(detail::kSeriesAngleSquared)) {
      const Scalar t4 = theta2 * theta2;
      a = Scalar(0.5) - theta2 / Scalar(24) + t4 / Scalar(720) - t4 * theta2 / Scalar(40320);
      b = Scalar(1) / Scalar(6) - theta2 / Scalar(120) + t4 / Scalar(5040) -
          t4 * theta2 / Scalar(362880);
    } else {
      const Scalar theta = sqrt(theta2);
      const Scalar s = sin(Scalar(0.5) * theta);
      a = Scalar(2) * s * s / theta2;
      b = (theta - sin(theta)) / (theta2 * theta);
    }
  }

  SO3Type so3_;
  Point translation_;
};

using SE3d = SE3<double>;

}  // namespace Sophus
