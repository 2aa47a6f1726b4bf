#pragma once

#include "vkGenericMesh.h"
#include "vkPointCloud.h"

// Typed views of a scene object: each gives null unless the object is of the
// asked kind. A mesh is never answered with its vertex cloud.
class VKHOST_EXPORT vkHObjectCaster {
 public:
  // The second argument, when given, is set to false: the answer is never a
  // mesh's (locked) vertex cloud.
  static vkPointCloud* ToPointCloud(vkHObject* object, bool* isLockedVertices = nullptr);
  static vkGenericPointCloud* ToGenericPointCloud(vkHObject* object, bool* isLockedVertices = nullptr);
  static vkGenericMesh* ToGenericMesh(vkHObject* object);
};
