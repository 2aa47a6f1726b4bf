// The off-screen renderer and the per-vertex illuminance, against closed
// forms and against numpy's own depth buffer and ray cast.
#include "SVF.h"
#include "SVFContext.h"
#include "SVFRays.h"
#include "SVFTestSupport.h"

#include "vkColorScalesManager.h"
#include "vkhost_gltestkit/GlViewHarness.h"
#include "vkhost_testkit/CloudBuilder.h"
#include "vkhost_testkit/MeshBuilder.h"

#include "ql_test/PythonOracle.h"
#include "ql_test/Screenshot.h"

#include <GL/glu.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <string>

namespace {

// Three independent normal values have no preferred direction, so dividing by their length spreads
// the points evenly over the unit sphere. A fixed seed makes the cloud repeatable.
std::vector<CCVector3> spherePoints(unsigned count, unsigned seed) {
  std::mt19937 engine(seed);
  std::normal_distribution<double> normal;
  std::vector<CCVector3> points;
  points.reserve(count);
  while (points.size() < count) {
    const double x = normal(engine), y = normal(engine), z = normal(engine);
    const double n = std::sqrt(x * x + y * y + z * z);
    // A vector this short would make the division unreliable. It is dropped and the loop draws
    // another, so the result still has exactly count points.
    if (n > 1e-9)
      points.emplace_back(static_cast<float>(x / n), static_cast<float>(y / n), static_cast<float>(z / n));
  }
  return points;
}

// Reads the field that is current for output after a launch. Without one the result is empty, so
// the size checks of the callers fail instead of a null pointer being read.
std::vector<float> fieldValues(const vkPointCloud& cloud) {
  const vkScalarField* field = cloud.getCurrentOutScalarField();
  return field ? field->values() : std::vector<float>();
}

// The matrices and the window mapping of the renderer, rebuilt in numpy.
const char kNumpyCamera[] = R"PY(
import math, sys
import numpy as np

def look_at(d):
    eye = -np.asarray(d, dtype=np.float64)
    up = np.array([0.0, 1.0, 0.0]) if 1 - abs(d[2]) < 1e-4 else np.array([0.0, 0.0, 1.0])
    f = -eye / np.linalg.norm(eye)
    s = np.cross(f, up); s /= np.linalg.norm(s)
    u = np.cross(s, f)
    m = np.identity(4)
    m[0, :3], m[1, :3], m[2, :3] = s, u, -f
    t = np.identity(4); t[:3, 3] = -eye
    return m @ t

def window(points, d, w, h):
    lo, hi = points.min(axis=0), points.max(axis=0)
    diag = np.linalg.norm(hi.astype(np.float32) - lo.astype(np.float32))
    zoom = min(w, h) / diag if diag > 1.1920929e-7 else 1.0
    centre = (lo + hi) / 2
    p = (points.astype(np.float64) - centre) * zoom
    eye_space = (look_at(d) @ np.c_[p, np.ones(len(p))].T).T
    D = max(w, h)
    wx = (eye_space[:, 0] / (w / 2) + 1) / 2 * w
    wy = (eye_space[:, 1] / (h / 2) + 1) / 2 * h
    wz = (-eye_space[:, 2] / D + 1) / 2
    return wx, wy, wz
)PY";

