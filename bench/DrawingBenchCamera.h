// The camera of the drawing benches: an orthographic 1024 × 512 pixel view
// with one drawing unit per pixel, the origin at the centre, looking down z.
// The drawing's adapter takes it, so that the window positions the shapes
// compute need no GL context.
#pragma once
#include "vectorcanvas/GraphicsVectorAdapter.h"

#include "vkGLCameraParameters.h"

inline void useDrawingBenchCamera() {
  vkGLCameraParameters camera;
  camera.projectionMat(0, 0) = 2.0 / 1024;
  camera.projectionMat(1, 1) = 2.0 / 512;
  camera.projectionMat(2, 2) = -1.0;
  camera.viewport[2] = 1024;
  camera.viewport[3] = 512;
  KT::GraphicsVector::GraphicsVectorAdapter::instance()->setGLCameraParameters(camera);
}
