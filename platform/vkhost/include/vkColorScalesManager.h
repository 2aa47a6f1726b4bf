#pragma once

#include "vkColorScale.h"
#include "vkhost_export.h"

// The host's registry of colour scales.
class VKHOST_EXPORT vkColorScalesManager {
 public:
  // The default scale of that number: one shared instance per number, made
  // on first use (also under concurrent first calls) and kept for the life of
  // the process.
  static vkColorScale::Shared GetDefaultScale(int number);
};
