#pragma once
// One time-stamped mark of a recording. Motor-angle samples use it with an
// empty name, the time in seconds and the angle in degrees.
#include <string>

struct MarkInfo {
  std::string name;
  double time = 0.0;   // seconds
  double value = 0.0;  // motor angle in degrees for motor samples
};
