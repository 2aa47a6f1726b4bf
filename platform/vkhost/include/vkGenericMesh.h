#pragma once

#include "VKCoreLib/GenericCloud.h"
#include "vkGenericPointCloud.h"
#include "vkHObject.h"

#include <vector>

// The scene's mesh kind: triangles over a vertex cloud of its own.
class VKHOST_EXPORT vkGenericMesh : public vkHObject, public VKCoreLib::GenericIndexedMesh {
 public:
  using vkHObject::vkHObject;

  VK_TYPES::ClassId getClassID() const override { return VK_TYPES::MESH; }
  virtual vkGenericPointCloud* getAssociatedCloud() const = 0;
};

// A plain triangle mesh; it owns its vertex cloud when one is given as owned.
class VKHOST_EXPORT vkMesh : public vkGenericMesh {
 public:
  explicit vkMesh(vkGenericPointCloud* vertices, const QString& name = QString());

  vkGenericPointCloud* getAssociatedCloud() const override { return m_vertices; }
  unsigned size() const override { return static_cast<unsigned>(m_triangles.size()); }
  const VKCoreLib::VerticesIndexes* getTriangleVertIndexes(unsigned index) const override {
    return index < m_triangles.size() ? &m_triangles[index] : nullptr;
  }
  bool getTriangleVertices(unsigned index, CCVector3& A, CCVector3& B, CCVector3& C) const override;
  // False when an index is not a vertex of the associated cloud.
  bool addTriangle(unsigned i1, unsigned i2, unsigned i3);

 private:
  vkGenericPointCloud* m_vertices;
  std::vector<VKCoreLib::VerticesIndexes> m_triangles;
};
