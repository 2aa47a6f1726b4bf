#pragma once

#include "scenecontrol_export.h"

#include <cstdint>
#include <vector>

namespace KT {
namespace SceneControl {

// GPS time keys: a time in hundredths of a second as an int. Poses,
// trajectory points and cloud points are matched by key, so every side forms
// its key by the same function of the value as the cloud stores it:
//   key = trunc((double(stored float) + shift) * 100)
// with the shift of the field the value comes from. A pose time in double
// first becomes the float the map's time field would store for it.

// The key of a value stored as a float in a field with the given global
// shift. A time of 2^31 hundredths or more, below -2^31 hundredths, or not
// finite has no key: the answer is 0 (no frame) and one debug line says so.
SCENECONTROL_EXPORT int gpsTimeKey(float storedValue, double fieldShift);

// The key of a time in seconds given in double (a pose row), as the map's
// time field with the shift `mapFieldShift` would store it:
// gpsTimeKey(float(time_s - mapFieldShift), mapFieldShift).
SCENECONTROL_EXPORT int gpsTimeKeyOfTime(double time_s, double mapFieldShift);

// Assigns time keys to frames. Built from a list of frame keys in the
// caller's order (expected ascending) with first = the list's first entry
// and last = its last entry. A key k in [first, last] belongs to the largest
// list key in [first, k]; a key outside [first, last] belongs to frame key 0,
// which matches no frame unless a frame key is itself 0. A list whose first
// entry is greater than its last assigns every key to 0.
//
// Only the list keys are held (a sorted search answers a key), so a stray
// pose row far from the others costs one entry, not one per hundredth.
class SCENECONTROL_EXPORT FrameAssignmentTable {
 public:
  FrameAssignmentTable() = default;
  explicit FrameAssignmentTable(const std::vector<int>& frameKeys);

  int frameOf(int key) const;
  // The distinct list keys within [first, last] that answer lookups.
  std::size_t heldKeys() const { return m_keys.size(); }
  bool empty() const { return m_keys.empty(); }

 private:
  std::vector<int> m_keys;  // ascending, distinct, within [first, last]
  int m_first = 0;
  int m_last = -1;
};

}  // namespace SceneControl
}  // namespace KT
