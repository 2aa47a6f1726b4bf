// The loop-detection record of one SLAM run: descriptors and their settings.
#pragma once

#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT LoopDescriptorDb {
 public:
  LoopDescriptorDb() = default;
  virtual ~LoopDescriptorDb() = default;
  LoopDescriptorDb(const LoopDescriptorDb&) = delete;
  LoopDescriptorDb& operator=(const LoopDescriptorDb&) = delete;
};
