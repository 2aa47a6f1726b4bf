#pragma once

#include "vkGLMatrix.h"

// The camera of a view as GL holds it in one pass: the model-view and the
// projection matrix and the viewport (x, y, width, height in pixels).
struct vkGLCameraParameters {
  vkGLMatrixd modelViewMat;
  vkGLMatrixd projectionMat;
  int viewport[4] = {0, 0, 0, 0};
  // Kept for the host's layout; nothing here fills them.
  bool perspective = false;
  float fov_deg = 0.0f;
  float pixelSize = 0.0f;
};
