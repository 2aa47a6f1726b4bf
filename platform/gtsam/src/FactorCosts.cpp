/*
 * Turns factors into Ceres cost functions and moves variables between Values and flat blocks of
 * doubles. toVariables makes the blocks, addFactor registers the blocks a factor ties together
 * with its whitened residual, and toValues reads the blocks back once Ceres has changed them in
 * place. Pose blocks hold seven numbers but move by six-dimensional tangent steps through
 * PoseManifold, and the costs write their Jacobians for those steps. The Problem keeps raw
 * pointers into the variable map, so the map must outlive it. expectedKinds, finiteFactor and
 * makeCost each branch on the factor's class and have to be kept in step.
 */
#include "FactorCosts.h"

#include <cmath>
#include <exception>
#include <stdexcept>

#include "PoseMath.h"
#include "gtsam/BetweenFactor.h"
#include "gtsam/GPSFactor.h"
#include "gtsam/ImuFactor.h"
#include "gtsam/NoiseModelFactor1.h"
#include "gtsam/PriorFactor.h"

namespace gtsam::detail {

namespace {

// Whitening matrix with its size fixed at compile time, so the costs that use it need no heap
// memory during evaluation.
template <int N>
using Whitening = Eigen::Matrix<double, N, N>;
using Matrix3 = Eigen::Matrix3d;
using Matrix6 = Eigen::Matrix<double, 6, 6>;
using Vector6 = Eigen::Matrix<double, 6, 1>;

template <int N>
Whitening<N> fixedWhitening(const NonlinearFactor& factor) {
  // Copies the model's dynamic matrix into a fixed one. The model's dimension must be N, since
  // Eigen cannot resize the target.
  return Whitening<N>(Access::whitening(Access::model(factor)));
}

// The matrix with skew(v) * x = v cross x; it is antisymmetric, so skew(v) * x = -skew(x) * v,
// which the Jacobians below rely on.
Matrix3 skew(const Vector3& v) {
  Matrix3 m;
  m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
  return m;
}

// Inverse of SO3's right Jacobian at phi: Log(Exp(phi) Exp(d)) = phi +
// Jr^-1(phi) d + O(d^2).
Matrix3 rightJacobianInverse(const Vector3& phi) {
  const double theta2 = phi.squaredNorm();
  double c;  // 1/theta^2 - (1 + cos theta) / (2 theta sin theta)
  // The closed form subtracts two nearly equal numbers for small angles and divides by zero at
  // none. At theta = 1e-3 both terms are near 1e6 while their difference is only about 0.0833, so
  // the series 1/12 + theta^2/720 takes over below that angle.
  if (theta2 < 1e-6) {
    c = 1.0 / 12.0 + theta2 / 720.0;
  } else {
    const double theta = std::sqrt(theta2);
    c = 1.0 / theta2 - (1.0 + std::cos(theta)) / (2.0 * theta * std::sin(theta));
  }
  const Matrix3 W = skew(phi);
  return Matrix3::Identity() + 0.5 * W + c * W * W;
}

// A pose block read for evaluation.
struct BlockPose {
  // The same rotation twice: the quaternion is used for composing and for the logarithm, the
  // matrix for turning vectors and for the Jacobians.
  Eigen::Quaterniond q;
  Matrix3 R;
  Vector3 t;
};

BlockPose readBlock(const double* b) {
  BlockPose p;
  // The block stores x, y, z, w in entries 3 to 6, while Eigen's constructor takes w first.
  // Normalising keeps R a true rotation even if rounding has moved the block slightly off unit
  // length.
  p.q = Eigen::Quaterniond(b[6], b[3], b[4], b[5]).normalized();
  p.R = p.q.toRotationMatrix();
  p.t = Vector3(b[0], b[1], b[2]);
  return p;
}

// The rotation vector, axis times angle in radians. q and -q are the same rotation and give the
// same vector, so products of quaternions need no sign correction first.
Vector3 rotationLog(const Eigen::Quaterniond& q) { return Sophus::SO3d(q).log(); }

// The pose blocks' Jacobians are given in the tangent space [omega; v]: the
// cost writes d(residual)/d(tangent) into the first six of the block's seven
// columns, and the manifold's Plus Jacobian is [I6; 0], so that Ceres'
// product of the two is the tangent Jacobian itself.
template <int N>
void writePoseJacobian(const Eigen::Matrix<double, N, 6>& J, double* out) {
  // Ceres expects Jacobians in row-major order, whereas Eigen's default is column-major; the map
  // makes the assignment reorder the entries.
  Eigen::Map<Eigen::Matrix<double, N, kPoseBlockSize, Eigen::RowMajor>> m(out);
  m.template leftCols<6>() = J;
  // Ceres does not promise a cleared buffer, so the unused column has to be written too.
  m.col(6).setZero();
}

// Local(prior, x).
class PosePriorCost : public ceres::SizedCostFunction<6, kPoseBlockSize> {
 public:
  // The inverse rotation is computed once here, as a quaternion and as a matrix, because Evaluate
  // runs many times with the same prior.
  PosePriorCost(const Pose3& prior, const Whitening<6>& W)
      : qInv_(Access::quaternion(prior.rotation()).conjugate()), RT_(qInv_.toRotationMatrix()), t_(prior.translation()), W_(W) {}
  bool Evaluate(double const* const* p, double* r, double** J) const override {
    const BlockPose x = readBlock(p[0]);
    Vector6 e;
    // Rotation comes first, then translation in the prior's frame. With a prior at the origin
    // turned by 90 degrees about z, an x at (0, 1, 0) gives a translation error of (1, 0, 0).
    e << rotationLog(qInv_ * x.q), RT_ * (x.t - t_);
    Eigen::Map<Vector6>{r} = W_ * e;
    // Ceres passes a null J when it wants residuals only, and a null J[k] for a block whose
    // Jacobian it does not need, such as a constant one.
    if (J && J[0]) {
      Matrix6 Jt = Matrix6::Zero();
      // A rotation step multiplies x's rotation on the right, hence the right Jacobian. A
      // translation step v moves x by R v, which the prior's frame sees as RT_ * R * v. The
      // off-diagonal blocks stay zero, as neither part of the error depends on the other's step.
      Jt.topLeftCorner<3, 3>() = rightJacobianInverse(e.head<3>());
      Jt.bottomRightCorner<3, 3>() = RT_ * x.R;
      writePoseJacobian<6>(W_ * Jt, J[0]);
    }
    return true;
  }

