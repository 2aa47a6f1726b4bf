// The filter on a rendered scene: a plane with a box standing on it, seen
// from above, in both projections; and the shading program alone against a
// numpy computation of the formula in its comments.
#include "EdlTestSupport.h"
#include "vkGLUtils.h"
#include "vkhost_gltestkit/GlViewHarness.h"
#include "vkhost_testkit/CloudBuilder.h"

#include "ql_test/Screenshot.h"

#include <QFile>
#include <QOpenGLFunctions_2_1>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using vkhost_gltestkit::GlViewHarness;

// The image size in pixels, shared by the harness, the masks and the arrays indexed by y * kW + x.
constexpr int kW = 160;
constexpr int kH = 120;

// A plane z = 0 over [-4, 4] x [-3, 3] and a box of side 1.6 and height 1 on
// it, as dense points of one light grey.
std::unique_ptr<vkPointCloud> planeWithBox() {
  vkhost_testkit::CloudBuilder builder("plane and box");
  // The test views show roughly 22 to 25 pixels per unit, so this step is well under a pixel; with
  // points 3 pixels wide the surfaces close without holes.
  const float step = 0.03f;
  for (float x = -4.0f; x <= 4.0f; x += step)
    for (float y = -3.0f; y <= 3.0f; y += step)
      builder.point(x, y, 0.0f);
  const float half = 0.8f;
  const float top = 1.0f;
  for (float x = -half; x <= half; x += step)
    for (float y = -half; y <= half; y += step)
      builder.point(x, y, top);
  // The four walls, one point on each per step. Seen from above they fall on or inside the outline
  // of the top, so they don't shift the silhouette.
  for (float t = -half; t <= half; t += step)
    for (float z = 0.0f; z <= top; z += step) {
      builder.point(t, -half, z);
      builder.point(t, half, z);
      builder.point(-half, t, z);
      builder.point(half, t, z);
    }
  auto cloud = builder.build();
  cloud->setColor(vkColor::Rgb(220, 220, 220));
  return cloud;
}

// Looks straight down from 10 units above the plane. In perspective, 30 degrees at that distance
// show 2 * 10 * tan(15°) = 5.36 units of height, less than the plane's 6, so the plane also fills
// the image corners. The box top at distance 9 and the plane at 10 lie between the clip distances
// 5 and 15.
GlViewHarness::Camera topCamera(bool perspective) {
  GlViewHarness::Camera camera;
  camera.perspective = perspective;
  camera.eye = CCVector3d(0.0, 0.0, 10.0);
  camera.target = CCVector3d(0.0, 0.0, 0.0);
  camera.up = CCVector3d(0.0, 1.0, 0.0);
  camera.fovYDeg = 30.0;
  camera.orthoHeight = 5.0;
  camera.zNear = 5.0;
  camera.zFar = 15.0;
  return camera;
}

// Only the projection kind and the clip distances are taken over; the other parameters, such as
// neighbourDistanceFactor, keep their defaults.
vkGlFilter::ViewportParameters parametersOf(const GlViewHarness::Viewport& v) {
  vkGlFilter::ViewportParameters p;
  p.perspectiveMode = v.perspective;
  p.zNear = v.zNear;
  p.zFar = v.zFar;
  return p;
}

// The Rec. 601 weights add up to 1, so the result runs from 0 to 1; the scene's grey of 220 gives
// 0.863.
double luminance(QRgb c) { return (0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c)) / 255.0; }

// Distance in pixels (Chebyshev, up to `limit`) from each pixel to the
// nearest pixel of the other side of the box's silhouette; `box` marks the
// box's pixels. Image rows from the top.
std::vector<int> edgeDistance(const std::vector<bool>& box, int limit) {
  // A value of limit + 1 means that no edge was found within the limit. The loops below run only
  // while it stands, and r grows from 1, so the first hit is the smallest distance.
  std::vector<int> distance(box.size(), limit + 1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int r = 1; r <= limit && distance[y * kW + x] > limit; ++r)
        for (int dy = -r; dy <= r && distance[y * kW + x] > limit; ++dy)
          for (int dx = -r; dx <= r; ++dx) {
            // The square of radius r includes the smaller ones, which have already been searched
            // without a hit, so a hit here lies at distance r exactly. Positions outside the image
            // are skipped and don't count as an edge.
            const int qx = x + dx;
            const int qy = y + dy;
            if (qx < 0 || qy < 0 || qx >= kW || qy >= kH)
              continue;
            if (box[qy * kW + qx] != box[y * kW + x]) {
              distance[y * kW + x] = r;
              // Leaves the innermost loop only; the loops over dy and r end through their own
              // conditions, because the distance is now within the limit.
              break;
            }
          }
  return distance;
}

