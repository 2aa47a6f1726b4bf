/*
 * Classifies a point cloud through a signal of the project model and, when the answering slot asks
 * for it, refines the result in a second pass. classify unpacks the record, turns its parameters
 * into a variant map, emits the signal and reads the outcome back from two flags. The returned any
 * holds an int: 1 on success, -1 for an unusable cloud or a failed step.
 */
#include "QLX_LabelAlg/ClasssificationAlgCanupo.h"

#include "CanopyRefinement.h"
#include "ProjectModel.h"
#include "platform_win/DebugOutput.h"
#include "vkPointCloud.h"

#include <QDebug>
#include <QString>

// The key spellings are a contract with whatever reads the map: a lookup under another name yields
// an invalid QVariant, not an error.
QMap<QVariant, QVariant> ClasssificationAlgCanupo::structToQMap(const ClassifyParams& params) const {
  QMap<QVariant, QVariant> map;
  map.insert(QString("samplingDist"), params.samplingDist);
  map.insert(QString("maxThreadCount"), params.maxThreadCount);
  map.insert(QString("confidenceThreshold"), params.confidenceThreshold);
  map.insert(QString("useActiveSFForConfidence"), params.useActiveSFForConfidence);
  map.insert(QString("generateAdditionalSF"), params.generateAdditionalSF);
  map.insert(QString("generateRoughnessSF"), params.generateRoughnessSF);
  map.insert(QString("activeshowSF"), params.activeshowSF);
  map.insert(QString("untreatedLabel"), params.untreatedLabel);
  map.insert(QString("activeCanupoRefine"), params.activeCanupoRefine);
  return map;
}

bool ClasssificationAlgCanupo::canopyRefinement(vkPointCloud* cloud) const { return labelalg::refineCanopy(cloud); }

std::any ClasssificationAlgCanupo::classify(const std::any& payload) const {
  // Each any_cast needs the exact stored type and throws std::bad_any_cast otherwise; nothing here
  // catches it.
  const ClassificationAlgParams record = std::any_cast<const ClassificationAlgParams&>(payload);
  const QMap<QVariant, QVariant> settings = structToQMap(std::any_cast<const ClassifyParams&>(record.params));
  const QString text = std::any_cast<QString>(record.runArgument);
  const bool flag = std::any_cast<bool>(record.runFlag);
  vkPointCloud* cloud = std::any_cast<vkPointCloud*>(record.cloud);
  if (!cloud || cloud->size() == 0) {
    qDebug() << "the data is invalid!";
    return -1;
  }
  // Both stay false when no host slot is connected: no run, no success.
  bool refinementWanted = false;
  bool succeeded = false;
  // The flags are read straight after the emit, so the slot has to run inside this call.
  emit KT::Model::ProjectModel::instance()->signalStartCanupoAlg(text, settings, cloud, flag, refinementWanted,
                                                                 succeeded);
  namespace win = ql::platform::win;
  if (!succeeded) {
    win::OutputDebugStringA("\nCan't classify cloud (not enough memory)!\n");
    return -1;
  }
  win::OutputDebugStringA("\n*****************TrunkCrownSegFinsh*****************\n");
  if (refinementWanted) {
    // A failed refinement turns the whole call into -1 even though the signalled step succeeded.
    if (!canopyRefinement(cloud)) {
      win::OutputDebugStringA("\nCan't refine classify cloud (not enough memory)!\n");
      return -1;
    }
    win::OutputDebugStringA("\nRefine classify cloud successful!\n");
  }
  return 1;
}
