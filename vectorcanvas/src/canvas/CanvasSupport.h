// Helpers shared by the drawing's picking, snapping and dragging: the
// adapter's mouse properties and the guarded parallel scan over the object
// list.
#pragma once

#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"

#include <QDebug>
#include <QList>
#include <QVariant>
#include <QVector3D>

#include <memory>

namespace KT {
namespace GraphicsVector {
namespace canvas_detail {

// An adapter property read as a vector: a stored QVector3D directly, any
// other value converted through the variant, (0, 0, 0) when that fails.
inline QVector3D adapterVector(const char* name) {
  QVariant value = GraphicsVectorAdapter::instance()->property(name);
  if (value.userType() == QMetaType::QVector3D)
    return value.value<QVector3D>();
  if (!value.isValid() || !value.convert(QMetaType::QVector3D))
    return QVector3D();
  return value.value<QVector3D>();
}

// The mouse in window pixels ("pos2d") and in world coordinates ("pos").
inline QVector3D mouseWindowPosition() { return adapterVector("pos2d"); }
inline QVector3D mouseWorldPosition() { return adapterVector("pos"); }

// Runs body(i) for i in [0, n) on OpenMP's threads. An exception must not
// leave an iteration (it would end the process): the iteration counts as
// giving nothing, and the first failure of the scan is logged once after
// the loop. The body merges into shared state only inside the library's
// critical section.
template <typename Body>
void guardedParallelFor(int n, const Body& body) {
  bool failed = false;
#pragma omp parallel for schedule(dynamic, 64)
  for (int i = 0; i < n; ++i) {
    try {
      body(i);
    } catch (...) {
#pragma omp atomic write
      failed = true;
    }
  }
  if (failed)
    qDebug() << " error! exception!";
}

}  // namespace canvas_detail
}  // namespace GraphicsVector
}  // namespace KT
