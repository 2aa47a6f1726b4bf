/*
 * Predicts and corrects both filter kinds through one pair of templates, which the exported
 * functions only forward to. Prediction moves the state along the process model, then carries the
 * covariance through a transition matrix built from the state's component lists. Correction asks
 * lidar_model for rows at the current state and applies one Kalman step per pass, so a pass starts
 * from the state and covariance the previous one left.
 */
#include "frontend/IKFoM/EsekfFilter.h"

namespace {

void boxplus(InputState& x, const InputVector& d, double s) { state_boxplus(x, d, s); }
void boxplus(OutputState& x, const OutputVector& d, double s) { output_state_boxplus(x, d, s); }

template <class State>
void predict(EsekfFilter<State>& f, double dt, const typename EsekfFilter<State>::Matrix& Q,
             const ImuInput& input, bool predict_state, bool propagate_covariance) {
  using Matrix = typename EsekfFilter<State>::Matrix;
  if (predict_state) boxplus(f.x_, f.process_model(f.x_, input), dt);
  if (!propagate_covariance) return;
  const auto fx = f.process_model(f.x_, input);
  const Matrix j = f.process_jacobian(f.x_, input);
  f.F_.setIdentity();
  Matrix g = Matrix::Zero();
  // Rows named in neither list stay zero in g; with empty lists F_ would remain the identity and
  // P_ would gain only the noise term.
  for (const auto& e : f.x_.vector_list) g.middleRows(e[0], e[2]) = j.middleRows(e[1], e[2]);
  for (const auto& e : f.x_.rotation_list) {
    // The negated turn makes the left Jacobian equal the right Jacobian of the turn itself, which
    // suits an increment acting in the body frame.
    const Eigen::Vector3d s = -fx.template segment<3>(e[1]) * dt;
    g.template middleRows<3>(e[0]) = so3_left_jacobian(s) * j.template middleRows<3>(e[1]);
  }
  f.F_ += g * dt;
  f.P_ = f.F_ * f.P_ * f.F_.transpose() + Q * (dt * dt);
}

template <class State>
bool update(EsekfFilter<State>& f) {
  constexpr int N = State::DIM;
  if (f.max_iterations < 1) return true;
  for (int it = 0; it < f.max_iterations; ++it) {
    FilterMeasurement m;
    m.valid = true;
    f.lidar_model(f.x_, m);
    // A model that reports rows it did not fill is treated like one without
    // usable points rather than read past its residuals.
    if (!m.valid || m.jacobian.rows() < 1 || m.residual.size() != m.jacobian.rows()) return false;
    const auto& h = m.jacobian;
    // The model's rows cover 12 error entries, so h needs 12 columns; the gain still corrects all
    // N entries through the cross-covariances in P_.
    const Eigen::Matrix<double, N, Eigen::Dynamic> pht = f.P_.template leftCols<12>() * h.transpose();
    Eigen::MatrixXd s = h * pht.template topRows<12>();
    s.diagonal().array() += m.noise;
    const Eigen::Matrix<double, N, Eigen::Dynamic> k = pht * s.inverse();
    const Eigen::Matrix<double, N, 1> dx = k * m.residual;
    boxplus(f.x_, dx, 1.0);
    f.P_ -= k * (h * f.P_.template topRows<12>());
  }
  return true;
}

}  // namespace

void esekf_predict(InputFilter& f, double dt, const InputFilter::Matrix& Q, const ImuInput& input,
                   bool predict_state, bool propagate_covariance) {
  predict(f, dt, Q, input, predict_state, propagate_covariance);
}

void esekf_output_predict(OutputFilter& f, double dt, const OutputFilter::Matrix& Q, const ImuInput& input,
                          bool predict_state, bool propagate_covariance) {
  predict(f, dt, Q, input, predict_state, propagate_covariance);
}

bool esekf_update(InputFilter& f) { return update(f); }

bool esekf_output_update(OutputFilter& f) { return update(f); }
