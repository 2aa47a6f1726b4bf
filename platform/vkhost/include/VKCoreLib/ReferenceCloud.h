#pragma once

#include "VKCoreLib/GenericCloud.h"
#include "vkhost_export.h"

#include <vector>

namespace VKCoreLib {

// A subset of another cloud by point indices, in the order they were added.
// It is a cloud of its own: points are read through the associated cloud,
// and scalar values are read from and written to the associated cloud's
// current field at the associated indices. The associated cloud must outlive
// the subset.
class VKHOST_EXPORT ReferenceCloud : public GenericIndexedCloudPersist {
 public:
  explicit ReferenceCloud(GenericIndexedCloudPersist* associatedCloud);

  GenericIndexedCloudPersist* getAssociatedCloud() const { return m_cloud; }

  unsigned size() const override { return static_cast<unsigned>(m_indices.size()); }
  unsigned capacity() const { return static_cast<unsigned>(m_indices.capacity()); }
  // Room for `count` indices; false when memory is short (nothing changes).
  bool reserve(unsigned count);
  // Replaces the content with these indices, in their order. False, leaving
  // the content unchanged, for a negative index, one that is no point of the
  // associated cloud, or a memory shortage.
  bool assignPointindex(const std::vector<int>& indices);
  // False when the index is no point of the associated cloud or memory is short.
  bool addPointIndex(unsigned globalIndex);
  // Keeps the first `count` indices (a larger count adds index 0 entries);
  // the capacity shrinks to the size. False when memory is short.
  bool resize(unsigned count);
  void clear() { m_indices.clear(); }
  // The associated cloud's index of point `index`; throws std::out_of_range.
  unsigned getPointGlobalIndex(unsigned index) const { return m_indices.at(index); }

  const CCVector3* getPoint(unsigned index) const override;
  using GenericIndexedCloudPersist::getPoint;
  BoundingBoxTpl<float> getBoundingBox() const override;

  bool enableScalarField() override { return m_cloud && m_cloud->enableScalarField(); }
  bool isScalarFieldEnabled() const override { return m_cloud && m_cloud->isScalarFieldEnabled(); }
  // Both throw std::out_of_range for an index out of range.
  void setPointScalarValue(unsigned index, float value) override;
  float getPointScalarValue(unsigned index) const override;

 private:
  GenericIndexedCloudPersist* m_cloud;
  std::vector<unsigned> m_indices;
};

}  // namespace VKCoreLib