 private:
  Eigen::Quaterniond qInv_;
  Matrix3 RT_;
  Vector3 t_;
  Whitening<6> W_;
};

// Local(m, xi^-1 xj) = [Log(Rm^T Ri^T Rj); Rm^T (Ri^T (tj - ti) - tm)].
class PoseBetweenCost : public ceres::SizedCostFunction<6, kPoseBlockSize, kPoseBlockSize> {
 public:
  PoseBetweenCost(const Pose3& measured, const Whitening<6>& W)
      : qInv_(Access::quaternion(measured.rotation()).conjugate()), RT_(qInv_.toRotationMatrix()), t_(measured.translation()), W_(W) {}
  bool Evaluate(double const* const* p, double* r, double** J) const override {
    const BlockPose a = readBlock(p[0]), b = readBlock(p[1]);
    // The rotation left over after removing the measured one from a^-1 b; it is the identity when
    // the two poses agree with the measurement.
    const Eigen::Quaterniond qe = qInv_ * a.q.conjugate() * b.q;
    const Vector3 y = a.R.transpose() * (b.t - a.t);
    Vector6 e;
    // With identity rotations, a at the origin, b at (2, 0, 0) and a measured translation of (1.5,
    // 0, 0), y is (2, 0, 0) and the translation error (0.5, 0, 0).
    e << rotationLog(qe), RT_ * (y - t_);
    Eigen::Map<Vector6>{r} = W_ * e;
    if (J && (J[0] || J[1])) {
      const Matrix3 JrInv = rightJacobianInverse(e.head<3>());
      const Matrix3 Re = qe.toRotationMatrix();
      if (J[0]) {
        Matrix6 Jt = Matrix6::Zero();
        // A step w on a's rotation puts Exp(-w) between RT_ and a^-1 b. Moving it to the right
        // end, where the right Jacobian applies, turns w by (RT_^T Re)^T = Re^T RT_ and keeps the
        // minus sign.
        Jt.topLeftCorner<3, 3>() = -JrInv * Re.transpose() * RT_;
        // Turning a by w changes y to y - w cross y = y + skew(y) w, so this block is positive and
        // grows with the distance between the poses.
        Jt.bottomLeftCorner<3, 3>() = RT_ * skew(y);
        // A step v in a's own frame shortens y by exactly v.
        Jt.bottomRightCorner<3, 3>() = -RT_;
        writePoseJacobian<6>(W_ * Jt, J[0]);
      }
      if (J[1]) {
        Matrix6 Jt = Matrix6::Zero();
        Jt.topLeftCorner<3, 3>() = JrInv;
        // A step v in b's frame moves y by Ra^T Rb v, and RT_ Ra^T Rb is Re.
        Jt.bottomRightCorner<3, 3>() = Re;
        writePoseJacobian<6>(W_ * Jt, J[1]);
      }
    }
    return true;
  }

