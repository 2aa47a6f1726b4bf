#include "vkGenericMesh.h"

vkMesh::vkMesh(vkGenericPointCloud* vertices, const QString& name) : vkGenericMesh(name), m_vertices(vertices) {}

bool vkMesh::addTriangle(unsigned i1, unsigned i2, unsigned i3) {
  const unsigned n = m_vertices ? m_vertices->size() : 0;
  if (i1 >= n || i2 >= n || i3 >= n)
    return false;
  m_triangles.push_back({i1, i2, i3});
  return true;
}
