#include "wembo_refine/Control_Point.h"

// The control-point inputs are not read yet: nothing is stored, and the run
// goes on without control points.
bool Control_Point::loadControlPoints(std::string /*control_file*/, bool /*enable*/, bool /*automatic_sorting*/) {
  return true;
}
