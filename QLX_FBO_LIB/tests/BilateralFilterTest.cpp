// The bilateral smoothing filter: its distance table, its output against a
// numpy computation of the same formula, its failures and the GL state it
// leaves behind.
#include "FboTestSupport.h"
#include "QLX_FBO_LIB/vkBilateralFilter.h"

#include "ql_test/Screenshot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using vkhost_gltestkit::GLTestView;

// Reads the protected table and half size.
class TableProbe : public vkBilateralFilter {
 public:
  const std::vector<float>& table() const { return m_dampingTable; }
  unsigned halfSize() const { return m_halfSize; }
};

// Raw single-precision values in the machine's byte order, as np.fromfile reads them. A short
// write counts as a failure.
bool writeFloats(const QString& path, const std::vector<float>& values) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) &&
         file.write(reinterpret_cast<const char*>(values.data()), static_cast<qint64>(values.size() * sizeof(float))) ==
             static_cast<qint64>(values.size() * sizeof(float));
}

// A file that cannot be opened gives an empty vector, which the callers' size checks then catch.
// Bytes at the end that do not fill a float are dropped.
std::vector<float> readFloats(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  const QByteArray bytes = file.readAll();
  std::vector<float> values(static_cast<std::size_t>(bytes.size()) / sizeof(float));
  std::memcpy(values.data(), bytes.constData(), values.size() * sizeof(float));
  return values;
}

// Runs the Python oracle with the arguments; its standard output.
QString runPython(const QString& script, const QStringList& arguments) {
  QProcess python;
  python.start("/usr/bin/python3", QStringList{"-c", script} + arguments);
  // The limit is 60 seconds. ADD_FAILURE marks the test as failed but lets it run on, so callers
  // check the amount of output before they index into it.
  if (!python.waitForFinished(60000) || python.exitCode() != 0) {
    ADD_FAILURE() << "python failed: " << python.readAllStandardError().toStdString();
    return QString();
  }
  return QString::fromUtf8(python.readAllStandardOutput());
}

// The script prints the nine entries row by row, i outside and j inside, which is the table's own
// order i (N + 1) + j. It computes in float32 because the table does.
TEST(BilateralTable, MatchesASinglePrecisionComputation) {
  TableProbe filter;
  filter.setParams(2, 2.0f, 0.4f);
  const QString out = runPython(
      "import numpy as np\n"
      "n = 2; s = np.float32(2.0)\n"
      "d = np.float32(2.0) * (np.float32(n) * s) ** 2\n"
      "for i in range(n + 1):\n"
      "  for j in range(n + 1):\n"
      "    print(repr(float(np.exp(-np.float32(i * i + j * j) / d, dtype=np.float32))))\n",
      {});
  const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
  // Fatal, so that the loop below never indexes past the output of a failed script.
  ASSERT_EQ(lines.size(), 9);
  for (int k = 0; k < 9; ++k)
    EXPECT_FLOAT_EQ(filter.table()[static_cast<std::size_t>(k)], lines[k].toFloat()) << "entry " << k;
  // Entry 1 is i = 0, j = 1, so the squared distance is 1; the denominator is 2 (2 * 2)^2 = 32.
  // This check does not depend on Python.
  EXPECT_FLOAT_EQ(filter.table()[1], std::exp(-1.0f / 32.0f));
}

TEST(BilateralTable, HalfSizeIsLimitedAndSmallerSizesKeepTheRest) {
  TableProbe filter;
  // The half size 9 becomes 7, which uses all 64 entries. The denominator is 2 (7 * 3)^2 = 882 and
  // the smallest entry is exp(-98 / 882), about 0.89. As the table starts with zeros, a positive
  // value everywhere shows that each entry was written.
  filter.setParams(9, 3.0f, 0.4f);
  EXPECT_EQ(filter.halfSize(), 7u);
  ASSERT_EQ(filter.table().size(), 64u);
  for (float v : filter.table())
    EXPECT_GT(v, 0.0f);
  const std::vector<float> large = filter.table();
  // Half size 1 has a stride of 2 and rewrites entries 0 to 3 only. Entry 3 is i = j = 1 with a
  // denominator of 2, hence exp(-2 / 2); the entries from 4 on must still hold the values of the
  // large table.
  filter.setParams(1, 1.0f, 0.2f);
  EXPECT_EQ(filter.halfSize(), 1u);
  EXPECT_FLOAT_EQ(filter.table()[0], 1.0f);
  EXPECT_FLOAT_EQ(filter.table()[3], std::exp(-2.0f / 2.0f));
  for (std::size_t k = 4; k < 64; ++k)
    EXPECT_EQ(filter.table()[k], large[k]) << "entry " << k;
}

