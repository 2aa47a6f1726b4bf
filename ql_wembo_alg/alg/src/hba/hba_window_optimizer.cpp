/*
 * Refines the poses of one window by damped Gauss-Newton-like steps that lower the smallest
 * covariance eigenvalue, the thickness, of the plane voxels. Each round builds the Hessian and
 * gradient over the voxels in parallel, solves a damped sparse system and tries the step on a copy
 * of the poses, keeping it only if the mean thickness drops. The six unknowns of a pose are its
 * rotation, applied on the right, followed by its translation, and every block here follows that
 * layout. At the end the diagonals of the cross-pose blocks go out as summaries for the pose
 * graph.
 */
#include "wembo_refine/hba_window_optimizer.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include <Eigen/Eigenvalues>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include "frontend/IKFoM/IKFoM_toolkit.h"
#include "platform_win/Memory.h"

namespace {

constexpr int kMaxThreads = 16;
constexpr double kInitialDamping = 0.01;
constexpr double kRelativeStop = 0.05;
constexpr int kMaxIterations = 10;

using Matrix36 = Eigen::Matrix<double, 3, 6>;
using Matrix6 = Eigen::Matrix<double, 6, 6>;

// Per-pose terms of one voxel that the cross blocks reuse.
struct PoseTerms {
  // Column c is the derivative of the voxel covariance by the pose's unknown c, multiplied by the
  // normal u0.
  Matrix36 A;
  Matrix36 MA;  // M * A
  Eigen::Vector3d w;
  Eigen::Matrix3d Q;
  double n = 0.0;
  int pose = 0;
};

// Fills the blocks below the diagonal from those above, since the accumulation writes only pairs
// with i < j.
void mirror_upper_blocks(Eigen::MatrixXd& H, int W) {
  for (int i = 1; i < W; ++i) {
    for (int j = 0; j < i; ++j)
      H.block<6, 6>(6 * i, 6 * j) = H.block<6, 6>(6 * j, 6 * i).transpose();
  }
}

}  // namespace

int hba_thread_count(std::size_t nv) { return nv < 16 ? 1 : kMaxThreads; }

// Neighbouring ranges compute their common border by the same expression, so no voxel is lost or
// taken twice. For 20 voxels on 16 threads the part is 1.25, and the fourth range runs from 3 up
// to but not including 5.
std::vector<std::pair<std::size_t, std::size_t>> hba_thread_ranges(std::size_t nv, int threads) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  if (threads < 1)
    return ranges;
  const double part = static_cast<double>(nv) / threads;
  for (int k = 0; k < threads; ++k) {
    ranges.emplace_back(static_cast<std::size_t>(std::floor(k * part)),
                        static_cast<std::size_t>(std::floor((k + 1) * part)));
  }
  return ranges;
}