// The box's pixels: nearer than the plane.
std::vector<bool> boxMask(GlViewHarness& harness) {
  const std::vector<float> depth = harness.depthValues();
  // The first depth value is an image corner, which shows the plane.
  const float plane = depth[0];
  // Depth rows start at the bottom and image rows at the top, so depth row 0 goes to image row
  // 119. The tolerance of 1e-4 is small beside the real step: with clip distances 5 and 15 the
  // depths are about 0.4 against 0.5 in orthographic and 0.667 against 0.75 in perspective
  // projection.
  std::vector<bool> box(static_cast<std::size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      box[static_cast<std::size_t>(kH - 1 - y) * kW + x] = depth[static_cast<std::size_t>(y) * kW + x] < plane - 1e-4f;
  return box;
}

// Renders the scene, keeps the plain picture and the box mask, runs the whole filter and compares
// the two pictures pixel by pixel. Pixels just outside the box must get darker, while pixels far
// from its outline must stay nearly as they were.
TEST(EdlImage, SilhouetteDarkensAndFlatAreasStay) {
  for (const bool perspective : {false, true}) {
    SCOPED_TRACE(perspective ? "perspective" : "orthographic");
    GlViewHarness harness(kW, kH);
    ASSERT_TRUE(harness.isValid()) << harness.error().toStdString();
    harness.setCamera(topCamera(perspective));
    const auto scene = planeWithBox();
    harness.renderCloud(*scene, 3.0f);
    const QImage plain = harness.colorImage();
    const std::vector<bool> box = boxMask(harness);
    const std::vector<float> depth = harness.depthValues();
    // Seen from above the plane faces the camera: one depth over it.
    EXPECT_EQ(depth[0], depth[kW - 1]);
    EXPECT_EQ(depth[0], depth[static_cast<std::size_t>(kH - 1) * kW]);

    // Declared outside the callback because the filter owns the result texture, which must still
    // exist when displayTexture() reads it.
    vkEDLFilter filter;
    QString error;
    GLuint result = 0;
    harness.runFilter([&](GLuint depthTexture, GLuint colourTexture, const GlViewHarness::Viewport& v) {
      // A failed ASSERT leaves only the callback, not the test. The result then stays 0, and the
      // ASSERT_NE after the callback ends the test.
      ASSERT_TRUE(filter.init(v.width, v.height, edl_test::shadersPath(), error)) << error.toStdString();
      vkGlFilter::ViewportParameters parameters = parametersOf(v);
      filter.shade(depthTexture, colourTexture, parameters);
      result = filter.getTexture();
    });
    ASSERT_NE(result, 0u);
    const QImage lit = harness.displayTexture(result);

    // Far from the silhouette: beyond 10 pixels, scaled by the neighbour
    // distance of the projection (3.0 in perspective against 1.2), since the
    // quarter-size pass reaches 4 times that distance.
    const int far = perspective ? 25 : 10;
    // Pixels without an edge in reach get far + 2, so the test for more than far below accepts
    // them.
    const std::vector<int> distance = edgeDistance(box, far + 1);
    // A plane pixel of the unfiltered picture, well away from the box. It is the level from which
    // the darkening is measured.
    const double interior = luminance(plain.pixel(10, 10));
    double ringSum = 0.0;
    int ringCount = 0;
    // Starts above any possible darkening, which can't exceed the plain level of about 0.86, so
    // the first pixel next to the silhouette replaces it.
    double nearestWorst = 1.0;  // the least darkening right at the silhouette
    double flatWorst = 0.0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * kW + x;
        const double change = interior - luminance(lit.pixel(x, y));
        // Only the plane's side of the edge is measured. A pixel is shaded by neighbours nearer to
        // the camera than itself, so the darkening falls on the lower plane and not on the box
        // top.
        if (!box[i] && distance[i] <= 2) {
          ringSum += change;
          ++ringCount;
          if (distance[i] == 1)
            nearestWorst = std::min(nearestWorst, change);
        }
        // Besides the silhouette, a margin of 11 pixels on each side is left out, because
        // neighbours there can lie beyond the image.
        const bool farFromEdges = distance[i] > far && x > 10 && y > 10 && x < kW - 11 && y < kH - 11;
        if (farFromEdges)
          flatWorst = std::max(flatWorst, std::abs(luminance(lit.pixel(x, y)) - luminance(plain.pixel(x, y))));
      }
    // Protects the division by ringCount, and keeps the check next to the silhouette from passing
    // with no pixel measured.
    ASSERT_GT(ringCount, 0);
    std::printf("%s: mean darkening within 2 px %.3f, least next to the silhouette %.3f, largest change far away %.3f\n",
                perspective ? "perspective" : "orthographic", ringSum / ringCount, nearestWorst, flatWorst);
    EXPECT_GT(ringSum / ringCount, 0.3) << "mean darkening within 2 pixels of the silhouette";
    EXPECT_GT(nearestWorst, 0.3) << "darkening of the pixels next to the silhouette";
    // 0.05 is about 13 of 255 grey levels.
    EXPECT_LT(flatWorst, 0.05) << "change far from any edge";

    // Without and with the filter, side by side.
    QImage both(2 * kW + 4, kH, QImage::Format_RGB32);
    // The white stays visible as a gap of 4 pixels, from x = 160 to 163, between the two pictures.
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawImage(0, 0, plain);
    painter.drawImage(kW + 4, 0, lit);
    // Painting has to be finished before the image is saved.
    painter.end();
    ql_test::saveScreenshot(both, perspective ? "perspective" : "orthographic");
  }
}