TEST(BilateralTable, ZeroHalfSizeOrSigmaNeverGivesNaN) {
  struct Case {
    unsigned halfSize;
    float sigma;
  };
  // Both cases make the denominator 0. With half size 0 only the centre is written, and the rest
  // stays from the constructor's table; with sigma 0 the other eight entries of the 3 x 3 table
  // become exp(-inf) = 0.
  for (const Case& c : {Case{0, 2.0f}, Case{2, 0.0f}}) {
    TableProbe filter;
    filter.setParams(c.halfSize, c.sigma, 0.4f);
    EXPECT_EQ(filter.table()[0], 1.0f);
    for (float v : filter.table())
      EXPECT_FALSE(std::isnan(v));
  }
}

constexpr int kW = 64;
constexpr int kH = 48;
constexpr int kStep = 32;  // first column of the far half

// Each test gets its own view, and with it an OpenGL context of kW x kH pixels. A fatal failure in
// SetUp() keeps the test body from running, so the tests may use gl without checking it.
class BilateralFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(view.isValid()) << view.error().toStdString();
    gl = view.gl();
  }

  // A noisy image, dark on the near half (x < kStep) and bright on the far
  // half, with the depth stepping at the same column.
  void makeInputs() {
    // The fixed seed gives the same image on every run.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-30, 30);
    colour.resize(static_cast<std::size_t>(kW) * kH * 4);
    depth.resize(static_cast<std::size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // With noise of at most 30 either way the near half lies in 30 .. 90 and the far half in
        // 160 .. 220: no value leaves the range of a byte and the two halves never overlap.
        const int base = x < kStep ? 60 : 190;
        unsigned char* p = &colour[(static_cast<std::size_t>(y) * kW + x) * 4];
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<unsigned char>(base + noise(random));
        p[3] = 255;
        depth[static_cast<std::size_t>(y) * kW + x] = x < kStep ? 0.25f : 0.75f;
      }
    colourTexture = texture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, colour.data());
    depthTexture = texture(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
  }

  GLuint texture(GLint internalFormat, GLenum format, GLenum type, const void* pixels) {
    GLuint t = 0;
    gl->glGenTextures(1, &t);
    gl->glBindTexture(GL_TEXTURE_2D, t);
    // Nearest filtering gives the shader exact texels and needs no mipmaps, of which there are
    // none.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    // Clamping repeats the border texel for neighbours outside the image; the numpy reference
    // clips its indices to the same effect.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // This and the next parameter matter for the depth texture only: its plain depth is read, in
    // red, green and blue.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
    // The vectors hold their rows without padding.
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, kW, kH, 0, format, type, pixels);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    return t;
  }

  // Three floats per pixel, bottom row first, as OpenGL stores the image. Texture 0 is bound
  // afterwards.
  std::vector<float> readRgb(GLuint t) {
    std::vector<float> rgb(static_cast<std::size_t>(kW) * kH * 3);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl->glBindTexture(GL_TEXTURE_2D, t);
    gl->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_FLOAT, rgb.data());
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    return rgb;
  }

  static QImage imageOf(const std::vector<float>& rgb) {
    QImage image(kW, kH, QImage::Format_RGB32);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float* p = &rgb[(static_cast<std::size_t>(y) * kW + x) * 3];
        // Row 0 is the bottom one in OpenGL and the top one in QImage, so y = 0 goes to image row
        // 47.
        image.setPixel(x, kH - 1 - y, qRgb(qRound(p[0] * 255), qRound(p[1] * 255), qRound(p[2] * 255)));
      }
    return image;
  }

  // The projection fills elements 0 to 15 and the model-view matrix 16 to 31; one array lets a
  // test compare both at once.
  std::array<GLfloat, 32> matrices() {
    std::array<GLfloat, 32> m{};
    gl->glGetFloatv(GL_PROJECTION_MATRIX, m.data());
    gl->glGetFloatv(GL_MODELVIEW_MATRIX, m.data() + 16);
    return m;
  }

  GLTestView view{kW, kH};
  QOpenGLFunctions_2_1* gl = nullptr;
  std::vector<unsigned char> colour;
  std::vector<float> depth;
  GLuint colourTexture = 0;
  GLuint depthTexture = 0;
};

