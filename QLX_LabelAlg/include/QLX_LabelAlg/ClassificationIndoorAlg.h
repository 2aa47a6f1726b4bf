#pragma once

#include "QLX_LabelAlg/ClassificationAlg.h"

#include <any>

// Indoor scans: the cloud is thinned to one point per 5 cm voxel, split into
// smooth patches by region growing on its normals, and each patch labelled by
// the direction of its mean normal in the cloud's "Classification" field:
// 14 facing down (ceilings), 13 facing up (floors), 12 vertical (walls), 0
// for the rest. classify() answers a bool: true when the labels were written.
class QLX_LABELALG_EXPORT ClassificationIndoorAlg : public ClassificationAlg {
 public:
  struct ClassificationAlgParams {
    std::any resultClouds;   // std::vector<vkPointCloud*>*: the classified cloud is appended
    std::any enabledLabels;  // std::vector<int>: labels that may be written; others write 0
    std::any entity;         // vkHObject*: the scene object, a point cloud
  };

  std::any classify(const std::any& payload) const override;
};
