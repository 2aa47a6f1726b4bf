// A known view for the toolbox tests: an orthographic camera that maps world
// x and y one to one to window pixels over a 1024 x 512 viewport (world
// (0, 0) at pixel (512, 256), world z 0 at depth 0.5), and a current drawing
// whose plane is z = 0. A world point on that plane unprojects to itself up
// to float rounding (exactly for small dyadic coordinates: the scales are
// powers of two), so oracles can work in world units.
#pragma once

#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/VectorCanvas.h"

#include "vkGLCameraParameters.h"

#include <QVariant>

#include <gtest/gtest.h>

namespace toolbox_test {

constexpr int kViewWidth = 1024;
constexpr int kViewHeight = 512;

// glOrtho(-512, 512, -256, 256, -1, 1) over the viewport (0, 0, 1024, 512).
inline vkGLCameraParameters oneToOneCamera() {
  vkGLCameraParameters camera;
  vkGLMatrixd& p = camera.projectionMat;
  p(0, 0) = 2.0 / kViewWidth;
  p(1, 1) = 2.0 / kViewHeight;
  p(2, 2) = -1.0;
  camera.viewport[2] = kViewWidth;
  camera.viewport[3] = kViewHeight;
  return camera;
}

// Installs the camera and a fresh drawing in the adapter, and takes both
// and the mouse properties away again at the end.
class OneToOneView : public ::testing::Test {
 protected:
  void SetUp() override {
    auto adapter = KT::GraphicsVector::GraphicsVectorAdapter::instance();
    adapter->setGLCameraParameters(oneToOneCamera());
    adapter->setContextGraphicsVector(&canvas);
  }
  void TearDown() override {
    auto adapter = KT::GraphicsVector::GraphicsVectorAdapter::instance();
    adapter->setContextGraphicsVector(nullptr);
    adapter->setGLCameraParameters(vkGLCameraParameters());
    adapter->setProperty("mouseviewpoint", QVariant());
    adapter->setProperty("mouselastpvp", QVariant());
  }
  // Default plane: normal (0, 0, 1) at level 0.
  KT::GraphicsVector::VectorCanvas canvas;
};

}  // namespace toolbox_test