// Writes bare floats in the machine's byte order without a header, as numpy's fromfile reads them.
// A short write counts as a failure, and the file is closed on return, so its data is complete
// before the script starts.
bool writeFloats(const QString& path, const std::vector<float>& values) {
  QFile file(path);
  const auto bytes = static_cast<qint64>(values.size() * sizeof(float));
  return file.open(QIODevice::WriteOnly) && file.write(reinterpret_cast<const char*>(values.data()), bytes) == bytes;
}

// An unreadable file gives an empty vector, which the caller's size check catches. Bytes that
// don't fill a whole float are dropped, and memcpy avoids any demand on the alignment of the byte
// array.
std::vector<float> readFloats(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  const QByteArray bytes = file.readAll();
  std::vector<float> values(static_cast<std::size_t>(bytes.size()) / sizeof(float));
  std::memcpy(values.data(), bytes.constData(), values.size() * sizeof(float));
  return values;
}

// Runs the shading program alone into a float read-back, has the same inputs computed by a Python
// script, and compares the two. Shader, depth, colour and neighbour table are shared, so a
// difference points to the formula or to the way the uniforms are passed.
TEST(EdlImage, ShadeProgramMatchesItsFormula) {
  // The filter's exponent scale, and a small one that leaves grey levels to
  // compare besides black and the colour.
  struct Case {
    bool perspective;
    float expScale;
  };
  // The box top and the plane differ by 0.1 in linear depth. With scale 100 one nearer neighbour
  // of weight 1 already gives exp(-10), practically black; with scale 5 it gives exp(-0.5) = 0.61
  // and three give exp(-1.5) = 0.22, so grey levels appear.
  for (const Case& c : {Case{false, 100.0f}, Case{true, 100.0f}, Case{false, 5.0f}, Case{true, 5.0f}}) {
    const bool perspective = c.perspective;
    SCOPED_TRACE(perspective ? "perspective" : "orthographic");
    SCOPED_TRACE(c.expScale);
    GlViewHarness harness(kW, kH);
    ASSERT_TRUE(harness.isValid()) << harness.error().toStdString();
    harness.setCamera(topCamera(perspective));
    const auto scene = planeWithBox();
    harness.renderCloud(*scene, 3.0f);
    const GlViewHarness::Viewport v = harness.viewport();

    // The uniforms of the filter's shading pass at scale 1.
    const float distance = perspective ? 3.0f : 1.2f;
    const float expScale = c.expScale;
    // Supplies the light direction and the neighbour table from the filter's own constructor, so
    // neither is repeated here. It needs no init for that.
    edl_test::EdlProbe defaults;
    // Zeros to begin with. If an ASSERT ends the callback early they remain, and the comparison
    // with the light grey reference fails.
    std::vector<float> rgba(static_cast<std::size_t>(kW) * kH * 4);
    harness.runFilter([&](GLuint depthTexture, GLuint colourTexture, const GlViewHarness::Viewport&) {
      QOpenGLFunctions_2_1* gl = harness.view().gl();
      vkShader shader;
      QString error;
      ASSERT_TRUE(shader.fromFile(edl_test::shadersPath(), "EDL/edl_shade", error)) << error.toStdString();
      vkFrameBufferObject target;
      ASSERT_TRUE(target.init(kW, kH));
      ASSERT_TRUE(target.initColor(GL_RGBA, GL_RGBA, GL_FLOAT, GL_NEAREST, GL_TEXTURE_2D));
      // The same mapping of one unit to one pixel as in the filter, so that the quad covers the
      // target exactly.
      gl->glMatrixMode(GL_PROJECTION);
      gl->glLoadIdentity();
      gl->glOrtho(0, kW, 0, kH, 0, 1);
      gl->glMatrixMode(GL_MODELVIEW);
      gl->glLoadIdentity();
      target.start();
      shader.bind();
      shader.setUniformValue("s1_color", 1);
      shader.setUniformValue("s2_depth", 0);
      shader.setUniformValue("Sx", static_cast<float>(kW));
      shader.setUniformValue("Sy", static_cast<float>(kH));
      shader.setUniformValue("Dist_to_neighbor_pix", distance);
      shader.setUniformValue("PerspectiveMode", perspective ? 1 : 0);
      shader.setUniformValue("Pix_scale", 1.0f);
      shader.setUniformValue("Exp_scale", expScale);
      shader.setUniformValue("Zm", static_cast<float>(v.zNear));
      shader.setUniformValue("ZM", static_cast<float>(v.zFar));
      shader.setUniformValueArray("Light_dir", defaults.m_lightDir.data(), 1, 3);
      shader.setUniformValueArray("Neigh_pos_2D", defaults.m_neighbours.data(), 8, 2);
      gl->glActiveTexture(GL_TEXTURE1);
      gl->glBindTexture(GL_TEXTURE_2D, colourTexture);
      gl->glActiveTexture(GL_TEXTURE0);
      vkGLUtils::DisplayTexture2DPosition(depthTexture, 0, 0, kW, kH, 255);
      gl->glActiveTexture(GL_TEXTURE1);
      gl->glBindTexture(GL_TEXTURE_2D, 0);
      gl->glActiveTexture(GL_TEXTURE0);
      shader.release();
      target.stop();
      // Read after stop(), when the target is no longer being drawn to. glGetTexImage delivers the
      // bottom row first, the order in which the depth and colour files are written.
      gl->glBindTexture(GL_TEXTURE_2D, target.getColorTexture());
      gl->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, rgba.data());
      gl->glBindTexture(GL_TEXTURE_2D, 0);
    });

    // The numpy computation of the formula written in edl_shade.frag.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage colour = harness.colorImage();
    std::vector<float> colourRows;  // bottom row first, as GL stores it
    for (int y = kH - 1; y >= 0; --y)
      for (int x = 0; x < kW; ++x) {
        // Scaled from 0..255 to 0..1, the range in which the shader's output is read back.
        const QRgb c = colour.pixel(x, y);
        colourRows.insert(colourRows.end(), {qRed(c) / 255.0f, qGreen(c) / 255.0f, qBlue(c) / 255.0f});
      }
    ASSERT_TRUE(writeFloats(dir.filePath("depth.f32"), harness.depthValues()));
    ASSERT_TRUE(writeFloats(dir.filePath("colour.f32"), colourRows));
    std::vector<float> neighbours(defaults.m_neighbours.begin(), defaults.m_neighbours.end());
    ASSERT_TRUE(writeFloats(dir.filePath("neighbours.f32"), neighbours));
    QProcess python;
    // Perspective depth is first made linear: with clip distances 5 and 15, 0.75 becomes distance
    // 10 and then 0.5. Neighbours are looked up at floor(x + 0.5 + r * nx), clamped to the image;
    // for r = 1.2 that is the adjacent pixel, for r = 3 it is 3 pixels along the axes and 2 along
    // the diagonals. Only nearer neighbours add to the sum. The light's x and y are passed with
    // nine significant digits, enough to restore a float exactly.
    python.start("/usr/bin/python3",
                 {"-c",
                  "import sys, numpy as np\n"
                  "folder, w, h, persp, r, es, zm, zM = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), "
                  "int(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6]), float(sys.argv[7]), float(sys.argv[8])\n"
                  "lx, ly = float(sys.argv[9]), float(sys.argv[10])\n"
                  "d = np.fromfile(folder + '/depth.f32', dtype=np.float32).astype(np.float64).reshape(h, w)\n"
                  "col = np.fromfile(folder + '/colour.f32', dtype=np.float32).reshape(h, w, 3)\n"
                  "nb = np.fromfile(folder + '/neighbours.f32', dtype=np.float32).astype(np.float64).reshape(8, 2)\n"
                  "def lin(v):\n"
                  "  if persp:\n"
                  "    e = 2 * zm * zM / (zM + zm - (2 * v - 1) * (zM - zm))\n"
                  "    return (e - zm) / (zM - zm)\n"
                  "  return v\n"
                  "z = lin(d)\n"
                  "ys, xs = np.mgrid[0:h, 0:w]\n"
                  "obs = np.zeros((h, w))\n"
                  "for nx, ny in nb:\n"
                  "  qx = np.clip(np.floor(xs + 0.5 + r * nx), 0, w - 1).astype(int)\n"
                  "  qy = np.clip(np.floor(ys + 0.5 + r * ny), 0, h - 1).astype(int)\n"
                  "  wk = max(0.0, 1.0 + lx * nx + ly * ny)\n"
                  "  obs += wk * np.maximum(0.0, z - z[qy, qx])\n"
                  "out = np.exp(-es * obs)[..., None] * col\n"
                  "out.astype(np.float32).tofile(folder + '/shade.f32')\n",
                  dir.path(), QString::number(kW), QString::number(kH), perspective ? "1" : "0",
                  QString::number(distance), QString::number(expScale), QString::number(v.zNear),
                  QString::number(v.zFar), QString::number(defaults.m_lightDir[0], 'g', 9),
                  QString::number(defaults.m_lightDir[1], 'g', 9)});
    // Also false when the interpreter can't be started, so the exit code is read only after a real
    // run.
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const std::vector<float> reference = readFloats(dir.filePath("shade.f32"));
    // Three values per pixel, 57600 in all. An empty or cut-off result stops here, before it is
    // indexed.
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(kW) * kH * 3);
    float worst = 0.0f;
    int darkened = 0;
    // The shader's pixels have four floats and the reference three, hence the two strides; alpha
    // is not compared.
    for (std::size_t p = 0; p < static_cast<std::size_t>(kW) * kH; ++p) {
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(rgba[p * 4 + c] - reference[p * 3 + c]));
      // Unshaded grey is 220 / 255 = 0.863, so a red value below 0.8 marks a shaded pixel. The
      // count shows that the comparison covered more than flat areas.
      darkened += reference[p * 3] < 0.8f ? 1 : 0;
    }
    std::printf("%s, exponent scale %g: largest difference from the formula %.4f over %d shaded pixels\n",
                perspective ? "perspective" : "orthographic", expScale, worst, darkened);
    // 0.02 is about 5 of 255 levels.
    EXPECT_LE(worst, 0.02f);
    EXPECT_GT(darkened, 50) << "the scene has shaded pixels to compare";
  }
}

