/*
 * Matches the points of the current group against the map and turns the accepted ones into rows of
 * a linear measurement for the filters. One template serves the four models: it moves each point
 * to the world frame with the given state, looks up neighbours, fits and gates a plane, then
 * builds Jacobian and residual in a second pass. The callbacks reach it through the process-wide
 * Estimator, whose group_index, point_index and per-point lists must already describe the group.
 * Matching results are written back into that shared work set, so calls must not overlap.
 */
#include "frontend/lidar_measurement_models.h"

#include <cmath>
#include <utility>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/SVD>

#include "frontend/Estimator.h"

namespace {

// The model decides the search size, the gate, the weighting and what the stored plane value
// means. kInput is used with the input filter, the other three with the output filter.
enum class Model { kStandard,
                   kWeighted,
                   kIndoor,
                   kInput };

// Default search of the standard model, also the fallback of the band lookup.
constexpr int kPlanePoints = 5;
constexpr double kDefaultSearchRadius = 2.236;

// Size of the current point group, 0 when group_index is outside time_groups.
int current_group_size(const Estimator& e) {
  if (e.group_index < 0 || e.group_index >= static_cast<int>(e.time_groups.size())) return 0;
  return e.time_groups[static_cast<std::size_t>(e.group_index)];
}

// Whether point i has an entry in every per-point list of the work set.
bool point_in_lists(const Estimator& e, long i) {
  if (i < 0) return false;
  const auto u = static_cast<std::size_t>(i);
  return u < e.scan_body->size() && u < e.scan_world->size() && u < e.point_matched.size() &&
         u < e.body_points.size() && u < e.body_point_skews.size() && u < e.nearest_points.size();
}

// Works for either filter's state. The extrinsics come from the state when they are being
// estimated, otherwise from the fixed calibration. The arithmetic is in double and only the result
// is narrowed to float; fields other than the coordinates and intensity are left as they were.
template <class State>
void point_to_world(const Estimator& e, const State& s, const ScanPoint& body, ScanPoint& world) {
  const Eigen::Vector3d pb(body.x, body.y, body.z);
  const Eigen::Vector3d pi = e.extrinsic_est_en ? Eigen::Vector3d(normalized_rotation(s.ext_rot) * pb + s.ext_pos)
                                                : Eigen::Vector3d(e.lidar_R_wrt_imu * pb + e.lidar_T_wrt_imu);
  const Eigen::Vector3d pw = normalized_rotation(s.rot) * pi + s.pos;
  world.x = static_cast<float>(pw.x());
  world.y = static_cast<float>(pw.y());
  world.z = static_cast<float>(pw.z());
  world.intensity = body.intensity;
}

// Two indices are needed because the scan lists are addressed by scan position and plane_list by
// position in the group.
struct Accepted {
  std::size_t i;  // index in the scan
  std::size_t j;  // index in the group
};

template <class State>
void lidar_residuals(Estimator& e, const State& s, FilterMeasurement& meas, Model model) {
  const int g = std::max(current_group_size(e), 0);
  // Slots of rejected points are not written below, so only those named in accepted hold a plane
  // from this call.
  e.plane_list->resize(static_cast<std::size_t>(g));
  std::vector<Accepted> accepted;
  accepted.reserve(static_cast<std::size_t>(g));
  IvoxPoint viewpoint;
  viewpoint.x = static_cast<float>(s.pos.x());
  viewpoint.y = static_cast<float>(s.pos.y());
  viewpoint.z = static_cast<float>(s.pos.z());
  const bool counted = model != Model::kInput;
  // The counter numbers differ by model: a failed plane fit counts as 3 in the standard model but
  // 2 in the indoor one, and the distance gate the other way round. Counter 0 is too few
  // neighbours in each counted model.
  const auto reject = [&](int counter) {
    if (counted) ++e.rejection_counts[static_cast<std::size_t>(counter)];
  };

  for (int jj = 0; jj < g; ++jj) {
    // point_index is the last point before the group: with point_index 9 and a group of 3, the
    // points are 10, 11 and 12.
    const long ii = static_cast<long>(e.point_index) + jj + 1;
    // Points past the prepared lists (a scan truncated to the flag list) are
    // not matched.
    if (!point_in_lists(e, ii)) continue;
    const auto i = static_cast<std::size_t>(ii);
    const auto j = static_cast<std::size_t>(jj);
    const ScanPoint& body = e.scan_body->points[i];
    ScanPoint& world = e.scan_world->points[i];
    point_to_world(e, s, body, world);
    const Eigen::Vector3f p(world.x, world.y, world.z);
    const double rho = e.body_points[i].norm();

    double band_num = kPlanePoints;
    double band_radius = kDefaultSearchRadius;
    double band_max_dis = 5.0;
    double band_thr = e.plane_thr;
    if (model != Model::kInput) e.opt_part.get_match_params(body.x, body.y, body.z, band_num, band_radius, band_max_dis, band_thr);
    int num = kPlanePoints;
    double radius = kDefaultSearchRadius;
    float thr = e.plane_thr;
    // The standard and input models keep five neighbours, the default radius and plane_thr,
    // whatever the band lookup returned.
    if (model == Model::kWeighted || model == Model::kIndoor) {
      num = static_cast<int>(band_num);
      radius = band_radius;
      thr = static_cast<float>(band_thr);
    }
    // This is a reference into the work set, so the neighbours stay available there after the
    // call. Without a map the list is emptied and the size check below rejects the point.
    IvoxPointVector& nbrs = e.nearest_points[i];
    if (e.ivox)
      e.ivox->get_closest_points(world, viewpoint, nbrs, num, radius);
    else
      nbrs.clear();
    // Cleared before the checks, so each rejection below leaves the point unmatched even if an
    // earlier call had matched it.
    e.point_matched[i] = false;

    // A band asking for fewer than five neighbours still needs five for the
    // plane fit: such points are rejected instead of fitting past the list.
    if (static_cast<int>(nbrs.size()) < std::max(num, kPlanePoints)) {
      reject(0);
      continue;
    }

    Eigen::Vector4f plane;
    Eigen::Vector3f normal;
    float value = 0.0f;  // weighted signed distance (weighted and indoor models)
    if (model == Model::kStandard || model == Model::kInput) {
      if (!estimate_plane(plane, nbrs, thr)) {
        reject(3);
        continue;
      }
      const float pd = plane[0] * p.x() + plane[1] * p.y() + plane[2] * p.z() + plane[3];
      // The allowed distance grows with the square root of the range: with match_s 81 and rho 9,
      // |pd| must be below 1/3. The negated comparison also rejects NaN.
      if (!(rho > e.match_s * static_cast<double>(pd) * static_cast<double>(pd))) {
        reject(2);
        continue;
      }
      normal = plane.head<3>();
      // Here the plane offset is stored, not the distance; the residual pass adds n·p itself.
      value = plane[3];
    } else if (model == Model::kWeighted) {
      const float count = static_cast<float>(nbrs.size());
      // mu becomes the mean distance from the point to its neighbours and lowers the score: q =
      // 0.99 and mu = 0.3 give about 0.995 * 0.7 = 0.70.
      float mu = 0.0f;
      Eigen::Vector3f centroid = Eigen::Vector3f::Zero();
      for (const IvoxPoint& q : nbrs) {
        const Eigen::Vector3f qv(q.x, q.y, q.z);
        mu += (qv - p).norm();
        centroid += qv;
      }
      mu /= count;
      centroid /= count;
      Eigen::Matrix3f cov = Eigen::Matrix3f::Zero();
      for (const IvoxPoint& q : nbrs) {
        const Eigen::Vector3f c = Eigen::Vector3f(q.x, q.y, q.z) - centroid;
        cov += c * c.transpose();
      }
      cov /= count;
      const Eigen::JacobiSVD<Eigen::Matrix3f> svd(cov, Eigen::ComputeFullU | Eigen::ComputeFullV);
      const Eigen::Vector3f sv = svd.singularValues();
      const float rho_f = static_cast<float>(rho);
      float q;
      // Singular values come in descending order and are the variances along the principal axes. A
      // patch counts as planar when its middle variance is over three times the smallest: 0.30
      // against 0.01 passes, 0.02 against 0.01 does not.
      if (sv[1] > 3.0f * sv[2]) {
        estimate_plane(plane, nbrs, thr);  // a planar patch is used whatever the fit check says
        const float pd = plane[0] * p.x() + plane[1] * p.y() + plane[2] * p.z() + plane[3];
        q = 1.0f - pd * pd;
        // Normal and distance take the same factor, so the whole measurement row is weighted. With
        // pd 0.1 and rho 10, q is 0.99 and w is about 0.90; a longer range brings w nearer to 1.
        const float w = 1.0f - q * q / rho_f;
        normal = plane.head<3>() * w;
        value = pd * w;
      } else if (rho > 10.0) {
        // Without a planar patch, a distant point is pulled toward the neighbours' centroid
        // instead: the unit direction from the centroid takes the place of the normal. If point
        // and centroid coincide, direction and value are both zero and the row has no effect.
        const Eigen::Vector3f ev = p - centroid;
        const float delta = ev.norm();
        Eigen::Vector3d dir = ev.cast<double>();
        const double len = dir.norm();
        if (len != 0.0) dir /= len;
        q = 1.0f - delta * delta;
        const float w = (1.0f - q * q / rho_f) * 0.95f;
        normal = (dir * static_cast<double>(w)).cast<float>();
        value = delta * w;
      } else {
        reject(2);
        continue;
      }
      // A negative q (more than 1 m off) has no real score: rejected.
      const float score = std::sqrt(q) * (1.0f - mu);
      if (!(static_cast<double>(score) > e.match_s_th)) {
        reject(3);
        continue;
      }
    } else {  // indoor
      if (!estimate_plane(plane, nbrs, thr)) {
        reject(2);
        continue;
      }
      const float pd = plane[0] * p.x() + plane[1] * p.y() + plane[2] * p.z() + plane[3];
      const float rho_f = static_cast<float>(rho);
      // Distance costs more weight at short range: pd 0.1 gives w = 0.91 at rho 1 but 0.991 at rho
      // 10.
      const float w = 1.0f - 0.9f * std::fabs(pd) / rho_f;
      // Halving the factor at ranges up to 1.5 loosens the gate there, where the small rho would
      // otherwise make it very tight.
      const double t = rho > 1.5 ? e.match_s : e.match_s * 0.5;
      const double pw = static_cast<double>(pd * w);
      if (!(rho > t * pw * pw)) {
        reject(3);
        continue;
      }
      normal = plane.head<3>() * w;
      value = pd * w;
    }

    e.point_matched[i] = true;
    ScanPoint& pl = e.plane_list->points[j];
    pl.x = normal.x();
    pl.y = normal.y();
    pl.z = normal.z();
    pl.intensity = value;
    accepted.push_back({i, j});
  }

  // Jacobian and residual are left untouched here, so the caller must test valid before using
  // them.
  if (accepted.empty()) {
    meas.valid = false;
    return;
  }
  const auto m = static_cast<Eigen::Index>(accepted.size());
  meas.noise = e.lidar_meas_cov;
  // The columns follow the error state: position 0, rotation 3, extrinsic rotation 6, extrinsic
  // translation 9. Clearing matters because the last six are not written when the extrinsics are
  // fixed.
  meas.jacobian.setZero(m, 12);
  meas.residual.resize(m);
  const Eigen::Matrix3d r = normalized_rotation(s.rot);
  const Eigen::Matrix3d r_li = normalized_rotation(s.ext_rot);
  for (Eigen::Index k = 0; k < m; ++k) {
    const Accepted& a = accepted[static_cast<std::size_t>(k)];
    const ScanPoint& pl = e.plane_list->points[a.j];
    const Eigen::Vector3d n(pl.x, pl.y, pl.z);
    // c is the normal seen from the IMU frame. For a right-hand rotation error, nᵀR[δ]x p equals
    // ([p]x c)ᵀ δ, which gives the rotation columns below.
    const Eigen::Vector3d c = r.transpose() * n;
    meas.jacobian.block<1, 3>(k, 0) = n.transpose();
    if (e.extrinsic_est_en) {
      const Eigen::Vector3d& pb = e.body_points[a.i];
      const Eigen::Vector3d pi = r_li * pb + s.ext_pos;
      meas.jacobian.block<1, 3>(k, 3) = (skew_symmetric3(pi) * c).transpose();
      meas.jacobian.block<1, 3>(k, 6) = (skew_symmetric3(pb) * r_li.transpose() * c).transpose();
      meas.jacobian.block<1, 3>(k, 9) = c.transpose();
    } else {
      meas.jacobian.block<1, 3>(k, 3) = (e.body_point_skews[a.i] * c).transpose();
    }
    const ScanPoint& w = e.scan_world->points[a.i];
    const Eigen::Vector3d pw(w.x, w.y, w.z);
    // For the standard and input models d is the plane offset: n = (0, 0, 1), d = -2 and a point
    // at z = 2.1 give residual -0.1. For the others it is already the weighted distance, so only
    // the sign is turned.
    const double d = pl.intensity;
    if (model == Model::kStandard)
      meas.residual[k] = -(n.dot(pw) + d);
    else if (model == Model::kInput)
      meas.residual[k] = -n.dot(pw) - d;
    else
      meas.residual[k] = -d;
  }
  // Added to, not reset, so the count runs on over successive calls.
  e.effect_count += static_cast<int32_t>(m);
}

}  // namespace

