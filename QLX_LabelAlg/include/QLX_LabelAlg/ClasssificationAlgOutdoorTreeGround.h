#pragma once

#include "QLX_LabelAlg/ClassificationAlg.h"

#include <any>

// Outdoor scans with their heights above the terrain: the host's cloth
// simulation (rigidness 2) splits the cloud into ground and off-ground
// points, the forestry library's height normalisation gives each point its
// offset to the terrain, and the answer is a new cloud: the ground points
// then the off-ground points, moved to their heights (off-ground points never
// below 0), with a "Normalization" field of the offsets and a
// "Classification" field of 1 (ground) and 0 (the rest).
// classify() answers the new cloud (vkPointCloud*, the caller's), int -1 for
// a null cloud, nullptr on any other failure. The input is never changed.
class QLX_LABELALG_EXPORT ClasssificationAlgOutdoorTreeGround : public ClassificationAlg {
 public:
  struct ClassificationAlgParams {
    std::any clothResolution;  // double
    std::any classThreshold;   // double
    std::any normalizeParam1;  // double: the normalisation's search radius, metres
    std::any normalizeParam2;  // double: the normalisation's terrain cell, metres
    std::any cloud;            // vkPointCloud*
    std::any status;           // int; required, not used
  };

  std::any classify(const std::any& payload) const override;
};