// A width of 3 makes the quarter-size buffer 3 / 4 = 0 pixels wide. The filter must then offer no
// texture and leave the screen as it was.
TEST(EdlImage, ThreePixelWideViewDrawsNothing) {
  GlViewHarness harness(kW, kH);
  ASSERT_TRUE(harness.isValid()) << harness.error().toStdString();
  const auto scene = planeWithBox();
  harness.setCamera(topCamera(false));
  harness.renderCloud(*scene, 3.0f);
  QImage before;
  harness.runFilter([&](GLuint depthTexture, GLuint colourTexture, const GlViewHarness::Viewport& v) {
    QOpenGLFunctions_2_1* gl = harness.view().gl();
    // A known colour fills the screen first, so that anything the filter drew over it would show
    // in the final comparison.
    gl->glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    before = harness.view().image();
    // The filter's GL calls need the view's context to be current, so it is made current again
    // after the image has been taken.
    harness.view().makeCurrent();
    vkEDLFilter filter;
    QString error;
    // The result is not tested here; what counts is that shade() draws nothing and getTexture()
    // gives 0 afterwards.
    filter.init(3, static_cast<unsigned>(v.height), edl_test::shadersPath(), error);
    vkGlFilter::ViewportParameters parameters = parametersOf(v);
    filter.shade(depthTexture, colourTexture, parameters);
    EXPECT_EQ(filter.getTexture(), 0u);
    harness.view().makeCurrent();
  });
  const QImage screen = harness.view().image();
  // Compares the whole images exactly, so a single changed pixel fails the test.
  EXPECT_EQ(screen, before);
}

}  // namespace
