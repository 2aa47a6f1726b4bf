// The control-point and mark correction of one SLAM run.
#pragma once

#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT Control_Point {
 public:
  Control_Point() = default;
  virtual ~Control_Point() = default;
  Control_Point(const Control_Point&) = delete;
  Control_Point& operator=(const Control_Point&) = delete;
};
