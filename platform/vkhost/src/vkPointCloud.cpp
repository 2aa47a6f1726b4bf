#include "vkPointCloud.h"

vkPointCloud::vkPointCloud(const QString& name) : PointCloudTpl(name) {}

void vkPointCloud::deleteScalarField(int index) {
  if (!getScalarField(index))
    return;
  m_displayed = shiftedIndex(m_displayed, index);
  PointCloudTpl::deleteScalarField(index);
}

void vkPointCloud::deleteAllScalarFields() {
  m_displayed = -1;
  PointCloudTpl::deleteAllScalarFields();
}
