#include "survey_synth/MotorAngle.h"

#include <cmath>

namespace ql::survey {

double MotorAngle::angleDeg(double t_s) const {
  double a = std::fmod(start_deg_ + rate_deg_s_ * t_s, 360.0);
  if (a < 0.0) a += 360.0;
  if (a >= 360.0) a -= 360.0;  // fmod of a tiny negative value rounds up to 360
  return a;
}

double MotorAngle::angleRadUnwrapped(double t_s) const {
  return (start_deg_ + rate_deg_s_ * t_s) * M_PI / 180.0;
}

}  // namespace ql::survey