// Adds to H, g and residual_sum rather than setting them, so the caller must pass them zeroed. For
// each voxel it merges the clusters at the current poses, takes the eigenvectors of the joint
// covariance, and adds the first and second derivatives of the smallest eigenvalue.
void accumulate_voxel_range(const PLANE_VOXEL_LIST& list, const std::vector<HBA_POSE>& poses,
                            std::size_t first, std::size_t end, Eigen::MatrixXd& H,
                            Eigen::VectorXd& g, double& residual_sum) {
  const int W = static_cast<int>(std::min<std::size_t>(H.rows() / 6, poses.size()));
  std::vector<PoseTerms> terms;
  terms.reserve(static_cast<std::size_t>(W));
  const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
  for (std::size_t a = first; a < end && a < list.voxels.size(); ++a) {
    const std::vector<PointCluster>& clusters = *list.voxels[a];
    const int poses_seen = std::min(W, static_cast<int>(clusters.size()));
    PointCluster S;
    PointCluster moved;
    for (int j = 0; j < poses_seen; ++j) {
      // A pose that saw nothing of this voxel has no influence on it and leaves its blocks
      // untouched.
      if (clusters[j].N == 0)
        continue;
      moved.apply_pose(clusters[j], poses[j].rotation, poses[j].position);
      S += moved;
    }
    const double NN = static_cast<double>(S.N);
    const Eigen::Vector3d vbar = S.v / NN;
    const Eigen::Matrix3d sigma = S.P / NN - vbar * vbar.transpose();
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(sigma);
    const Eigen::Vector3d lambda = solver.eigenvalues();
    const Eigen::Vector3d u0 = solver.eigenvectors().col(0);
    const Eigen::Vector3d u1 = solver.eigenvectors().col(1);
    const Eigen::Vector3d u2 = solver.eigenvectors().col(2);
    const Eigen::Matrix3d K = u0 * u0.transpose();
    // Carries the turning of the normal into the second derivative. Both factors are negative
    // because lambda[0] is the smallest eigenvalue, and they need lambda[0] to be distinct from
    // the other two, or they divide by zero.
    const Eigen::Matrix3d M = (2.0 / (lambda[0] - lambda[1])) * u1 * u1.transpose() +
                              (2.0 / (lambda[0] - lambda[2])) * u2 * u2.transpose();
    const double NN2 = NN * NN;

    terms.clear();
    for (int i = 0; i < poses_seen; ++i) {
      const PointCluster& C = clusters[i];
      if (C.N == 0)
        continue;
      const Eigen::Matrix3d& R = poses[i].rotation;
      const Eigen::Vector3d& p = poses[i].position;
      const Eigen::Matrix3d& P = C.P;
      const Eigen::Vector3d& v = C.v;
      PoseTerms t;
      t.pose = i;
      t.n = static_cast<double>(C.N);
      const Eigen::Vector3d r = R.transpose() * u0;
      const Eigen::Matrix3d hat_r = skew_symmetric3(r);
      const Eigen::Matrix3d hat_v = skew_symmetric3(v);
      t.w = hat_v * r;
      t.Q = t.w * u0.transpose();
      const Eigen::Vector3d d = p - vbar;
      const double s = u0.dot(d);
      const Eigen::Matrix3d E = skew_symmetric3(P * r) + s * hat_v;
      const Eigen::Vector3d c = R * v + t.n * d;
      t.A.leftCols<3>() = (R * P + d * v.transpose()) * hat_r - R * E;
      t.A.rightCols<3>() = c * u0.transpose() + c.dot(u0) * I;
      t.A /= NN;
      t.MA = M * t.A;

      // The product of the covariance derivative with u0 on both sides is the gradient of
      // lambda[0].
      const Eigen::Matrix<double, 6, 1> j = t.A.transpose() * u0;
      g.segment<6>(6 * i) += j;
      Matrix6 B = t.A.transpose() * t.MA;
      // The last term removes the antisymmetric part of the first, which keeps the rotation block
      // symmetric; the factorisation later reads only the lower triangle.
      B.topLeftCorner<3, 3>() += (2.0 / NN) * (E - hat_r * P) * hat_r -
                                 (2.0 / NN2) * t.w * t.w.transpose() -
                                 0.5 * skew_symmetric3(j.head<3>());
      // Vanishes when one pose holds all points, as shifting a whole voxel does not change its
      // thickness. The translation term below does the same: 30 of 100 points give 0.42 K, 100 of
      // 100 give zero.
      const Eigen::Matrix3d coupling = (2.0 / NN) * (1.0 - t.n / NN) * t.Q;
      B.topRightCorner<3, 3>() += coupling;
      B.bottomLeftCorner<3, 3>() += coupling.transpose();
      B.bottomRightCorner<3, 3>() += (2.0 / NN) * (t.n - t.n * t.n / NN) * K;
      H.block<6, 6>(6 * i, 6 * i) += B;
      terms.push_back(t);
    }

    // Two poses interact through the common mean and the common normal. The terms were pushed in
    // pose order, so each block written here lies above the diagonal.
    for (std::size_t x = 0; x < terms.size(); ++x) {
      const PoseTerms& ti = terms[x];
      for (std::size_t y = x + 1; y < terms.size(); ++y) {
        const PoseTerms& tj = terms[y];
        Matrix6 B = ti.A.transpose() * tj.MA;
        B.topLeftCorner<3, 3>() += (-2.0 / NN2) * ti.w * tj.w.transpose();
        B.topRightCorner<3, 3>() += (-2.0 * tj.n / NN2) * ti.Q;
        B.bottomLeftCorner<3, 3>() += (-2.0 * ti.n / NN2) * tj.Q.transpose();
        B.bottomRightCorner<3, 3>() += (-2.0 * ti.n * tj.n / NN2) * K;
        H.block<6, 6>(6 * ti.pose, 6 * tj.pose) += B;
      }
    }
    residual_sum += lambda[0];
  }
  mirror_upper_blocks(H, W);
}