// Checks the filter twice: pixel by pixel against numpy, then by its effect on the edge, where a
// plain mean over the same window serves as the counterexample.
TEST_F(BilateralFilterTest, SmoothingMatchesNumpyAndKeepsTheDepthEdge) {
  makeInputs();
  vkBilateralFilter filter;
  const unsigned halfSize = 2;
  const float spatialSigma = 2.0f;
  // Across the step the depths differ by 0.5, so a neighbour on the other side has its weight
  // multiplied by exp(-0.25 / 0.02), about 0.000004. It hardly counts.
  const float depthSigma = 0.1f;
  filter.setParams(halfSize, spatialSigma, depthSigma);
  QString error;
  ASSERT_TRUE(filter.init(kW, kH, fbo_test::shadersPath(), error)) << error.toStdString();
  EXPECT_EQ(filter.getDescription(), "Bilateral smooth");
  // shade() sets matrices but no viewport, so the viewport must already match the size given to
  // init().
  gl->glViewport(0, 0, kW, kH);
  vkGlFilter::ViewportParameters parameters;
  filter.shade(depthTexture, colourTexture, parameters);
  ASSERT_NE(filter.getTexture(), 0u);
  const std::vector<float> ours = readRgb(filter.getTexture());
  ASSERT_EQ(gl->glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // The same formula (see bilateral.frag) and a plain mean filter of the
  // same window, with the edges clamped as the textures are.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::vector<float> colourFloats;
  // Every fourth byte is alpha and is left out. Dividing by 255 gives the values a shader reads
  // from an 8-bit texture.
  for (std::size_t i = 0; i < colour.size(); ++i)
    if (i % 4 != 3)
      colourFloats.push_back(colour[i] / 255.0f);
  ASSERT_TRUE(writeFloats(dir.filePath("colour.f32"), colourFloats));
  ASSERT_TRUE(writeFloats(dir.filePath("depth.f32"), depth));
  // The arguments arrive as sys.argv[1] to [6]: folder, width, height, half size, spatial sigma,
  // depth sigma. The weighted sum is divided by the sum of the weights, so the result needs no
  // normalised table. The plain mean divides by (2 * 2 + 1)^2 = 25 instead.
  runPython(
      "import sys, numpy as np\n"
      "folder, w, h, n, ss, sd = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), "
      "np.float32(sys.argv[5]), np.float32(sys.argv[6])\n"
      "img = np.fromfile(folder + '/colour.f32', dtype=np.float32).reshape(h, w, 3)\n"
      "dep = np.fromfile(folder + '/depth.f32', dtype=np.float32).reshape(h, w)\n"
      "den = np.float32(2) * (np.float32(n) * ss) ** 2\n"
      "out = np.zeros_like(img); mean = np.zeros_like(img); wsum = np.zeros((h, w), np.float32)\n"
      "ys, xs = np.mgrid[0:h, 0:w]\n"
      "for dy in range(-n, n + 1):\n"
      "  for dx in range(-n, n + 1):\n"
      "    qy = np.clip(ys + dy, 0, h - 1); qx = np.clip(xs + dx, 0, w - 1)\n"
      "    spatial = np.exp(-np.float32(dx * dx + dy * dy) / den)\n"
      "    delta = dep[qy, qx] - dep\n"
      "    wgt = spatial * np.exp(-(delta * delta) / (np.float32(2) * sd * sd))\n"
      "    out += wgt[..., None] * img[qy, qx]; wsum += wgt; mean += img[qy, qx]\n"
      "(out / wsum[..., None]).astype(np.float32).tofile(folder + '/bilateral.f32')\n"
      "(mean / (2 * n + 1) ** 2).astype(np.float32).tofile(folder + '/mean.f32')\n",
      {dir.path(), QString::number(kW), QString::number(kH), QString::number(halfSize), QString::number(spatialSigma),
       QString::number(depthSigma)});
  const std::vector<float> reference = readFloats(dir.filePath("bilateral.f32"));
  const std::vector<float> mean = readFloats(dir.filePath("mean.f32"));
  // Also stops the test when the script failed, because its files then read as empty vectors.
  ASSERT_EQ(reference.size(), ours.size());
  ASSERT_EQ(mean.size(), ours.size());
  float worst = 0.0f;
  for (std::size_t i = 0; i < ours.size(); ++i)
    worst = std::max(worst, std::abs(ours[i] - reference[i]));
  // Two steps of an 8-bit channel. The buffer's GL_RGB format leaves the stored precision to the
  // driver, so an exact match cannot be expected.
  EXPECT_LE(worst, 2.0f / 255.0f);

  // Contrast across the step: the mean filter blurs it, ours keeps it.
  auto contrast = [](const std::vector<float>& rgb) {
    // The red value of column 32 minus that of column 31, averaged over the rows so that the noise
    // largely cancels.
    double sum = 0.0;
    for (int y = 0; y < kH; ++y)
      sum += rgb[(static_cast<std::size_t>(y) * kW + kStep) * 3] - rgb[(static_cast<std::size_t>(y) * kW + kStep - 1) * 3];
    return sum / kH;
  };
  // The base values are 190 and 60, hence 130 before scaling. In the mean filter the 5-pixel
  // window holds three far columns at column 32 and two at column 31, so about a fifth of the step
  // remains, well under the limit of half.
  const double step = 130.0 / 255.0;
  EXPECT_GT(contrast(ours), 0.9 * step);
  EXPECT_LT(contrast(mean), 0.5 * step);
  std::vector<float> before;
  for (std::size_t i = 0; i < colourFloats.size(); ++i)
    before.push_back(colourFloats[i]);
  ql_test::saveScreenshot(imageOf(before), "before");
  ql_test::saveScreenshot(imageOf(ours), "after");
  ql_test::saveScreenshot(imageOf(mean), "mean");
}

TEST_F(BilateralFilterTest, NullSizeLeavesTheFilterInvalid) {
  struct Case {
    unsigned w;
    unsigned h;
  };
  // The size is checked before anything is created, so no texture may exist afterwards.
  for (const Case& c : {Case{0, 10}, Case{10, 0}}) {
    vkBilateralFilter filter;
    QString error;
    EXPECT_FALSE(filter.init(c.w, c.h, fbo_test::shadersPath(), error));
    EXPECT_EQ(error, "[Bilateral] Null texture size");
    EXPECT_EQ(filter.getTexture(), 0u);
  }
}

TEST_F(BilateralFilterTest, MissingFragmentFileFreesTheFrameBuffer) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir().mkpath(dir.filePath("Bilateral")));
  // With only the vertex file present the first stage compiles and the second fails, which leaves
  // a half-loaded program for init() to clear. The second init() below succeeds only if that stage
  // was removed.
  ASSERT_TRUE(QFile::copy(fbo_test::shadersPath() + "/Bilateral/bilateral.vert", dir.filePath("Bilateral/bilateral.vert")));
  vkBilateralFilter filter;
  QString error;
  EXPECT_FALSE(filter.init(kW, kH, dir.path(), error));
  EXPECT_EQ(error, "[Bilateral] Can't load bilateral shaders");
  EXPECT_EQ(filter.getTexture(), 0u);

  // With the files in place a second init loads the program.
  EXPECT_TRUE(filter.init(kW, kH, fbo_test::shadersPath(), error)) << error.toStdString();
  EXPECT_NE(filter.getTexture(), 0u);
}

