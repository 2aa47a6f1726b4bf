#pragma once

#include "QLX_LabelAlg/ClassificationAlg.h"

#include <any>

// Outdoor scans, labelled in place in the cloud's "Classification" field:
// the ground step (the host's cloth simulation) labels ground 1 and the rest
// 0; the tree step then finds trees among the off-ground points by their
// density and labels them 3. Settings switch the steps on:
//   "GROUND"     exactly "1": run the ground step, with
//   "RESOLUTION" cloth resolution (toDouble; absent reads as 0),
//   "THRESHOLD"  class threshold (toDouble),
//   "GROUNDTYPE" rigidness (toInt);
//   "TREES"      exactly "1": run the tree step on the off-ground points of
//                the ground step (without it there are none).
// classify() answers the cloud (vkPointCloud*) when the run ended, nullptr
// when the object is no cloud or the ground step failed, false when the
// "Classification" field can neither be found nor added. The cloud stays the
// caller's in every case.
class QLX_LABELALG_EXPORT ClasssificationAlgOutdoorGround : public ClassificationAlg {
 public:
  struct ClassificationAlgParams {
    std::any hobject;   // vkHObject*: the scene object, a point cloud
    std::any settings;  // QMap<QString, QString>
  };

  std::any classify(const std::any& payload) const override;
};