TEST(SVFProjectionTest, MatrixProductEqualsGluProject) {
  std::mt19937 engine(7);
  std::uniform_real_distribution<double> any(-1.0, 1.0);
  struct Case {
    const char* name;
    bool perspective;
  };
  for (const Case& c : {Case{"orthographic", false}, Case{"perspective", true}}) {
    // A look-at, a scale and a translation, as the renderer builds them.
    const double angle = 0.7;
    const double cs = std::cos(angle), sn = std::sin(angle), zoom = 180.0;
    // Column by column, as OpenGL stores it: a turn about y scaled by 180, with the translation in
    // entries 12 to 14. Points within -1 and 1 end up at eye depths of about 645 to 1155, well
    // between the perspective planes at 100 and 2000.
    double modelView[16] = {cs * zoom, 0, -sn * zoom, 0, 0, zoom, 0, 0, sn * zoom, 0, cs * zoom, 0, 12.5, -3.0, -900.0, 1};
    double projection[16] = {0};
    if (c.perspective) {
      const double f = 1.0 / std::tan(0.4), n = 100.0, fa = 2000.0;
      // The horizontal term is narrowed by height over width, so a unit covers as many pixels in x
      // as in y.
      projection[0] = f * 768.0 / 1024.0;
      projection[5] = f;
      projection[10] = (fa + n) / (n - fa);
      // Together with entries 11 and 14 this maps the near plane to -1 and the far plane to 1
      // after the division by w, which is the negated eye z.
      projection[11] = -1.0;
      projection[14] = 2 * fa * n / (n - fa);
    } else {
      // One eye unit becomes one pixel here: 512 units from the centre reach the edge of the 1024
      // wide viewport.
      projection[0] = 2.0 / 1024.0;
      projection[5] = 2.0 / 768.0;
      projection[10] = -1.0 / 1024.0;
      projection[15] = 1.0;
    }
    const int viewport[4] = {0, 0, 1024, 768};
    const SVFProjection projector(modelView, projection, viewport);
    double worstXY = 0.0, worstZ = 0.0;
    for (int i = 0; i < 10000; ++i) {
      const CCVector3 p(static_cast<float>(any(engine)), static_cast<float>(any(engine)), static_cast<float>(any(engine)));
      double gx, gy, gz, wx, wy, wz;
      // Both sides work from the same double matrices and the same float point, so only the
      // arithmetic of the projection can differ.
      ASSERT_EQ(gluProject(p.x, p.y, p.z, modelView, projection, viewport, &gx, &gy, &gz), GL_TRUE);
      ASSERT_TRUE(projector.project(p, wx, wy, wz));
      worstXY = std::max({worstXY, std::fabs(gx - wx), std::fabs(gy - wy)});
      worstZ = std::max(worstZ, std::fabs(gz - wz));
    }
    // The x and y limits are in pixels, while z is a window depth between 0 and 1 for points
    // inside the view and gets a far tighter limit.
    EXPECT_LT(worstXY, 1e-4) << c.name;
    EXPECT_LT(worstZ, 1e-9) << c.name;
  }
}

TEST(SVFContextTest, ColourGateReadsOnlyInsideTheImage) {
  const int w = 4, h = 3;
  struct Case {
    int p;
    std::vector<int> lit;  // pixels whose red byte is set
    bool expected;
  };
  // The gate looks at the pixel, its right neighbour and the two below them in memory: for p = 5
  // and a width of 4 these are 5, 6, 9 and 10. The lit pixels 4, 7 and 1 around them must not
  // count.
  const Case cases[] = {
      {5, {5}, true}, {5, {6}, true}, {5, {9}, true}, {5, {10}, true}, {5, {4, 7, 1}, false}, {5, {}, false}, {11, {}, false},  // last pixel: its neighbours lie past the end
      {10, {11}, true},
      {9, {}, false},
      {8, {0}, false},  // last row
  };
  for (const Case& c : cases) {
    // Four bytes per pixel, so the red byte of pixel q is at q * 4. The buffer ends right after
    // pixel 11.
    std::vector<unsigned char> rgba(w * h * 4, 0);
    for (int q : c.lit) {
      rgba[q * 4] = 255;
    }
    // Green and blue never open the gate.
    rgba[c.p * 4 + 1] = rgba[c.p * 4 + 2] = 255;
    // For p = 8 the row below would start at pixel 12, past the end. Pixel 0 is lit to show that
    // the index does not wrap round to the start either.
    EXPECT_EQ(SVFContext::ColourGate(rgba.data(), w, h, c.p), c.expected) << "p " << c.p;
  }
}

