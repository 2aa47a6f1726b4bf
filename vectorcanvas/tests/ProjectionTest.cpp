// World <-> window projection of the toolbox, against libGLU's gluProject
// and gluUnProject.
#include "OneToOneView.h"

#include "vectorcanvas/VectorMainipulation.h"

#include "ql_test/Screenshot.h"

#include <GL/glu.h>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace {

using KT::GraphicsVector::VectorMainipulation;
using V = Vector3Tpl<double>;

// Only the viewport size is set; the test relies on a new camera having identity matrices and a
// viewport origin of zero.
vkGLCameraParameters identityCamera() {
  vkGLCameraParameters camera;
  camera.viewport[2] = 800;
  camera.viewport[3] = 600;
  return camera;
}

// The component-wise gap of two results relative to the larger of 1 and
// the reference's largest component.
double relativeGap(const V& got, const V& want) {
  // The floor of 1 turns the measure into an absolute one for small results, where dividing by the
  // reference would blow up rounding noise. For a largest component of 800, a gap of 8e-7 counts
  // as 1e-9.
  const double scale = std::max({1.0, std::fabs(want.x), std::fabs(want.y), std::fabs(want.z)});
  return std::max({std::fabs(got.x - want.x), std::fabs(got.y - want.y), std::fabs(got.z - want.z)}) / scale;
}

TEST(ToolboxProjection, IdentityCameraMapsTheUnitCubeOntoTheViewport) {
  struct Case {
    V in;
    bool forward;  // project, else unproject
    V want;
  };
  // Window x maps back as 2 * 600 / 800 - 1 = 0.5 and depth as 2 * 0.5 - 1 = 0. Depth runs from 0
  // to 1 over z from -1 to 1, so z = 0 projects to 0.5.
  const Case cases[] = {
      {{0, 0, 0}, true, {400, 300, 0.5}},
      {{1, 1, 0}, true, {800, 600, 0.5}},
      {{-1, -1, 1}, true, {0, 0, 1}},
      {{600, 450, 0.5}, false, {0.5, 0.5, 0}},
      {{0, 0, 0}, false, {-1, -1, -1}},
  };
  for (const Case& c : cases) {
    const V got = c.forward ? VectorMainipulation::pTo2d(c.in, identityCamera())
                            : VectorMainipulation::unpTo3d(c.in, identityCamera());
    EXPECT_EQ(c.want, got) << c.in.x << " " << c.in.y << " " << c.in.z << (c.forward ? " projected" : " unprojected");
  }
}

// A failed projection gives the zero vector and no other signal, so callers cannot tell it from a
// real result at the origin.
TEST(ToolboxProjection, DegenerateCamerasGiveTheOrigin) {
  vkGLCameraParameters zeroProjection = identityCamera();
  std::fill(zeroProjection.projectionMat.data(), zeroProjection.projectionMat.data() + 16, 0.0);
  // Rank 3: the last column of P x M is zero.
  vkGLCameraParameters singular = identityCamera();
  // Losing the z scale matters only to the unprojection, which needs the inverse of the matrix
  // product.
  singular.modelViewMat(2, 2) = 0.0;
  // Not invertible in a way the projection sees: w = 0 for every point.
  vkGLCameraParameters zeroW = identityCamera();
  // The bottom row is now all zero, so w is 0 whatever the point, and the division by w cannot be
  // done.
  zeroW.projectionMat(3, 3) = 0.0;
  // A viewport without area.
  vkGLCameraParameters flat = identityCamera();
  // With a width of 0 the window x cannot be scaled back.
  flat.viewport[2] = 0;

  const V point(0.25, -0.5, 0.75);
  EXPECT_EQ(V(), VectorMainipulation::pTo2d(point, zeroProjection));
  EXPECT_EQ(V(), VectorMainipulation::unpTo3d(point, zeroProjection));
  EXPECT_EQ(V(), VectorMainipulation::unpTo3d(point, singular));
  EXPECT_EQ(V(), VectorMainipulation::pTo2d(V(1, 2, 3), zeroW));
  EXPECT_EQ(V(), VectorMainipulation::unpTo3d(V(400, 300, 0.5), flat));
  // The default camera of the adapter has such a viewport.
  EXPECT_EQ(V(), VectorMainipulation::unpTo3d(V(0, 0, 0), vkGLCameraParameters()));
}

