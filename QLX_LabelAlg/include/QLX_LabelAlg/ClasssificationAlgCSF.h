#pragma once

#include "QLX_LabelAlg/ClassificationAlg.h"

#include <QMap>
#include <QVariant>

#include <any>
#include <optional>

// The cloth-simulation ground filter, run by the host's project model
// (signalStartCSFAlg). classify() answers an int status: 0 when the filter
// ran and the two index lists are filled, -1 for a null or empty cloud, a
// null index list or no host run, other values as the host gives them.
class QLX_LABELALG_EXPORT ClasssificationAlgCSF : public ClassificationAlg {
 public:
  // The filter's settings; only present fields reach the host, each under
  // its own name.
  struct ClassifyParams {
    std::optional<int> k_nearest_points;
    // Kept for the host's layout; never sent.
    std::optional<bool> slope_smoothing;
    std::optional<double> time_step;
    std::optional<double> class_threshold;
    std::optional<double> cloth_resolution;
    std::optional<int> rigidness;
    std::optional<int> iterations;
  };

  struct ClassificationAlgParams {
    ClassifyParams params;
    std::any groundIndexes;     // std::vector<int>*: receives the ground point indices
    std::any offGroundIndexes;  // std::vector<int>*: receives the other point indices
    std::any cloud;             // vkPointCloud*
  };

  std::any classify(const std::any& payload) const override;

 private:
  QMap<QVariant, QVariant> structToQMap(const ClassifyParams& params) const;
};