TEST(SVFContextTest, InitScalesTheBoxAndRefusesWhatItCannotRender) {
  svf_test::application();
  auto cloud = vkhost_testkit::CloudBuilder("box").point(1, 2, 3).point(4, 6, 3).build();
  auto open = vkhost_testkit::makeOpenBowl(4, 8);
  auto closed = vkhost_testkit::makeIcosphere(1);
  struct Case {
    const char* name;
    VKCoreLib::GenericIndexedCloudPersist* vertices;
    VKCoreLib::GenericIndexedMesh* mesh;
    bool closedMesh;
    bool depthOnly;
  };
  // A cloud and a closed mesh can be judged by depth alone. An open mesh also shows its inner
  // side, and it is the one case that does not run depth-only.
  const Case cases[] = {
      {"cloud", cloud.get(), nullptr, false, true},
      {"closed mesh", closed->getAssociatedCloud(), closed.get(), true, true},
      {"open mesh", open->getAssociatedCloud(), open.get(), false, false},
  };
  for (const Case& c : cases) {
    SVFContext context;
    ASSERT_TRUE(context.init(200, 100, c.vertices, c.mesh, c.closedMesh)) << c.name;
    EXPECT_TRUE(context.isValid());
    EXPECT_EQ(context.isDepthOnly(), c.depthOnly) << c.name;
  }
  SVFContext context;
  // The box runs from (1, 2, 3) to (4, 6, 3), with sides 3, 4 and 0, so the diagonal is 5 and the
  // zoom 20.
  ASSERT_TRUE(context.init(200, 100, cloud.get(), nullptr, false));
  EXPECT_FLOAT_EQ(context.zoom(), 100.0f / 5.0f);  // min(w, h) over the box diagonal 5
  EXPECT_EQ(context.centre(), CCVector3(2.5f, 4.0f, 3.0f));
  // The counters need one entry per vertex. Two entries fit the two points, while three are
  // refused with -1.
  std::vector<int> counters(2, 0);
  EXPECT_EQ(context.accumulateVisibility(counters), 2);
  std::vector<int> wrong(3, 0);
  EXPECT_EQ(context.accumulateVisibility(wrong), -1);

  // A single point has a box with a zero diagonal, so the zoom falls back to 1 where the division
  // would have no finite result.
  auto single = vkhost_testkit::CloudBuilder("one").point(5, 5, 5).build();
  SVFContext point;
  ASSERT_TRUE(point.init(64, 64, single.get(), nullptr, false));
  EXPECT_FLOAT_EQ(point.zoom(), 1.0f);

  // Starting without vertices is allowed, but counting is not, even though the empty vector would
  // match the number of vertices.
  SVFContext noVertices;
  ASSERT_TRUE(noVertices.init(64, 64, nullptr, nullptr, false));
  std::vector<int> none;
  EXPECT_EQ(noVertices.accumulateVisibility(none), -1);
  // Counting before init also gives -1.
  SVFContext uninitialised;
  EXPECT_EQ(uninitialised.accumulateVisibility(counters), -1);
  SVFContext empty;
  // Either side being zero is enough to refuse, and the failed attempts must leave the context
  // invalid.
  EXPECT_FALSE(empty.init(0, 64, cloud.get(), nullptr, false));
  EXPECT_FALSE(empty.init(64, 0, cloud.get(), nullptr, false));
  EXPECT_FALSE(empty.isValid());
}

TEST(SVFContextTest, ViewMatrixIsALookAtFromTheOppositeSide) {
  svf_test::application();
  struct Case {
    CCVector3 direction;
    float expected[16];
  };
  // The matrices are stored by columns, so entries 12 to 14 hold the translation. For a light
  // along +x the eye sits at (-1, 0, 0), one unit in front of the origin, which gives the -1 in
  // entry 14.
  const Case cases[] = {
      // Looking along +x: z is up.
      {CCVector3(1, 0, 0), {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 1}},
      // Looking straight up: y is up.
      {CCVector3(0, 0, 1), {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, -1, 1}},
  };
  auto cloud = vkhost_testkit::CloudBuilder("c").point(0, 0, 0).point(1, 1, 1).build();
  SVFContext context;
  ASSERT_TRUE(context.init(32, 32, cloud.get(), nullptr, false));
  for (const Case& c : cases) {
    // The same context takes both directions, so each call must replace the view and not add to
    // the one before.
    context.setViewDirection(c.direction);
    for (int i = 0; i < 16; ++i)
      EXPECT_NEAR(context.viewMatrix()[i], c.expected[i], 1e-6f) << "entry " << i;
  }
}

TEST(SVFLaunch, ClosedSphereSeesHalfTheSkyAtEveryVertex) {
  svf_test::application();
  auto sphere = vkhost_testkit::makeIcosphere(4);
  auto* cloud = static_cast<vkPointCloud*>(sphere->getAssociatedCloud());
  // Guards against a mesh too coarse for the bounds below, and makes sure that minmax_element
  // later has values to point at.
  ASSERT_GT(cloud->size(), 2500u);
  std::vector<CCVector3> rays;
  ASSERT_TRUE(generateRays(256, rays, true));
  // The fourth argument says that the mesh is closed.
  ASSERT_TRUE(SVF::Launch(rays, cloud, sphere.get(), true, 1024, 1024));
  const std::vector<float> values = fieldValues(*cloud);
  ASSERT_EQ(values.size(), cloud->size());
  // On a convex surface a vertex is lit from the half of the sphere its outer side faces, about
  // 128 of the 256 directions. The bounds 0.45 and 0.55 allow 116 to 140 of them.
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  std::cout << "closed sphere illuminance " << *lo << " .. " << *hi << "\n";
  EXPECT_GE(*lo, 0.45f);
  EXPECT_LE(*hi, 0.55f);
}

