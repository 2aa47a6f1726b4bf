#pragma once

#include "VKCoreLib/BoundingBox.h"
#include "Vector3Tpl.h"

namespace VKCoreLib {

// A set of 3-D points that can be walked and carries one scalar value per
// point (the cloud's current scalar field).
class GenericCloud {
 public:
  virtual ~GenericCloud() = default;

  virtual unsigned size() const = 0;
  virtual BoundingBoxTpl<float> getBoundingBox() const = 0;

  // Makes a scalar field available for setPointScalarValue(); false when it
  // cannot be made.
  virtual bool enableScalarField() = 0;
  virtual bool isScalarFieldEnabled() const = 0;
  virtual void setPointScalarValue(unsigned index, float value) = 0;
  virtual float getPointScalarValue(unsigned index) const = 0;
};

// A cloud whose points are reached by index.
class GenericIndexedCloud : public GenericCloud {
 public:
  // Null when the index is out of range.
  virtual const CCVector3* getPoint(unsigned index) const = 0;
  // False, leaving p unchanged, when the index is out of range.
  virtual bool getPoint(unsigned index, CCVector3& p) const {
    const CCVector3* q = getPoint(index);
    if (!q)
      return false;
    p = *q;
    return true;
  }
};

// An indexed cloud whose point addresses stay valid while it is unchanged.
class GenericIndexedCloudPersist : public GenericIndexedCloud {
 public:
  virtual const CCVector3* getPointPersistentPtr(unsigned index) const { return getPoint(index); }
};

// The three vertex indices of a triangle.
struct VerticesIndexes {
  unsigned i1 = 0;
  unsigned i2 = 0;
  unsigned i3 = 0;
};

// A triangle mesh over an indexed vertex cloud.
class GenericIndexedMesh {
 public:
  virtual ~GenericIndexedMesh() = default;

  virtual unsigned size() const = 0;  // number of triangles
  // Null when the index is out of range.
  virtual const VerticesIndexes* getTriangleVertIndexes(unsigned triangleIndex) const = 0;
  // The corners of a triangle; false when the triangle or one of its
  // vertices does not exist.
  virtual bool getTriangleVertices(unsigned triangleIndex, CCVector3& A, CCVector3& B, CCVector3& C) const = 0;
};

}  // namespace VKCoreLib
