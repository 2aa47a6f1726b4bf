#pragma once

#include "Vector3Tpl.h"

#include <vector>

// Light directions of the ambient-occlusion computation: the centres of the N
// regions of an equal-area partition of the unit sphere, made of a polar cap
// at each pole and collars of regions between them.

// The layout of a partition into N regions: the number of regions of every
// collar from the north (the south cap, always 1, is not a collar) and the
// azimuth offset of each collar (in turns).
struct SphereCollars {
  std::vector<unsigned> counts;  // m[1 .. M]
  std::vector<double> offsets;   // o[1 .. M]
  unsigned southCap = 0;         // m[M + 1]
};

// The collars of an N-region partition (N >= 2); false for N < 2 or when
// memory runs out.
bool sphereCollars(unsigned N, SphereCollars& collars);

// The N region centres, north pole first and south pole last, as floats.
// False for N = 0 or when memory runs out. The vector is replaced.
bool partitionSphere(unsigned N, std::vector<CCVector3>& out);

// With wholeSphere, partitionSphere(N). Otherwise the directions of a
// 2N-region partition whose z is below 0 (strictly), in their order: about
// N directions of the lower hemisphere. False when the partition fails.
bool generateRays(unsigned N, std::vector<CCVector3>& out, bool wholeSphere = false);