bool estimate_plane(Eigen::Vector4f& plane, const IvoxPointVector& points, float threshold) {
  if (points.size() < static_cast<std::size_t>(kPlanePoints)) return false;
  Eigen::Matrix<float, kPlanePoints, 3> a;
  const Eigen::Matrix<float, kPlanePoints, 1> b = Eigen::Matrix<float, kPlanePoints, 1>::Constant(-1.0f);
  for (int i = 0; i < kPlanePoints; ++i) a.row(i) << points[i].x, points[i].y, points[i].z;
  // Solving n·p = -1 and dividing by |n| gives a unit normal with offset 1/|n|. For the plane z =
  // 2, n is (0, 0, -0.5) and the result is (0, 0, -1, 2).
  const Eigen::Vector3f n = a.colPivHouseholderQr().solve(b);
  const float len = n.norm();
  plane.head<3>() = n / len;
  plane[3] = 1.0f / len;
  for (int i = 0; i < kPlanePoints; ++i) {
    const float dist = plane[0] * points[i].x + plane[1] * points[i].y + plane[2] * points[i].z + plane[3];
    // plane is already filled in at this point, and the weighted model relies on that when it
    // ignores the return value.
    if (std::fabs(dist) > threshold) return false;
  }
  return true;
}

// Uses the current state of whichever filter is active, so the result changes after each update.
void Estimator::body_point_to_world(const ScanPoint& body, ScanPoint& world) const {
  if (use_imu_as_input)
    point_to_world(*this, kf_input.x_, body, world);
  else
    point_to_world(*this, kf_output.x_, body, world);
}