TEST(SVFLaunch, CloudsAgreeWithANumpyDepthBuffer) {
  svf_test::application();
  std::vector<CCVector3> rays;
  ASSERT_TRUE(generateRays(64, rays, true));
  struct Case {
    unsigned points;
    double meanLo, meanHi;
  };
  // The box of a unit sphere has the diagonal 3.46, so at 256 pixels the sphere covers a disc of
  // about 17000 pixels. With 200000 points some 12 share a pixel and the near side hides the far
  // one. With 20000 there is about one per pixel, and many far points show through the gaps.
  for (const Case& c : {Case{200000, 0.25, 0.42}, Case{20000, 0.55, 0.75}}) {
    auto cloud = vkhost_testkit::CloudBuilder("sphere").points(spherePoints(c.points, 11)).build();
    ASSERT_TRUE(SVF::Launch(rays, cloud.get(), nullptr, false, 256, 256));
    const std::vector<float> values = fieldValues(*cloud);
    ASSERT_EQ(values.size(), c.points);
    ql_test::PythonOracle oracle;
    // Read back from the cloud, so numpy works on the very coordinates the renderer used.
    std::vector<CCVector3> points(c.points);
    for (unsigned i = 0; i < c.points; ++i)
      points[i] = *cloud->getPoint(i);
    svf_test::writeVectors(oracle.path("points.f32"), points);
    svf_test::writeVectors(oracle.path("rays.f32"), rays);
    svf_test::writeRaw(oracle.path("gl.f32"), values);
    // Sorting by pixel and then by depth puts the nearest point of a pixel first. Its stored depth
    // is 0.002 + 0.998 z, a little behind its true depth: z = 0.5 is stored as 0.501. That margin
    // lets the nearest point pass the strict comparison with its own depth, along with points just
    // behind it.
    const std::string script = std::string(kNumpyCamera) + R"PY(
pts = np.fromfile("points.f32", dtype=np.float32).reshape(-1, 3)
rays = np.fromfile("rays.f32", dtype=np.float32).reshape(-1, 3).astype(np.float64)
gl = np.fromfile("gl.f32", dtype=np.float32)
W = H = 256
count = np.zeros(len(pts))
for d in rays:
    wx, wy, wz = window(pts, d, W, H)
    x, y = np.floor(wx).astype(np.int64), np.floor(wy).astype(np.int64)
    inside = (x >= 0) & (x < W) & (y >= 0) & (y < H)
    pix = np.where(inside, x + y * W, -1)
    # the nearest depth per pixel, drawn over the depth range (0.002, 1)
    order = np.lexsort((wz, pix))
    first = np.unique(pix[order], return_index=True)[1]
    depth = np.ones(W * H)
    sel = order[first]
    keep = pix[sel] >= 0
    depth[pix[sel][keep]] = 0.002 + 0.998 * wz[sel][keep]
    count += inside & (depth[np.maximum(pix, 0)] > wz)
ref = count / len(rays)
mad = np.abs(ref - gl).mean()
print("points %d: mean %.4f (numpy %.4f), mean absolute difference %.5f" % (len(pts), gl.mean(), ref.mean(), mad))
sys.exit(0 if mad < 0.01 else 1)
)PY";
    EXPECT_EQ(oracle.run(script), 0) << oracle.log();
    std::cout << oracle.log();
    // The script only shows that both sides agree; the range of the mean also catches an error
    // they might share.
    double mean = 0.0;
    for (float v : values)
      mean += v;
    mean /= values.size();
    EXPECT_GT(mean, c.meanLo) << c.points;
    EXPECT_LT(mean, c.meanHi) << c.points;
  }
}

