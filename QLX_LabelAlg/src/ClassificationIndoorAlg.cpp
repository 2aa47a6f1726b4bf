/*
 * Runs the indoor segmentation on one cloud and writes its labels into the cloud's
 * "Classification" field. classify unpacks the parameters, reads the points and lets segmentIndoor
 * fill records of a label and point indices. The field is touched only after that succeeds, so a
 * failed segmentation leaves old labels in place.
 */
#include "QLX_LabelAlg/ClassificationIndoorAlg.h"

#include "IndoorSegmentation.h"
#include "vk2smReader.h"
#include "vkHObjectCaster.h"
#include "vkLog.h"
#include "vkPointCloud.h"

#include <algorithm>
#include <iostream>
#include <vector>

std::any ClassificationIndoorAlg::classify(const std::any& payload) const {
  // A held type that differs from the one asked for throws std::bad_any_cast rather than returning
  // false.
  const ClassificationAlgParams record = std::any_cast<const ClassificationAlgParams&>(payload);
  std::vector<vkPointCloud*>* resultClouds = std::any_cast<std::vector<vkPointCloud*>*>(record.resultClouds);
  const std::vector<int> enabledLabels = std::any_cast<std::vector<int>>(record.enabledLabels);
  vkHObject* entity = std::any_cast<vkHObject*>(record.entity);

  std::cout << "Start performing feature extraction!" << std::flush;
  // Only a cloud can be classified, and the result list takes it.
  vkPointCloud* cloud = vkHObjectCaster::ToPointCloud(entity, nullptr);
  if (!cloud || !resultClouds)
    return false;
  const pcl::PointCloud<pcl::PointXYZI>::Ptr input = vk2smReader(cloud).getRawXYZIndex(true);
  if (!input)
    return false;
  std::cout << "perform algorithmic feature extraction!" << std::flush;

  labelalg::IndoorRecords records;
  if (!labelalg::segmentIndoor(*input, &records))
    return false;

  std::cout << "feature algorithm extraction completed!" << std::flush;
  cloud->setVisible(true);
  int fieldIndex = cloud->getScalarFieldIndexByName("Classification");
  const bool existed = fieldIndex >= 0;
  if (!existed) {
    fieldIndex = cloud->addScalarField("Classification");
    if (fieldIndex < 0) {
      vkLog::Error("Not enough memory");
      return false;
    }
  }
  vkScalarField* field = cloud->getScalarField(fieldIndex);
  // Points in no record would otherwise keep the label of an earlier run.
  if (existed)
    field->fill(0.0f);

  // Walked backwards so the earliest record wins where records share a point. A point in record 0
  // with label 2 and in record 3 with label 5 ends as 2, or as 0 when 2 is not enabled.
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    const bool enabled = std::find(enabledLabels.begin(), enabledLabels.end(), record->label) != enabledLabels.end();
    const float value = enabled ? static_cast<float>(record->label) : 0.0f;
    for (int index : record->indices)
      field->setValue(static_cast<std::size_t>(index), value);
  }
  field->computeMinAndMax();
  resultClouds->push_back(cloud);
  std::cout << "algorithm execution ends!" << std::flush;
  return true;
}