// Splits the voxels over threads and adds up their parts. H and g stay sums over the voxels, while
// the returned residual is their mean, so with an empty list it is 0/0. A positive thread_count
// overrides the choice by voxel count.
double build_normal_equations(const HBA_DIMS& dims, const std::vector<HBA_POSE>& poses,
                              const PLANE_VOXEL_LIST& list, Eigen::MatrixXd& H, Eigen::VectorXd& g,
                              int thread_count) {
  const Eigen::Index order = 6 * static_cast<Eigen::Index>(std::max(dims.window_size, 0));
  const std::size_t nv = list.size();
  const int threads = thread_count > 0 ? thread_count : hba_thread_count(nv);
  const auto ranges = hba_thread_ranges(nv, threads);

  // One slot per thread that runs; each worker allocates (and zeroes) its own.
  std::vector<Eigen::MatrixXd> Hs(static_cast<std::size_t>(threads));
  std::vector<Eigen::VectorXd> gs(static_cast<std::size_t>(threads));
  std::vector<double> sums(static_cast<std::size_t>(threads), 0.0);
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(threads));
  std::exception_ptr start_error;
  // If a thread cannot be started, those already running must still be joined, because destroying
  // a joinable std::thread ends the program. The error is therefore kept and thrown again after
  // the joins.
  try {
    for (int k = 0; k < threads; ++k) {
      workers.emplace_back([&, k] {
        // An exception leaving a thread function would end the process, so it is stored here and
        // rethrown by the calling thread.
        try {
          const std::vector<HBA_POSE> own_poses = poses;
          Hs[k] = Eigen::MatrixXd::Zero(order, order);
          gs[k] = Eigen::VectorXd::Zero(order);
          accumulate_voxel_range(list, own_poses, ranges[k].first, ranges[k].second, Hs[k], gs[k],
                                 sums[k]);
        } catch (...) {
          errors[k] = std::current_exception();
        }
      });
    }
  } catch (...) {
    start_error = std::current_exception();
  }
  for (auto& worker : workers)
    worker.join();
  if (start_error)
    std::rethrow_exception(start_error);
  for (const auto& error : errors) {
    if (error)
      std::rethrow_exception(error);
  }

  // Sums in thread order, so the totals do not depend on scheduling. The
  // first slot becomes the total (0 + x is x) to save one matrix.
  H = std::move(Hs[0]);
  g = std::move(gs[0]);
  double residual = 0.0 + sums[0];
  for (int k = 1; k < threads; ++k) {
    H += Hs[k];
    Hs[k] = Eigen::MatrixXd();
    g += gs[k];
    residual += sums[k];
  }
  return residual / static_cast<double>(nv);
}

std::uint64_t hba_sample_working_set() {
  namespace win = ql::platform::win;
  win::PROCESS_MEMORY_COUNTERS counters;
  // A failed query returns 0, which the running maximum in optimize_window_poses ignores.
  if (!win::K32GetProcessMemoryInfo(win::GetCurrentProcess(), &counters, sizeof(counters)))
    return 0;
  return counters.WorkingSetSize;
}