// Covers the three ways through shade(): the early return, the pass with pushed and popped
// matrices, and the pass under the caller's matrices. Only the state left behind is checked, not
// the picture drawn.
TEST_F(BilateralFilterTest, ShadeLeavesTheMatricesAsTheyWere) {
  makeInputs();
  struct Case {
    const char* name;
    bool initialise;
    bool keepViewport;
  };
  const std::vector<Case> cases = {
      {"uninitialised", false, false}, {"own matrices", true, false}, {"existing viewport", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vkBilateralFilter filter;
    filter.useExistingViewport(c.keepViewport);
    QString error;
    if (c.initialise)
      ASSERT_TRUE(filter.init(kW, kH, fbo_test::shadersPath(), error)) << error.toStdString();
    // A screen of one colour and matrices of the caller's.
    view.makeCurrent();
    gl->glViewport(0, 0, kW, kH);
    gl->glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glMatrixMode(GL_PROJECTION);
    gl->glLoadIdentity();
    // Neither matrix is the identity or the filter's own projection, so one that was not restored
    // would show in the comparison.
    gl->glOrtho(-3, 5, -2, 7, -1, 4);
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glLoadIdentity();
    gl->glTranslatef(1.0f, 2.0f, 3.0f);
    const auto before = matrices();
    vkGlFilter::ViewportParameters parameters;
    filter.shade(depthTexture, colourTexture, parameters);
    // Exact equality is right here: popping a matrix brings back the stored values without any
    // computation.
    EXPECT_EQ(matrices(), before);
    // The screen is untouched: the filter draws into its own buffer only.
    view.makeCurrent();
    const QImage screen = view.image();
    // The clear colour 0.2, 0.4, 0.6 times 255 is 51, 102, 153. The mask drops the alpha byte,
    // which is not under test.
    EXPECT_EQ(screen.pixel(kW / 2, kH / 2) & 0xFFFFFF, qRgb(51, 102, 153) & 0xFFFFFF);
    GLint active = 0;
    gl->glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
  }
}

// Runs without a view: setting parameters and cloning need no OpenGL context.
TEST(BilateralClone, CopiesTheParametersButNotTheSetUp) {
  TableProbe filter;
  filter.setParams(3, 1.5f, 0.3f);
  std::unique_ptr<vkGlFilter> copy(filter.clone());
  auto* probe = static_cast<TableProbe*>(static_cast<vkBilateralFilter*>(copy.get()));
  EXPECT_EQ(probe->halfSize(), 3u);
  // The whole tables agree because both objects went from the default half size 2 straight to 3.
  // That rewrites the first 16 entries, and the other 48 are still zero in each.
  EXPECT_EQ(probe->table(), filter.table());
  EXPECT_EQ(copy->getTexture(), 0u);
  EXPECT_EQ(copy->getDescription(), "Bilateral smooth");
}

}  // namespace
