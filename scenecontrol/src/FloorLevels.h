#pragma once

#include <vector>

namespace KT {
namespace SceneControl {

// The floor levels of a cloud from the histogram of its point heights in
// whole centimetres, and the points of the band above each level.
struct FloorLevel {
  int centimetres = 0;  // lowest height + histogram bin
  float metres = 0.0f;  // centimetres / 100.0 in double, rounded to float
  int count = 0;        // points in the level's bin
};

struct FloorSlices {
  std::vector<FloorLevel> levels;             // ascending
  std::vector<std::vector<unsigned>> slices;  // per level: ascending point indices
};

// A height in centimetres: roundf(z * 100) in float. False for a height that
// has none (non-finite, or beyond the int range); such a point is in no bin
// and no slice.
bool floorHeightCentimetres(float z, int* centimetres);

// Heights of the points (z in point order), histogram over one sort and one
// counting pass, peak selection against the most recently accepted count
// with the 2 m rule, then one pass over the points per level for its band
// [L + 10, L + 130] cm, L = trunc(level in metres * 100) in float. Prints
// each accepted bin and each level (in acceptance order) on standard output.
FloorSlices findFloorSlices(const std::vector<float>& z, float ratio);

}  // namespace SceneControl
}  // namespace KT
