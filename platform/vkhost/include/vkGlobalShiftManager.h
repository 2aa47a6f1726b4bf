#pragma once

#include <vector>

#include "Vector3Tpl.h"
#include "vkhost_export.h"

// The host's registry of recently used global shifts, most recent first, at
// most ten. Safe to use from several threads (the registration runs on a
// worker thread).
class VKHOST_EXPORT vkGlobalShiftManager {
 public:
  struct ShiftInfo {
    CCVector3d shift;
    double scale = 1.0;
  };

  // Most recent first.
  static std::vector<ShiftInfo> GetLast();
  // With keep: moves an equal entry (same shift and scale) to the front or
  // adds the entry there, keeping ten. Without keep: nothing.
  static void StoreShift(const CCVector3d& shift, double scale, bool keep);
  // Empties the registry (tests).
  static void Reset();

  static constexpr std::size_t kMaxEntries = 10;
};