 private:
  Eigen::Quaterniond qInv_;
  Matrix3 RT_;
  Vector3 t_;
  Whitening<6> W_;
};

// t(x) - m.
class GpsCost : public ceres::SizedCostFunction<3, kPoseBlockSize> {
 public:
  GpsCost(const Point3& measured, const Whitening<3>& W) : m_(measured), W_(W) {}
  bool Evaluate(double const* const* p, double* r, double** J) const override {
    const BlockPose x = readBlock(p[0]);
    Eigen::Map<Vector3>{r} = W_ * (x.t - m_);
    if (J && J[0]) {
      Eigen::Matrix<double, 3, 6> Jt = Eigen::Matrix<double, 3, 6>::Zero();
      // The rotation columns remain zero, since turning the pose about its own origin does not
      // move its position. The step is in the body frame, so R carries it into the frame of the
      // measurement.
      Jt.rightCols<3>() = x.R;
      writePoseJacobian<3>(W_ * Jt, J[0]);
    }
    return true;
  }

 private:
  Point3 m_;
  Whitening<3> W_;
};

// x - prior.
class VectorPriorCost : public ceres::SizedCostFunction<3, 3> {
 public:
  VectorPriorCost(const Vector3& prior, const Whitening<3>& W) : prior_(prior), W_(W) {}
  bool Evaluate(double const* const* p, double* r, double** J) const override {
    Eigen::Map<Vector3>{r} = W_ * (Vector3(p[0][0], p[0][1], p[0][2]) - prior_);
    // The residual is linear in x, so the Jacobian is W itself at every x; Eigen reorders it to
    // row-major on assignment.
    if (J && J[0]) Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>{J[0]} = W_;
    return true;
  }

 private:
  Vector3 prior_;
  Whitening<3> W_;
};

// x - prior for the 6-vector of a bias (accelerometer first), or, with two
// blocks, (xj - xi) - measured.
template <int Blocks>
class BiasCost;

// One block: a prior on a single bias, with the constant Jacobian W.
template <>
class BiasCost<1> : public ceres::SizedCostFunction<6, 6> {
 public:
  BiasCost(const Vector6& prior, const Whitening<6>& W) : m_(prior), W_(W) {}
  bool Evaluate(double const* const* p, double* r, double** J) const override {
    Eigen::Map<Vector6>{r} = W_ * (Eigen::Map<const Vector6>(p[0]) - m_);
    if (J && J[0]) Eigen::Map<Eigen::Matrix<double, 6, 6, Eigen::RowMajor>>{J[0]} = W_;
    return true;
  }