// Updates the poses in place, by at most ten steps. The damping u follows how well the quadratic
// model predicted each step, and nu speeds up its growth over repeated rejections. The summaries
// are appended, so the caller passes an empty vector to have them start at entry 0.
void optimize_window_poses(const HBA_DIMS& dims, std::vector<HBA_POSE>& poses,
                           const PLANE_VOXEL_LIST& list, double& residual,
                           std::vector<HessianDiagonal>& cross_hessian_diagonals,
                           std::uint64_t& peak_working_set) {
  const int W = std::max(dims.window_size, 0);
  const Eigen::Index order = 6 * static_cast<Eigen::Index>(W);
  const double nv = static_cast<double>(list.size());
  double u = kInitialDamping;
  double nu = 2.0;
  bool recompute = true;
  double r1 = 0.0;
  Eigen::MatrixXd H;
  Eigen::VectorXd g;
  std::uint64_t peak = 0;

  for (int k = 0; k < kMaxIterations; ++k) {
    // After a rejected step the poses are unchanged, so H, g and r1 still hold and only the
    // damping differs.
    if (recompute)
      r1 = build_normal_equations(dims, poses, list, H, g);
    const Eigen::VectorXd D = H.diagonal();

    std::vector<Eigen::Triplet<double>> entries;
    for (Eigen::Index c = 0; c < order; ++c) {
      for (Eigen::Index r = 0; r < order; ++r) {
        // Damping scales with each unknown's own diagonal entry, which suits rotations and
        // translations of different magnitude.
        const double value = r == c ? H(r, c) + u * D(r) : H(r, c);
        if (value != 0.0)
          entries.emplace_back(static_cast<int>(r), static_cast<int>(c), value);
      }
    }
    Eigen::SparseMatrix<double> A(order, order);
    A.setFromTriplets(entries.begin(), entries.end());
    // Frees the triplets before the factorisation allocates its own storage.
    std::vector<Eigen::Triplet<double>>().swap(entries);
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt;
    ldlt.compute(A);

    peak = std::max(peak, hba_sample_working_set());
    // A system the factorisation cannot take (a Hessian that holds
    // non-numbers) gives no step: the solver's output would be whatever its
    // memory held, and a step taken from it would wreck the poses.
    const auto stop_unchanged = [&] { residual = list.total_residual(poses) / nv; };
    if (ldlt.info() != Eigen::Success) {
      stop_unchanged();
      break;
    }
    const Eigen::VectorXd delta = ldlt.solve(-g);
    peak = std::max(peak, hba_sample_working_set());
    if (!delta.allFinite()) {
      stop_unchanged();
      break;
    }

    std::vector<HBA_POSE> candidate = poses;
    for (int j = 0; j < W && j < static_cast<int>(candidate.size()); ++j) {
      // The increment multiplies on the right, matching the derivatives in accumulate_voxel_range;
      // on the left it would not fit the gradient.
      candidate[j].rotation = poses[j].rotation * hba_so3_exp(delta.segment<3>(6 * j));
      candidate[j].position = poses[j].position + delta.segment<3>(6 * j + 3);
    }

    // The decrease the quadratic model predicts for this step, divided by the voxel count because
    // H and g are sums while r1 and r2 are means.
    const double q1 = 0.5 * delta.dot(u * D.cwiseProduct(delta) - g) / nv;
    const double r2 = list.total_residual(candidate) / nv;
    residual = r2;
    const double q = r1 - r2;
    // A NaN compares false here, so such a step is rejected.
    if (q > 0) {
      poses = std::move(candidate);
      const double rho = q / q1;
      // A perfect prediction, rho = 1, cuts u to a third; rho = 0.5 leaves it as it is, and rho =
      // 0.1 raises it by about 1.5.
      u *= std::max(1.0 / 3.0, 1.0 - std::pow(2.0 * rho - 1.0, 3));
      nu = 2.0;
      recompute = true;
    } else {
      // Successive rejections from 0.01 give 0.02, 0.08 and 0.64, quickly shortening the step.
      u *= nu;
      nu *= 2.0;
      recompute = false;
    }
    // Stops on a small change in either direction: from 2.0 to 1.94 is 3 % and ends the loop,
    // while a rejected rise to 2.5 is 25 % and leads to another try with more damping.
    if (std::fabs(q) / r1 < kRelativeStop)
      break;
  }

  peak_working_set = std::max(peak_working_set, peak);
  // Pairs go out with a < b, row by row, the order in which hba_pose_graph_edges counts them; 10
  // poses give 45 entries. H is the last one built, so it belongs to the poses before the final
  // accepted step.
  for (int a = 0; a < W; ++a) {
    for (int b = a + 1; b < W; ++b)
      cross_hessian_diagonals.push_back(H.block<6, 6>(6 * a, 6 * b).diagonal());
  }
}
