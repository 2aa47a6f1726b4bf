/*
 * Stores triangles as index triples into a separate vertex cloud, which may be null.
 */
#include "vkGenericMesh.h"

vkMesh::vkMesh(vkGenericPointCloud* vertices, const QString& name) : vkGenericMesh(name), m_vertices(vertices) {}

bool vkMesh::addTriangle(unsigned i1, unsigned i2, unsigned i3) {
  const unsigned n = m_vertices ? m_vertices->size() : 0;
  if (i1 >= n || i2 >= n || i3 >= n)
    return false;
  m_triangles.push_back({i1, i2, i3});
  return true;
}

// Each getPoint checks its index again, as the cloud may have shrunk since addTriangle. On false,
// A and B may already be overwritten.
bool vkMesh::getTriangleVertices(unsigned index, CCVector3& A, CCVector3& B, CCVector3& C) const {
  const VKCoreLib::VerticesIndexes* t = getTriangleVertIndexes(index);
  return t && m_vertices && m_vertices->getPoint(t->i1, A) && m_vertices->getPoint(t->i2, B) &&
         m_vertices->getPoint(t->i3, C);
}