TEST(SVFLaunch, OpenBowlAgreesWithANumpyRayCast) {
  svf_test::application();
  auto bowl = vkhost_testkit::makeOpenBowl(16, 32);
  auto* cloud = static_cast<vkPointCloud*>(bowl->getAssociatedCloud());
  std::vector<CCVector3> rays;
  ASSERT_TRUE(generateRays(256, rays, true));
  // The bowl is passed as not closed, since its inner side can be seen through the opening.
  ASSERT_TRUE(SVF::Launch(rays, cloud, bowl.get(), false, 1024, 1024));
  const std::vector<float> values = fieldValues(*cloud);
  ASSERT_EQ(values.size(), cloud->size());

  ql_test::PythonOracle oracle;
  std::vector<CCVector3> points(cloud->size());
  for (unsigned i = 0; i < cloud->size(); ++i)
    points[i] = *cloud->getPoint(i);
  // Three vertex indexes per face in one flat list, which the script reads as 32-bit unsigned
  // values and folds back into rows of three.
  std::vector<unsigned> triangles;
  for (unsigned t = 0; t < bowl->size(); ++t) {
    const VKCoreLib::VerticesIndexes* tri = bowl->getTriangleVertIndexes(t);
    triangles.insert(triangles.end(), {tri->i1, tri->i2, tri->i3});
  }
  svf_test::writeVectors(oracle.path("points.f32"), points);
  svf_test::writeVectors(oracle.path("rays.f32"), rays);
  svf_test::writeRaw(oracle.path("triangles.u32"), triangles);
  svf_test::writeRaw(oracle.path("gl.f32"), values);
  // A vertex is lit when no triangle blocks the way towards the eye. Hits with t up to 1e-6 are
  // ignored, because a vertex touches its own triangles at t = 0. The mean may differ by 0.05,
  // more than for the clouds, since exact rays are compared with an image made of pixels.
  const std::string script = R"PY(
import sys
import numpy as np
P = np.fromfile("points.f32", dtype=np.float32).reshape(-1, 3).astype(np.float64)
T = np.fromfile("triangles.u32", dtype=np.uint32).reshape(-1, 3)
rays = np.fromfile("rays.f32", dtype=np.float32).reshape(-1, 3).astype(np.float64)
gl = np.fromfile("gl.f32", dtype=np.float32)
A, B, C = P[T[:, 0]], P[T[:, 1]], P[T[:, 2]]
E1, E2 = B - A, C - A
lit = np.zeros(len(P))
# The parts of Moller-Trumbore that do not depend on the direction.
tv = P[:, None, :] - A[None, :, :]
qv = np.cross(tv, E1[None, :, :])
qe2 = (qv * E2[None, :, :]).sum(axis=2)
for d in rays:
    # From each vertex towards the eye at -d; the vertex's own triangles
    # hide it too where they rise between it and the eye.
    D = -d
    pv = np.cross(D, E2)
    det = (E1 * pv).sum(axis=1)
    ok = np.abs(det) > 1e-12
    inv = np.where(ok, 1.0 / np.where(ok, det, 1.0), 0.0)
    u = np.einsum("vtk,tk->vt", tv, pv) * inv[None, :]
    v = (qv @ D) * inv[None, :]
    t = qe2 * inv[None, :]
    hit = ok[None, :] & (u >= 0) & (v >= 0) & (u + v <= 1) & (t > 1e-6)
    lit += ~hit.any(axis=1)
ref = lit / len(rays)
diff = np.abs(ref - gl)
print("bowl: %d vertices, mean %.4f (numpy %.4f), mean absolute difference %.4f, largest %.4f" % (len(P), gl.mean(), ref.mean(), diff.mean(), diff.max()))
sys.exit(0 if diff.mean() < 0.05 else 1)
)PY";
  EXPECT_EQ(oracle.run(script), 0) << oracle.log();
  std::cout << oracle.log();

  // The bowl seen from above its rim, coloured by illuminance (dark: hidden).
  vkhost_gltestkit::GlViewHarness harness(400, 400);
  ASSERT_TRUE(harness.isValid()) << harness.error().toStdString();
  // This overwrites the colours of the bowl's cloud, so it has to come after the values have been
  // computed and compared.
  for (unsigned i = 0; i < cloud->size(); ++i) {
    // Clamped before the conversion, because a float outside the range of unsigned char has no
    // defined result there.
    const auto level = static_cast<unsigned char>(std::clamp(values[i], 0.0f, 1.0f) * 255.0f);
    // Blue runs from 255 for a hidden vertex down to 255 - 127 = 128 for a fully lit one, so a
    // drawn point has blue in it whatever its value.
    cloud->setPointColor(i, vkColor::Rgb(level, level, static_cast<unsigned char>(255 - level / 2)));
  }
  vkhost_gltestkit::GlViewHarness::Camera camera;
  // The eye is about 3.9 units from the target, inside the depth range of 0.5 to 10 set below.
  camera.eye = CCVector3d(0.0, -2.5, 2.5);
  camera.target = CCVector3d(0.0, 0.0, -0.5);
  camera.up = CCVector3d(0.0, 0.0, 1.0);
  camera.orthoHeight = 3.0;
  camera.zNear = 0.5;
  camera.zFar = 10.0;
  harness.setCamera(camera);
  harness.renderCloud(*cloud, 8.0f);
  const QImage image = harness.colorImage();
  // Counts the pixels with any blue, which tells drawn points from a background without blue.
  int coloured = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      coloured += qBlue(image.pixel(x, y)) > 0;
  // A low bar, 1000 of 160000 pixels: it shows that something was drawn, while the saved picture
  // is there to be looked at.
  EXPECT_GT(coloured, 1000);
  ql_test::saveScreenshot(image, "illuminance");
}

}  // namespace
