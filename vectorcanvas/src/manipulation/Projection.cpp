// World <-> window with a GL camera, by the formulas of gluProject and
// gluUnProject (matrices column-major, window origin at the lower left).
#include "vectorcanvas/VectorMainipulation.h"

#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/VectorCanvas.h"

#include "SinglePrecision.h"

#include <cmath>
#include <utility>

namespace KT {
namespace GraphicsVector {

namespace {

// out = m x in for a column-major 4 x 4 matrix.
void projectionMultiply(const double* m, const double in[4], double out[4]) {
  for (int row = 0; row < 4; ++row)
    out[row] = in[0] * m[row] + in[1] * m[4 + row] + in[2] * m[8 + row] + in[3] * m[12 + row];
}

// The inverse of a column-major 4 x 4 matrix by Gauss-Jordan elimination
// with partial pivoting on [A | I]; false (singular) when a pivot is exactly
// 0.
bool projectionInvert(const double* a, double* inverse) {
  double aug[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      aug[r][c] = a[c * 4 + r];
      aug[r][4 + c] = r == c ? 1.0 : 0.0;
    }
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(aug[r][c]) > std::fabs(aug[pivot][c]))
        pivot = r;
    if (aug[pivot][c] == 0.0)
      return false;
    if (pivot != c)
      for (int k = 0; k < 8; ++k)
        std::swap(aug[pivot][k], aug[c][k]);
    const double p = aug[c][c];
    for (int k = 0; k < 8; ++k)
      aug[c][k] /= p;
    for (int r = 0; r < 4; ++r) {
      if (r == c)
        continue;
      const double f = aug[r][c];
      if (f == 0.0)
        continue;
      for (int k = 0; k < 8; ++k)
        aug[r][k] -= f * aug[c][k];
    }
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      inverse[c * 4 + r] = aug[r][4 + c];
  return true;
}

}  // namespace

Vector3Tpl<double> VectorMainipulation::pTo2d(const Vector3Tpl<double>& point, vkGLCameraParameters camera) {
  const double in[4] = {point.x, point.y, point.z, 1.0};
  double eye[4];
  double clip[4];
  projectionMultiply(camera.modelViewMat.data(), in, eye);
  projectionMultiply(camera.projectionMat.data(), eye, clip);
  if (clip[3] == 0.0)
    return {};
  const int* vp = camera.viewport;
  return {(clip[0] / clip[3] + 1.0) * 0.5 * vp[2] + vp[0], (clip[1] / clip[3] + 1.0) * 0.5 * vp[3] + vp[1],
          (clip[2] / clip[3] + 1.0) * 0.5};
}

Vector3Tpl<double> VectorMainipulation::pToView2d(const Vector3Tpl<double>& point) {
  return pTo2d(point, GraphicsVectorAdapter::instance()->getGLCameraParameters());
}

Vector3Tpl<double> VectorMainipulation::unpTo3d(const Vector3Tpl<double>& window, vkGLCameraParameters camera) {
  const int* vp = camera.viewport;
  // A viewport without area maps every window point to infinity or NaN; it
  // counts as a degenerate camera.
  if (vp[2] == 0 || vp[3] == 0)
    return {};
  const vkGLMatrixd a = camera.projectionMat * camera.modelViewMat;
  double inverse[16];
  if (!projectionInvert(a.data(), inverse))
    return {};
  const double n[4] = {2.0 * (window.x - vp[0]) / vp[2] - 1.0, 2.0 * (window.y - vp[1]) / vp[3] - 1.0,
                       2.0 * window.z - 1.0, 1.0};
  double o[4];
  projectionMultiply(inverse, n, o);
  if (o[3] == 0.0)
    return {};
  return {o[0] / o[3], o[1] / o[3], o[2] / o[3]};
}

Vector3Tpl<double> VectorMainipulation::unpToView3d(const Vector3Tpl<double>& window) {
  const std::shared_ptr<GraphicsVectorAdapter> adapter = GraphicsVectorAdapter::instance();
  VectorCanvas* canvas = adapter->getContextGraphicsVector();
  if (!canvas)
    return {};
  // The near plane under the window point, in the float precision of the
  // view's coordinates.
  const Vector3Tpl<double> nearPoint(manipulation_detail::roundToFloat(window.x),
                                     manipulation_detail::roundToFloat(window.y), 0.0);
  return canvas->exeTransformEntityPosition(toQVector3D(unpTo3d(nearPoint, adapter->getGLCameraParameters())));
}

}  // namespace GraphicsVector
}  // namespace KT
