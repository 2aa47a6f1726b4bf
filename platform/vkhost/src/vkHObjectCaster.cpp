/*
 * Casts to cloud and mesh types, returning null for a null object or a wrong kind.
 */
#include "vkHObjectCaster.h"

vkGenericPointCloud* vkHObjectCaster::ToGenericPointCloud(vkHObject* object, bool* isLockedVertices) {
  if (isLockedVertices)
    *isLockedVertices = false;
  if (!object || !object->isKindOf(VK_TYPES::POINT_CLOUD))
    return nullptr;
  // The class ID alone is not enough: the C++ type must match too, and ToPointCloud narrows the
  // result once more.
  return dynamic_cast<vkGenericPointCloud*>(object);
}

vkPointCloud* vkHObjectCaster::ToPointCloud(vkHObject* object, bool* isLockedVertices) {
  return dynamic_cast<vkPointCloud*>(ToGenericPointCloud(object, isLockedVertices));
}

vkGenericMesh* vkHObjectCaster::ToGenericMesh(vkHObject* object) {
  if (!object || !object->isKindOf(VK_TYPES::MESH))
    return nullptr;
  return dynamic_cast<vkGenericMesh*>(object);
}
