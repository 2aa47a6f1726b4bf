/*
 * Hands a cloud to the host program for ground filtering and returns the status it reports.
 * classify has structToQMap turn the parameters into a map, checks the cloud and both index lists,
 * then emits a signal of the shared ProjectModel; the filtering itself is left to the connected
 * slot.
 */
#include "QLX_LabelAlg/ClasssificationAlgCSF.h"

#include "ProjectModel.h"
#include "vkPointCloud.h"

#include <QDebug>
#include <QString>

#include <vector>

// A parameter without a value gets no key, so the receiver can tell unset from zero.
QMap<QVariant, QVariant> ClasssificationAlgCSF::structToQMap(const ClassifyParams& params) const {
  QMap<QVariant, QVariant> map;
  if (params.k_nearest_points)
    map.insert(QString("k_nearest_points"), *params.k_nearest_points);
  if (params.time_step)
    map.insert(QString("time_step"), *params.time_step);
  if (params.class_threshold)
    map.insert(QString("class_threshold"), *params.class_threshold);
  if (params.cloth_resolution)
    map.insert(QString("cloth_resolution"), *params.cloth_resolution);
  if (params.rigidness)
    map.insert(QString("rigidness"), *params.rigidness);
  if (params.iterations)
    map.insert(QString("iterations"), *params.iterations);
  return map;
}

std::any ClasssificationAlgCSF::classify(const std::any& payload) const {
  const ClassificationAlgParams record = std::any_cast<const ClassificationAlgParams&>(payload);
  const QMap<QVariant, QVariant> settings = structToQMap(record.params);
  vkPointCloud* cloud = std::any_cast<vkPointCloud*>(record.cloud);
  if (!cloud || cloud->size() == 0)
    return -1;
  std::vector<int>* ground = std::any_cast<std::vector<int>*>(record.groundIndexes);
  std::vector<int>* offGround = std::any_cast<std::vector<int>*>(record.offGroundIndexes);
  // The host writes through both lists: without one there is nothing to
  // write the result into.
  if (!ground || !offGround)
    return -1;
  // Stays -1 when no host slot is connected to run the filter.
  int status = -1;
  // The status and list sizes are read right after the emit, so the slot must have finished by
  // then, as with a direct connection; a queued slot would run too late to change the returned -1.
  emit KT::Model::ProjectModel::instance()->signalStartCSFAlg(cloud, status, settings, *ground, *offGround);
  qDebug() << " exe cloudpos.do_filtering result " << status << " ground indexsize "
           << static_cast<qulonglong>(ground->size()) << "offGroundIndexes "
           << static_cast<qulonglong>(offGround->size());
  return status;
}