void Estimator::lidar_standard_residuals(const OutputState& s, FilterMeasurement& meas) {
  lidar_residuals(*this, s, meas, Model::kStandard);
}

void Estimator::lidar_weighted_residuals(const OutputState& s, FilterMeasurement& meas) {
  lidar_residuals(*this, s, meas, Model::kWeighted);
}

void Estimator::lidar_indoor_residuals(const OutputState& s, FilterMeasurement& meas) {
  lidar_residuals(*this, s, meas, Model::kIndoor);
}

void Estimator::input_lidar_residuals(const InputState& s, FilterMeasurement& meas) {
  lidar_residuals(*this, s, meas, Model::kInput);
}

void lidar_measurement_standard(const OutputState& s, FilterMeasurement& meas) {
  estimator_instance().lidar_standard_residuals(s, meas);
}

void lidar_measurement_weighted(const OutputState& s, FilterMeasurement& meas) {
  estimator_instance().lidar_weighted_residuals(s, meas);
}

void lidar_measurement_indoor(const OutputState& s, FilterMeasurement& meas) {
  estimator_instance().lidar_indoor_residuals(s, meas);
}

void lidar_measurement_rotating(const OutputState& s, FilterMeasurement& meas) {
  Estimator& e = estimator_instance();
  if (e.M2_indoor_type || e.RMS_mode)
    e.lidar_indoor_residuals(s, meas);
  else
    e.lidar_weighted_residuals(s, meas);
}

void input_lidar_model(const InputState& s, FilterMeasurement& meas) {
  estimator_instance().input_lidar_residuals(s, meas);
}
