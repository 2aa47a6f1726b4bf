#pragma once
// Angle of the rotating mount of the models with a motor.
#include "ql_survey_synth_export.h"

namespace ql::survey {

class QL_SURVEY_SYNTH_EXPORT MotorAngle {
 public:
  // Constant rate (degrees per second, may be negative) from start_deg at
  // trajectory time 0.
  explicit MotorAngle(double rate_deg_s = 90.0, double start_deg = 0.0)
      : rate_deg_s_(rate_deg_s), start_deg_(start_deg) {}

  // Angle in [0, 360) degrees at t_s.
  double angleDeg(double t_s) const;
  // Unwrapped angle in radians (continuous through full turns).
  double angleRadUnwrapped(double t_s) const;
  double rateDegPerSec() const { return rate_deg_s_; }

 private:
  double rate_deg_s_;
  double start_deg_;
};

}  // namespace ql::survey