// A random camera: a turned and shifted model-view and either a perspective
// frustum (gluPerspective's matrix) or an orthographic box, over a random
// viewport.
vkGLCameraParameters randomCamera(std::mt19937& rng, bool perspective) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // This maps the generator's -1 to 1 onto lo to hi: a draw of 0 in (30, 200) gives 115.
  auto in = [&](double lo, double hi) { return lo + (hi - lo) * (unit(rng) + 1.0) / 2.0; };
  vkGLCameraParameters camera;
  // The perspective scene is pushed 20 to 40 units in front of the eye. Test points lie in a cube
  // of half side 10, at most about 17.3 from its centre, so however it is turned they stay ahead
  // of the eye and w stays positive.
  camera.modelViewMat.initFromParameters(in(-M_PI, M_PI), V(unit(rng), unit(rng), unit(rng)),
                                         V(in(-5, 5), in(-5, 5), perspective ? in(-40, -20) : in(-5, 5)));
  vkGLMatrixd& p = camera.projectionMat;
  // The default diagonal has to go, above all p(3, 3), which must be 0 in a perspective matrix.
  std::fill(p.data(), p.data() + 16, 0.0);
  const double zNear = in(0.1, 2.0);
  const double zFar = in(30.0, 200.0);
  if (perspective) {
    // Dividing by 360 and not 180 halves the field of view on the way to radians: 90 degrees gives
    // tan(45 degrees) = 1, so f = 1.
    const double f = 1.0 / std::tan(in(20.0, 90.0) * M_PI / 360.0);
    const double aspect = in(0.5, 2.0);
    p(0, 0) = f / aspect;
    p(1, 1) = f;
    p(2, 2) = (zFar + zNear) / (zNear - zFar);
    p(2, 3) = 2.0 * zFar * zNear / (zNear - zFar);
    p(3, 2) = -1.0;
  } else {
    // Left and bottom are negative while right and top are positive, so each span is at least 2
    // and the divisions below are well defined.
    const double l = in(-30, -1), r = in(1, 30), b = in(-30, -1), t = in(1, 30);
    p(0, 0) = 2.0 / (r - l);
    p(1, 1) = 2.0 / (t - b);
    p(2, 2) = -2.0 / (zFar - zNear);
    p(0, 3) = -(r + l) / (r - l);
    p(1, 3) = -(t + b) / (t - b);
    p(2, 3) = -(zFar + zNear) / (zFar - zNear);
    p(3, 3) = 1.0;
  }
  camera.viewport[0] = static_cast<int>(in(0, 200));
  camera.viewport[1] = static_cast<int>(in(0, 200));
  // The size is at least 100 after the cast to int, so the viewport always has an area to
  // unproject from.
  camera.viewport[2] = static_cast<int>(in(100, 2000));
  camera.viewport[3] = static_cast<int>(in(100, 2000));
  return camera;
}

TEST(ToolboxProjection, AgreesWithGluOnRandomCameras) {
  std::mt19937 rng(157);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double worstForward = 0.0;
  double worstBackward = 0.0;
  for (int i = 0; i < 1000; ++i) {
    // Even rounds use a perspective camera, odd ones an orthographic box, 500 of each.
    const vkGLCameraParameters camera = randomCamera(rng, i % 2 == 0);
    const double* mv = camera.modelViewMat.data();
    const double* pr = camera.projectionMat.data();
    const int* vp = camera.viewport;

    const V world((unit(rng) - 0.5) * 20.0, (unit(rng) - 0.5) * 20.0, (unit(rng) - 0.5) * 20.0);
    V glu;
    // GLU has to accept the case first; if it failed, the reference would mean nothing and the
    // test stops. The matrix data is passed on directly, so it has to be in GLU's column order.
    ASSERT_EQ(GL_TRUE, gluProject(world.x, world.y, world.z, mv, pr, vp, &glu.x, &glu.y, &glu.z));
    const double forward = relativeGap(VectorMainipulation::pTo2d(world, camera), glu);
    worstForward = std::max(worstForward, forward);
    EXPECT_LE(forward, 1e-9) << "camera " << i;

    // The window point lies inside the viewport with a depth from 0 to 1, so it is a point the
    // camera could show.
    const V window(vp[0] + unit(rng) * vp[2], vp[1] + unit(rng) * vp[3], unit(rng));
    ASSERT_EQ(GL_TRUE, gluUnProject(window.x, window.y, window.z, mv, pr, vp, &glu.x, &glu.y, &glu.z));
    const double backward = relativeGap(VectorMainipulation::unpTo3d(window, camera), glu);
    worstBackward = std::max(worstBackward, backward);
    EXPECT_LE(backward, 1e-9) << "camera " << i;
  }
  char gaps[64];
  std::snprintf(gaps, sizeof gaps, "%.3g / %.3g", worstForward, worstBackward);
  // The worst gaps go into the test report, where a slow loss of accuracy shows before the limit
  // of 1e-9 is broken.
  RecordProperty("worst_relative_gaps_project_unproject", gaps);
}

using ToolboxViewProjection = toolbox_test::OneToOneView;