 private:
  Vector6 m_;
  Whitening<6> W_;
};

// Two blocks, for the change of the bias between two states. Block 0 is the earlier one and enters
// with a minus sign, so swapping the keys would flip the measured change.
template <>
class BiasCost<2> : public ceres::SizedCostFunction<6, 6, 6> {
 public:
  BiasCost(const Vector6& measured, const Whitening<6>& W) : m_(measured), W_(W) {}
  bool Evaluate(double const* const* p, double* r, double** J) const override {
    Eigen::Map<Vector6>{r} = W_ * (Eigen::Map<const Vector6>(p[1]) - Eigen::Map<const Vector6>(p[0]) - m_);
    if (J && J[0]) Eigen::Map<Eigen::Matrix<double, 6, 6, Eigen::RowMajor>>{J[0]} = -W_;
    if (J && J[1]) Eigen::Map<Eigen::Matrix<double, 6, 6, Eigen::RowMajor>>{J[1]} = W_;
    return true;
  }

 private:
  Vector6 m_;
  Whitening<6> W_;
};

Vector6 biasVector(const imuBias::ConstantBias& b) {
  Vector6 v;
  // This order fixes the layout of a bias block. The IMU residual reads the gyroscope part at
  // offset 3 and toValues splits the block the same way, so they must change together.
  v << b.accelerometer(), b.gyroscope();
  return v;
}

// A double matrix times a vector of T, written out because Eigen does not mix the two scalar types
// in a product by default. Constants stay doubles, so no derivatives are carried for them.
template <class T>
Vec3<T> times(const Matrix3& M, const Vec3<T>& x) {
  Vec3<T> y;
  for (int i = 0; i < 3; ++i) y[i] = M(i, 0) * x[0] + M(i, 1) * x[1] + M(i, 2) * x[2];
  return y;
}

// r = W e, written out so that W stays in doubles while e is a dual number.
template <int N, class T>
void whiten(const Whitening<N>& W, const Eigen::Matrix<T, N, 1>& e, T* r) {
  for (int i = 0; i < N; ++i) {
    T s = W(i, 0) * e[0];
    for (int j = 1; j < N; ++j) s += W(i, j) * e[j];
    r[i] = s;
  }
}

// The IMU residual as a function of tangent-space steps (pose i, velocity i,
// pose j, velocity j, bias i) from the current blocks, differentiated at
// zero steps: that gives the tangent Jacobians directly.
struct ImuResidual {
  // References and pointers only: the functor is valid just for the Evaluate call that builds it.
  const double* const* base;  // the five blocks
  const PreintegratedImuMeasurements& pim;
  const Whitening<9>& W;

