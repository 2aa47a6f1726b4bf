// The dynamic-object filter of one SLAM run.
#pragma once

#include <atomic>
#include <string>

#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT DynObjFilter {
 public:
  DynObjFilter() = default;
  virtual ~DynObjFilter() = default;
  DynObjFilter(const DynObjFilter&) = delete;
  DynObjFilter& operator=(const DynObjFilter&) = delete;

  // Reads the dyn_obj section of the parameter profile (UTF-8 path).
  void load_params(std::string profile_path);

  std::atomic<bool> idle{true};  // no frame in work; cleared by the dynamic-object thread while it processes one
};
