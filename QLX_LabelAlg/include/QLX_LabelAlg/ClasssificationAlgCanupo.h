#pragma once

#include "QLX_LabelAlg/ClassificationAlg.h"

#include <QMap>
#include <QVariant>

#include <any>

class vkPointCloud;

// The CANUPO trunk and crown classification, run by the host's project model
// (signalStartCanupoAlg), which writes the cloud's "Classification" field.
// When the host asks for it, the labels are then refined here into trunk and
// crown points (3) and the rest (2). classify() answers an int status: 1 on
// success, -1 on failure.
class QLX_LABELALG_EXPORT ClasssificationAlgCanupo : public ClassificationAlg {
 public:
  struct ClassifyParams {
    double samplingDist = 0.0;
    int maxThreadCount = 0;
    double confidenceThreshold = 0.0;
    bool useActiveSFForConfidence = false;
    bool generateAdditionalSF = false;
    bool generateRoughnessSF = false;
    bool activeshowSF = false;
    int untreatedLabel = 0;
    bool activeCanupoRefine = false;
  };

  struct ClassificationAlgParams {
    std::any params;       // ClassifyParams
    std::any runArgument;  // QString, handed to the host unchanged
    std::any runFlag;      // bool, handed to the host unchanged
    std::any cloud;        // vkPointCloud*
  };

  std::any classify(const std::any& payload) const override;

 private:
  QMap<QVariant, QVariant> structToQMap(const ClassifyParams& params) const;
  // Rebuilds the labels from one cluster of the label-3 points, the points
  // around it and a height band of the rest; false when the cloud has no
  // "Classification" field or cannot be read.
  bool canopyRefinement(vkPointCloud* cloud) const;
};
