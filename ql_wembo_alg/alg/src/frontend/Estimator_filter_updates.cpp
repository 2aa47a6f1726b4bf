// Per-point-group steps of the two odometry filters.
#include <cstdio>

#include "frontend/Estimator.h"

namespace {

// Marks the current group consumed after a skipped update.
void skip_group(Estimator& e) {
  // Advancing by the group size keeps the next group aligned: from the initial -1, a skipped group
  // of 5 gives 4, and the next group starts at point 5.
  if (e.group_index >= 0 && e.group_index < static_cast<int>(e.time_groups.size()))
    e.point_index += e.time_groups[static_cast<std::size_t>(e.group_index)];
}

}  // namespace

bool Estimator::update_output_filter(int point_count, double time, double& last_covariance_time,
                                     bool& covariance_pending) {
  if (point_count < 1) {
    std::printf("No point, skip this scan!\n");
    skip_group(*this);
    return false;
  }
  if (!esekf_output_update(kf_output)) {
    skip_group(*this);
    return false;
  }
  if (prop_at_freq_of_imu && !imu_en) {
    // Without an IMU the covariance waits until enough time has gathered. With imu_time_inte at
    // 0.005 s and groups 0.002 s apart, the third group triggers one step of 0.006 s.
    const double dt = time - last_covariance_time;
    if (dt >= imu_time_inte) {
      esekf_output_predict(kf_output, dt, Q_output, imu_input, false, true);
      covariance_pending = false;
      last_covariance_time = time;
    }
  }
  return true;
}

bool Estimator::update_input_filter(int point_count, double time, double& last_covariance_time,
                                    double& last_state_time) {
  const double dt = time - last_state_time;
  last_state_time = time;
  // The covariance is stepped before the state moves, so both steps start from the state at the
  // previous time. The prediction stands even if the group is skipped afterwards.
  if (!prop_at_freq_of_imu) {
    const double dtc = time - last_covariance_time;
    if (dtc > 0.0) {
      esekf_predict(kf_input, dtc, Q_input, imu_input, false, true);
      last_covariance_time = time;
    }
  }
  esekf_predict(kf_input, dt, Q_input, imu_input, true, false);
  if (point_count < 1) {
    std::printf("No point, skip this scan!\n");
    skip_group(*this);
    return false;
  }
  if (!esekf_update(kf_input)) {
    skip_group(*this);
    return false;
  }
  return true;
}
