#pragma once

#include "VKCoreLib/PointCloudTpl.h"
#include "vkGenericPointCloud.h"
#include "vkScalarField.h"

// The scene's point cloud: points, named scalar fields with their own shifts,
// a current and a displayed field, and the cloud's global shift and scale.
class VKHOST_EXPORT vkPointCloud : public VKCoreLib::PointCloudTpl<vkGenericPointCloud, vkScalarField> {
 public:
  explicit vkPointCloud(const QString& name = QString());

  int getCurrentDisplayedScalarFieldIndex() const { return m_displayed; }
  vkScalarField* getCurrentDisplayedScalarField() const { return getScalarField(m_displayed); }
  // An index out of range sets -1.
  void setCurrentDisplayedScalarField(int index) { m_displayed = getScalarField(index) ? index : -1; }

  // Also moves the displayed index as the current ones move.
  void deleteScalarField(int index) override;
  void deleteAllScalarFields() override;

 private:
  int m_displayed = -1;
};