  template <class T>
  bool operator()(const T* dxi, const T* dvi, const T* dxj, const T* dvj, const T* dbi, T* r) const {
    // Lifts the stored block to T as a constant and applies the step to it. Derivatives therefore
    // enter through d alone, and at d = 0 the value is the current pose.
    auto pose = [](const double* b, const T* d) {
      T bt[kPoseBlockSize];
      for (int i = 0; i < kPoseBlockSize; ++i) bt[i] = T(b[i]);
      Vec6<T> step;
      for (int i = 0; i < 6; ++i) step[i] = d[i];
      return retract(blockPose(bt), step);
    };
    auto vec3 = [](const double* b, const T* d) { return Vec3<T>(T(b[0]) + d[0], T(b[1]) + d[1], T(b[2]) + d[2]); };
    const PoseT<T> Pi = pose(base[0], dxi), Pj = pose(base[2], dxj);
    const Vec3<T> vi = vec3(base[1], dvi), vj = vec3(base[3], dvj);
    const imuBias::ConstantBias& hat = Access::biasHat(pim);
    // The deltas were integrated with the bias estimate hat, so what corrects them is the
    // difference between the current bias and hat, not the bias itself.
    const Vec3<T> dba = vec3(base[4], dbi) - hat.accelerometer().cast<T>();
    const Vec3<T> dbg = vec3(base[4] + 3, dbi + 3) - hat.gyroscope().cast<T>();

    // First-order correction of the deltas for that difference, without integrating the samples
    // again. The rotation is corrected by an exponential on the right so that it stays a rotation;
    // velocity and position are corrected by addition.
    const Sophus::SO3<T> dR = Sophus::SO3<T>(Access::deltaQ(pim).cast<T>()) * Sophus::SO3<T>::exp(times(pim.delRdelBiasOmega(), dbg));
    const Vec3<T> dv = pim.deltaVij().cast<T>() + times(pim.delVdelBiasAcc(), dba) + times(pim.delVdelBiasOmega(), dbg);
    const Vec3<T> dp = pim.deltaPij().cast<T>() + times(pim.delPdelBiasAcc(), dba) + times(pim.delPdelBiasOmega(), dbg);
    const Vec3<T> g = Access::gravity(Access::params(pim)).cast<T>();
    const T dt(pim.deltaTij());
    const Sophus::SO3<T> R = Pi.R * dR;
    // Predicts state j from state i. The deltas contain the specific force, so gravity is added
    // back here. At rest with identity rotation, dt = 1 and g = (0, 0, -9.8), dv is (0, 0, 9.8)
    // and dp is (0, 0, 4.9): both cancel gravity and the state stays where it is.
    const Vec3<T> p = Pi.t + vi * dt + T(0.5) * g * dt * dt + Pi.R * dp;
    const Vec3<T> v = vi + g * dt + Pi.R * dv;
    const Sophus::SO3<T> Rinv = R.inverse();
    // The errors are taken in the predicted body frame, in the order rotation, position, velocity.
    // That is the order of the preintegrated covariance; another order would weight the wrong
    // components.
    Eigen::Matrix<T, 9, 1> e;
    e.template segment<3>(0) = (Rinv * Pj.R).log();
    e.template segment<3>(3) = Rinv * Vec3<T>(Pj.t - p);
    e.template segment<3>(6) = Rinv * Vec3<T>(vj - v);
    whiten<9, T>(W, e, r);
    return true;
  }
};

// Wraps the automatic differentiation of ImuResidual. Ceres sees pose blocks of seven, the
// differentiation sees tangent steps of six, and Evaluate converts between the two.
class ImuCost : public ceres::SizedCostFunction<9, kPoseBlockSize, 3, kPoseBlockSize, 3, 6> {
 public:
  ImuCost(const PreintegratedImuMeasurements& pim, const Whitening<9>& W) : pim_(pim), W_(W) {}
  bool Evaluate(double const* const* p, double* r, double** J) const override {
    ImuResidual residual{p, pim_, W_};
    // Built anew on each call because the residual refers to the current blocks p. The residual
    // lives on the stack, so the wrapper must not delete it.
    ceres::AutoDiffCostFunction<ImuResidual, 9, 6, 3, 6, 3, 6> autodiff(&residual, ceres::DO_NOT_TAKE_OWNERSHIP);
    const double zeros[6] = {0, 0, 0, 0, 0, 0};
    // One array serves all five steps: six zeros cover the longest, and the shorter steps read
    // just the first three.
    const double* steps[5] = {zeros, zeros, zeros, zeros, zeros};
    if (J == nullptr) return autodiff.Evaluate(steps, r, nullptr);
    double jp0[9 * 6], jp2[9 * 6];
    // Pose Jacobians are 9 by 6 here but 9 by 7 for Ceres, so they go through scratch buffers. The
    // velocity and bias steps are plain additions, so those Jacobians already have the final size
    // and are written straight to J. A null entry stays null and is skipped.
    double* tangent[5] = {J[0] ? jp0 : nullptr, J[1], J[2] ? jp2 : nullptr, J[3], J[4]};
    if (!autodiff.Evaluate(steps, r, tangent)) return false;
    if (J[0]) writePoseJacobian<9>(Eigen::Map<const Eigen::Matrix<double, 9, 6, Eigen::RowMajor>>(jp0), J[0]);
    if (J[2]) writePoseJacobian<9>(Eigen::Map<const Eigen::Matrix<double, 9, 6, Eigen::RowMajor>>(jp2), J[2]);
    return true;
  }

 private:
  // A copy, so the cost does not depend on the factor staying alive.
  PreintegratedImuMeasurements pim_;
  Whitening<9> W_;
};

// The user's error and Jacobian, whitened. A residual or Jacobian of the
// wrong size, or an exception, is an evaluation failure (the solve stops and
// says so) rather than a write past the buffers.
class UserVector3Cost : public ceres::CostFunction {
 public:
  explicit UserVector3Cost(std::shared_ptr<const NoiseModelFactor1<Vector3>> factor)
      : factor_(std::move(factor)), W_(Access::whitening(Access::model(*factor_))) {
    // The dimension is known only at run time, from the noise model, so the sizes are set here
    // rather than as template arguments.
    set_num_residuals(static_cast<int>(W_.rows()));
    mutable_parameter_block_sizes()->push_back(3);
  }

  bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
    const Vector3 x(parameters[0][0], parameters[0][1], parameters[0][2]);
    const bool wantJacobian = jacobians != nullptr && jacobians[0] != nullptr;
    const Eigen::Index dim = W_.rows();
    try {
      // Starts empty, so an evaluateError that ignores the request leaves it 0 by 0 and the size
      // test below turns that into a failure.
      Matrix H;
      const Vector e = factor_->evaluateError(x, wantJacobian ? &H : nullptr);
      if (e.size() != dim) return false;
      Eigen::Map<Vector>(residuals, dim) = W_ * e;
      if (wantJacobian) {
        if (H.rows() != dim || H.cols() != 3) return false;
        Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>>(jacobians[0], dim, 3) = W_ * H;
      }
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

 private:
  std::shared_ptr<const NoiseModelFactor1<Vector3>> factor_;
  Matrix W_;
};

// Plus is Retract, Minus is Local; the Jacobians are the [I6; 0] selection
// described at writePoseJacobian.
class PoseManifold : public ceres::Manifold {
 public:
  int AmbientSize() const override { return kPoseBlockSize; }
  int TangentSize() const override { return 6; }
  bool Plus(const double* x, const double* delta, double* xPlusDelta) const override {
    // The result is computed in full before it is written, from a block whose quaternion comes
    // first as x, y, z, w in entries 3 to 6.
    poseToBlock(retract(blockPose(x), Vec6<double>(Eigen::Map<const Vec6<double>>(delta))), xPlusDelta);
    return true;
  }
  // Not the true derivative of Plus with respect to the seven stored numbers. It is valid only
  // together with costs that fill their first six columns with tangent Jacobians, as
  // writePoseJacobian does; a cost with ordinary ambient Jacobians would get wrong steps.
  bool PlusJacobian(const double* /*x*/, double* jacobian) const override {
    Eigen::Map<Eigen::Matrix<double, kPoseBlockSize, 6, Eigen::RowMajor>> J(jacobian);
    J.setZero();
    J.topRows<6>().setIdentity();
    return true;
  }
  bool Minus(const double* y, const double* x, double* yMinusX) const override {
    // Ceres asks for y minus x, the step that leads from x to y, so x is the base and the
    // arguments change places.
    Eigen::Map<Vec6<double>>{yMinusX} = local(blockPose(x), blockPose(y));
    return true;
  }
  bool MinusJacobian(const double* /*x*/, double* jacobian) const override {
    Eigen::Map<Eigen::Matrix<double, 6, kPoseBlockSize, Eigen::RowMajor>> J(jacobian);
    J.setZero();
    J.leftCols<6>().setIdentity();
    return true;
  }
};

double* parameterBlock(ceres::Problem& problem, Variable& variable, ceres::Manifold* poseManifold) {
  double* block = variable.block.data();
  // A variable is shared by several factors but registered once, with its size and manifold fixed
  // by the first factor that uses it. The block's address is its identity in the Problem, so the
  // Variable must not move afterwards.
  if (!problem.HasParameterBlock(block)) {
    if (variable.kind == VarKind::Pose)
      problem.AddParameterBlock(block, kPoseBlockSize, poseManifold);
    else
      problem.AddParameterBlock(block, variable.kind == VarKind::Bias ? 6 : 3);
  }
  return block;
}

}  // namespace

// Copies a value into its block. An identity rotation at (1, 2, 3) becomes {1, 2, 3, 0, 0, 0, 1}.
// Vectors and biases fill only the front of the array, three and six entries.
Variable toVariable(const Access::ValueEntry& entry) {
  Variable v;
  if (const Pose3* pose = std::get_if<Pose3>(&entry)) {
    v.kind = VarKind::Pose;
    const Eigen::Quaterniond& q = Access::quaternion(pose->rotation());
    v.block = {pose->x(), pose->y(), pose->z(), q.x(), q.y(), q.z(), q.w()};
  } else if (const auto* bias = std::get_if<imuBias::ConstantBias>(&entry)) {
    v.kind = VarKind::Bias;
    Eigen::Map<Vector6>(v.block.data()) = biasVector(*bias);
  } else {
    const Vector3& x = std::get<Vector3>(entry);
    v.kind = VarKind::Vector3;
    v.block[0] = x.x();
    v.block[1] = x.y();
    v.block[2] = x.z();
  }
  return v;
}

VariableMap toVariables(const Values& values) {
  VariableMap variables;
  // The source is ordered by key already, so inserting at the end avoids a search for each entry.
  for (const auto& [key, entry] : Access::entries(values)) variables.emplace_hint(variables.end(), key, toVariable(entry));
  return variables;
}

Values toValues(const VariableMap& variables) {
  Values values;
  auto& entries = Access::entries(values);
  for (const auto& [key, v] : variables) {
    const double* b = v.block.data();
    if (v.kind == VarKind::Pose) {
      // The block holds a unit quaternion (the manifold keeps it one), so it
      // is taken over as it is.
      const Eigen::Quaterniond q(b[6], b[3], b[4], b[5]);
      entries.emplace_hint(entries.end(), key, Pose3(Access::rot3(q), Point3(b[0], b[1], b[2])));
    } else if (v.kind == VarKind::Bias) {
      entries.emplace_hint(entries.end(), key, imuBias::ConstantBias(Vector3(b[0], b[1], b[2]), Vector3(b[3], b[4], b[5])));
    } else {
      entries.emplace_hint(entries.end(), key, Vector3(b[0], b[1], b[2]));
    }
  }
  return values;
}

// Looks only at the entries the kind uses: 7 for a pose, 6 for a bias, 3 for a vector. The rest of
// the array does not count.
bool allFinite(const Variable& variable) {
  const int n = variable.kind == VarKind::Pose ? kPoseBlockSize : variable.kind == VarKind::Bias ? 6
                                                                                                 : 3;
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(variable.block[i])) return false;
  return true;
}

// The kinds of a factor's variables in the order of its keys, which must also be the order of the
// parameter blocks in the matching cost. It lets a caller detect a key holding the wrong type
// before a cost reads its block with the wrong size.
std::vector<VarKind> expectedKinds(const NonlinearFactor& factor) {
  if (dynamic_cast<const PriorFactor<Pose3>*>(&factor) || dynamic_cast<const GPSFactor*>(&factor)) return {VarKind::Pose};
  if (dynamic_cast<const BetweenFactor<Pose3>*>(&factor)) return {VarKind::Pose, VarKind::Pose};
  if (dynamic_cast<const PriorFactor<Vector3>*>(&factor) || dynamic_cast<const NoiseModelFactor1<Vector3>*>(&factor))
    return {VarKind::Vector3};
  if (dynamic_cast<const PriorFactor<imuBias::ConstantBias>*>(&factor)) return {VarKind::Bias};
  if (dynamic_cast<const ImuFactor*>(&factor))
    return {VarKind::Pose, VarKind::Vector3, VarKind::Pose, VarKind::Vector3, VarKind::Bias};
  if (dynamic_cast<const BetweenFactor<imuBias::ConstantBias>*>(&factor)) return {VarKind::Bias, VarKind::Bias};
  throw std::invalid_argument("factor of a class the solvers do not know");
}

// Tests the weights first, then the prior or measured value for the classes that carry one. An IMU
// factor or a user-defined factor is judged by its whitening matrix alone.
bool finiteFactor(const NonlinearFactor& factor) {
  if (!Access::whitening(Access::model(factor)).allFinite()) return false;
  auto finitePose = [](const Pose3& p) {
    return p.translation().allFinite() && Access::quaternion(p.rotation()).coeffs().allFinite();
  };
  if (const auto* prior = dynamic_cast<const PriorFactor<Pose3>*>(&factor)) return finitePose(Access::prior(*prior));
  if (const auto* between = dynamic_cast<const BetweenFactor<Pose3>*>(&factor)) return finitePose(Access::measured(*between));
  if (const auto* gps = dynamic_cast<const GPSFactor*>(&factor)) return Access::measured(*gps).allFinite();
  if (const auto* prior = dynamic_cast<const PriorFactor<Vector3>*>(&factor)) return Access::prior(*prior).allFinite();
  if (const auto* prior = dynamic_cast<const PriorFactor<imuBias::ConstantBias>*>(&factor))
    return biasVector(Access::prior(*prior)).allFinite();
  if (const auto* between = dynamic_cast<const BetweenFactor<imuBias::ConstantBias>*>(&factor))
    return biasVector(Access::measured(*between)).allFinite();
  return true;
}

// The manifold has no state, so one instance can serve every pose block of a problem.
std::unique_ptr<ceres::Manifold> makePoseManifold() {
  return std::make_unique<PoseManifold>();
}

// Returns a new cost that the caller owns until it hands it to a Problem. The factor must not be
// null.
ceres::CostFunction* makeCost(const NonlinearFactor::shared_ptr& factor) {
  const NonlinearFactor& f = *factor;
  if (const auto* prior = dynamic_cast<const PriorFactor<Pose3>*>(&f))
    return new PosePriorCost(Access::prior(*prior), fixedWhitening<6>(f));
  if (const auto* between = dynamic_cast<const BetweenFactor<Pose3>*>(&f))
    return new PoseBetweenCost(Access::measured(*between), fixedWhitening<6>(f));
  if (const auto* gps = dynamic_cast<const GPSFactor*>(&f)) return new GpsCost(Access::measured(*gps), fixedWhitening<3>(f));
  if (const auto* vprior = dynamic_cast<const PriorFactor<Vector3>*>(&f))
    return new VectorPriorCost(Access::prior(*vprior), fixedWhitening<3>(f));
  if (const auto* prior = dynamic_cast<const PriorFactor<imuBias::ConstantBias>*>(&f))
    return new BiasCost<1>(biasVector(Access::prior(*prior)), fixedWhitening<6>(f));
  if (const auto* between = dynamic_cast<const BetweenFactor<imuBias::ConstantBias>*>(&f))
    return new BiasCost<2>(biasVector(Access::measured(*between)), fixedWhitening<6>(f));
  if (const auto* imu = dynamic_cast<const ImuFactor*>(&f)) return new ImuCost(Access::pim(*imu), fixedWhitening<9>(f));
  // Casts the shared pointer rather than the reference, because this cost calls the factor's
  // evaluateError later and has to keep it alive.
  if (auto user = std::dynamic_pointer_cast<const NoiseModelFactor1<Vector3>>(factor)) return new UserVector3Cost(std::move(user));
  throw std::invalid_argument("factor of a class the solvers do not know");
}

void addFactor(ceres::Problem& problem, const NonlinearFactor::shared_ptr& factor, VariableMap& variables,
               ceres::Manifold* poseManifold) {
  std::vector<double*> blocks;
  // Blocks follow the order of the keys, which is how each cost tells them apart. A key without a
  // variable makes at() throw here, before the cost is allocated.
  for (const Key key : Access::keys(*factor)) blocks.push_back(parameterBlock(problem, variables.at(key), poseManifold));
  // The null loss function leaves the squared error as it is, so the total matches the 1/2 |W e|^2
  // of the noise models.
  problem.AddResidualBlock(makeCost(factor), nullptr, blocks);
}

// Settings shared by the solves. Iteration limit and tolerances are not set here, so Ceres'
// defaults hold unless the caller changes them.
ceres::Solver::Options baseSolverOptions() {
  ceres::Solver::Options options;
  options.minimizer_type = ceres::TRUST_REGION;
  options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
  options.jacobi_scaling = true;
  // The normal equations square the condition number, which the run's
  // priors (variance 1e-12 next to GNSS variances of 1e-3) make large; a few
  // steps of iterative refinement recover the digits the factorisation
  // loses.
  options.max_num_refinement_iterations = 3;
  // With one thread, evaluateError of a user's factor is not called concurrently within a solve.
  options.num_threads = 1;
  options.logging_type = ceres::SILENT;
  options.minimizer_progress_to_stdout = false;
  return options;
}

}  // namespace gtsam::detail