TEST_F(ToolboxViewProjection, ViewUnprojectionDropsTheDepthAndNeedsADrawing) {
  // World points on the plane come back as themselves, whatever depth the
  // window point carries.
  const V world(123.25, -77.5, 0.0);
  // World x and y are shifted by half the viewport: 123.25 + 512 = 635.25 and -77.5 + 256 = 178.5.
  const V window = VectorMainipulation::pToView2d(world);
  EXPECT_EQ(635.25, window.x);
  EXPECT_EQ(178.5, window.y);
  EXPECT_NEAR(0.5, window.z, 1e-12);
  // Even 37, far outside the depth range, changes nothing, because the result is placed on the
  // drawing's plane.
  for (double depth : {0.0, 0.5, 1.0, 37.0}) {
    const V back = VectorMainipulation::unpToView3d(V(window.x, window.y, depth));
    EXPECT_NEAR(world.x, back.x, 1e-4) << depth;
    EXPECT_NEAR(world.y, back.y, 1e-4) << depth;
    EXPECT_EQ(0.0, back.z) << depth;
  }
  // The window point is read in single precision.
  const double fine = 512.0 + 1e-9;
  // Near 512 neighbouring floats are about 6e-5 apart, so the extra 1e-9 is lost and the point
  // reads as the exact centre, world (0, 0).
  EXPECT_EQ(V(0, 0, 0), VectorMainipulation::unpToView3d(V(fine, 256.0, 0.0)));

  // The plane belongs to the current drawing, so without one the same window point gives the zero
  // vector.
  KT::GraphicsVector::GraphicsVectorAdapter::instance()->setContextGraphicsVector(nullptr);
  EXPECT_EQ(V(), VectorMainipulation::unpToView3d(window));
}

// A wire cube in perspective, drawn from pTo2d, with a dot on every corner
// where gluProject puts it.
TEST(ToolboxProjection, WireCubePicture) {
  const int width = 400, height = 300;
  vkGLCameraParameters camera;
  camera.modelViewMat.initFromParameters(0.6, V(1, 1, 0.3), V(0.2, -0.1, -5.0));
  vkGLMatrixd& p = camera.projectionMat;
  std::fill(p.data(), p.data() + 16, 0.0);
  const double f = 1.0 / std::tan(50.0 * M_PI / 360.0);
  // Scaling x by height / width keeps the cube's proportions in a 400 x 300 picture.
  p(0, 0) = f * height / width;
  p(1, 1) = f;
  p(2, 2) = (20.0 + 0.5) / (0.5 - 20.0);
  p(2, 3) = 2.0 * 20.0 * 0.5 / (0.5 - 20.0);
  p(3, 2) = -1.0;
  camera.viewport[2] = width;
  camera.viewport[3] = height;

  V corners[8];
  // Each bit of the index picks the sign of one axis: 5 is binary 101 and gives (1, -1, 1).
  for (int i = 0; i < 8; ++i)
    corners[i] = V(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1);
  // GL's window rows count from the bottom, the image's from the top.
  auto toImage = [&](const V& w) { return QPointF(w.x, height - w.y); };

  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setPen(QPen(Qt::black, 3));
  std::vector<QPointF> edgeMiddles;
  // An edge joins a corner to the one with a single further bit set, so each is drawn once, from
  // its lower index: 8 * 3 / 2 = 12 edges.
  for (int i = 0; i < 8; ++i)
    for (int bit : {1, 2, 4})
      if (!(i & bit)) {
        const QPointF a = toImage(VectorMainipulation::pTo2d(corners[i], camera));
        const QPointF b = toImage(VectorMainipulation::pTo2d(corners[i | bit], camera));
        painter.drawLine(a, b);
        edgeMiddles.push_back((a + b) / 2.0);
      }
  // The dots are painted after the edges, so red covers the lines where they meet and the corner
  // pixels can be checked for pure red.
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::red);
  std::vector<QPoint> dots;
  for (const V& c : corners) {
    V glu;
    ASSERT_EQ(GL_TRUE, gluProject(c.x, c.y, c.z, camera.modelViewMat.data(), camera.projectionMat.data(),
                                  camera.viewport, &glu.x, &glu.y, &glu.z));
    const QPointF at = toImage(glu);
    painter.drawEllipse(at, 4.0, 4.0);
    dots.push_back(at.toPoint());
  }
  // The painter has to let go of the image before it is saved and its pixels are read.
  painter.end();
  ql_test::saveScreenshot(image);

  ASSERT_EQ(12u, edgeMiddles.size());
  // A red pixel only proves where GLU puts the corner; agreement with pTo2d shows in the saved
  // picture and in the comparison with random cameras.
  for (const QPoint& d : dots) {
    ASSERT_TRUE(image.rect().contains(d));
    EXPECT_EQ(qRgb(255, 0, 0), image.pixel(d)) << d.x() << "," << d.y();
  }
  // Edge middles come from pTo2d alone and lie on the 3-pixel black pen, so black there shows that
  // the edges were drawn and no dot covers them.
  for (const QPointF& m : edgeMiddles)
    EXPECT_EQ(qRgb(0, 0, 0), image.pixel(m.toPoint())) << m.x() << "," << m.y();
}

}  // namespace
