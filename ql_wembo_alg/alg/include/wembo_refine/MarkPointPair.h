// One mark of the control-point correction: the surveyed (truth) position of
// the control point it was matched to and the position measured on the map,
// both relative to the control-point origin.
#pragma once

struct MarkPointPair {
  float truth_x = 0.0f;
  float truth_y = 0.0f;
  float truth_z = 0.0f;
  float measured_x = 0.0f;
  float measured_y = 0.0f;
  float measured_z = 0.0f;
};
