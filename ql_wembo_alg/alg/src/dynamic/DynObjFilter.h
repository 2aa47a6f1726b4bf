// The dynamic-object filter of one SLAM run.
#pragma once

#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT DynObjFilter {
 public:
  DynObjFilter() = default;
  virtual ~DynObjFilter() = default;
  DynObjFilter(const DynObjFilter&) = delete;
  DynObjFilter& operator=(const DynObjFilter&) = delete;
};
