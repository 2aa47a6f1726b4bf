// The filter's defaults and its set-up of frame buffers, smoothing stages and
// programs.
#include "EdlTestSupport.h"
#include "vkhost_gltestkit/GLTestView.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

namespace {

using edl_test::EdlProbe;
using vkhost_gltestkit::GLTestView;

// The probe gives access to the filter's protected members. No GL view is needed, because the
// constructor only fills tables and creates no GL object.
TEST(EdlFilterDefaults, TablesNeighboursAndLight) {
  EdlProbe filter;
  EXPECT_FLOAT_EQ(filter.m_expScale, 100.0f);
  struct Stage {
    bool enabled;
    unsigned halfSize;
    float spatial;
    float depth;
  };
  const std::array<Stage, 3> stages = {Stage{false, 1, 1.0f, 0.2f}, Stage{true, 2, 2.0f, 0.4f}, Stage{true, 2, 2.0f, 0.4f}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(filter.m_smoothing[i].enabled, stages[i].enabled);
    EXPECT_EQ(filter.m_smoothing[i].halfSize, stages[i].halfSize);
    EXPECT_EQ(filter.m_smoothing[i].spatialSigma, stages[i].spatial);
    EXPECT_EQ(filter.m_smoothing[i].depthSigma, stages[i].depth);
    EXPECT_FALSE(filter.m_smoothing[i].filter);
  }
  // Entries come in x, y pairs. Direction 0 is (1, 0) and direction 1 is (0.7071, 0.7071); these
  // narrow to exact floats, so EXPECT_EQ will do.
  EXPECT_EQ(filter.m_neighbours[0], 1.0f);
  EXPECT_EQ(filter.m_neighbours[1], 0.0f);
  EXPECT_EQ(filter.m_neighbours[2], 0.70710677f);
  EXPECT_EQ(filter.m_neighbours[3], 0.70710677f);
  // Direction 2 has a cosine near 6e-17 instead of 0, so the expected value is computed in double
  // and narrowed just as the constructor does it. Entry 13 is the sine of direction 6, at 270
  // degrees.
  EXPECT_EQ(filter.m_neighbours[4], static_cast<float>(std::cos(2 * std::acos(-1.0) / 4)));
  EXPECT_EQ(filter.m_neighbours[13], static_cast<float>(std::sin(6 * std::acos(-1.0) / 4)));
  // The tiny rest comes from rounding pi/2 to single precision, hence the comparison with a few
  // units of tolerance.
  EXPECT_FLOAT_EQ(filter.m_lightDir[0], -4.371139e-8f);
  EXPECT_FLOAT_EQ(filter.m_lightDir[1], -4.371139e-8f);
  EXPECT_EQ(filter.m_lightDir[2], 1.0f);
}

TEST(EdlFilterDefaults, CloneKeepsExponentAndLightOnly) {
  EdlProbe filter;
  filter.m_expScale = 42.0f;
  filter.m_lightDir = {0.1f, 0.2f, 0.9f};
  // Both smoothing values differ from the defaults, so a clone that copied them would be noticed
  // below.
  filter.m_smoothing[0].enabled = true;
  filter.m_smoothing[1].halfSize = 5;
  std::unique_ptr<vkGlFilter> copy(filter.clone());
  auto* probe = static_cast<EdlProbe*>(static_cast<vkEDLFilter*>(copy.get()));
  EXPECT_EQ(probe->m_expScale, 42.0f);
  EXPECT_EQ(probe->m_lightDir, filter.m_lightDir);
  EXPECT_FALSE(probe->m_smoothing[0].enabled) << "default smoothing";
  EXPECT_EQ(probe->m_smoothing[1].halfSize, 2u);
  // Without an init there is no mix buffer, and getTexture() answers 0.
  EXPECT_EQ(copy->getTexture(), 0u);
}

class EdlFilterSetupTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
  // without a working view.
  void SetUp() override { ASSERT_TRUE(view.isValid()) << view.error().toStdString(); }
  GLTestView view{8, 8};
};

TEST_F(EdlFilterSetupTest, ScaleBuffersUseIntegerDivision) {
  struct Case {
    unsigned w;
    unsigned h;
    std::array<unsigned, 6> sizes;
  };
  // The six sizes are width and height for scales 1, 2 and 4. The odd case loses its remainders:
  // 1001 / 2 is 500 and 601 / 4 is 150, the same small buffers as for 1000 x 600.
  for (const Case& c : {Case{1000, 600, {1000, 600, 500, 300, 250, 150}}, Case{1001, 601, {1001, 601, 500, 300, 250, 150}}}) {
    SCOPED_TRACE(c.w);
    EdlProbe filter;
    QString error;
    ASSERT_TRUE(filter.init(c.w, c.h, edl_test::shadersPath(), error)) << error.toStdString();
    EXPECT_TRUE(filter.valid());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(filter.m_scaleFbos[i]);
      EXPECT_EQ(filter.m_scaleFbos[i]->width(), c.sizes[2 * i]);
      EXPECT_EQ(filter.m_scaleFbos[i]->height(), c.sizes[2 * i + 1]);
    }
    ASSERT_TRUE(filter.m_mixFbo);
    EXPECT_EQ(filter.m_mixFbo->width(), c.w);
    // The texture exists as soon as init succeeds, before anything is shaded.
    EXPECT_NE(filter.getTexture(), 0u);
    // By default scale 1 is not smoothed; 2 and 4 are.
    EXPECT_FALSE(filter.m_smoothing[0].filter);
    EXPECT_TRUE(filter.m_smoothing[1].filter);
    EXPECT_TRUE(filter.m_smoothing[2].filter);
  }
}

TEST_F(EdlFilterSetupTest, NullSizeIsRefused) {
  EdlProbe filter;
  QString error;
  // One zero side is enough for the refusal, which comes before any GL call.
  EXPECT_FALSE(filter.init(0, 600, edl_test::shadersPath(), error));
  EXPECT_EQ(error, "Invalid texture size");
  EXPECT_FALSE(filter.valid());
}

TEST_F(EdlFilterSetupTest, MissingProgramFilesReleaseEverything) {
  // The smoothing program is there, the eye-dome ones are not.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir().mkpath(dir.filePath("Bilateral")));
  for (const char* name : {"bilateral.vert", "bilateral.frag"})
    ASSERT_TRUE(QFile::copy(edl_test::shadersPath() + "/Bilateral/" + name, dir.filePath(QString("Bilateral/") + name)));
  EdlProbe filter;
  QString error;
  // The shading program is loaded after the scale buffers, both smoothing filters and the mix
  // buffer are in place, so this failure gives release() all of them to free.
  EXPECT_FALSE(filter.init(64, 48, dir.path(), error));
  EXPECT_TRUE(error.contains("EDL/edl_shade.vert")) << error.toStdString();
  EXPECT_FALSE(filter.valid());
  EXPECT_EQ(filter.getTexture(), 0u);
  // These objects were created before the failure; a null pointer in each place shows that
  // release() ran.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(filter.m_scaleFbos[i]);
    EXPECT_FALSE(filter.m_smoothing[i].filter);
  }
  EXPECT_FALSE(filter.m_mixFbo);
}

TEST_F(EdlFilterSetupTest, SmoothingThatCannotLoadIsSwitchedOff) {
  // Eye-dome programs only: both smoothing stages fail and are switched off,
  // the filter still sets up.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir().mkpath(dir.filePath("EDL")));
  for (const char* name : {"edl_shade.vert", "edl_shade.frag", "edl_mix.vert", "edl_mix.frag"})
    ASSERT_TRUE(QFile::copy(edl_test::shadersPath() + "/EDL/" + name, dir.filePath(QString("EDL/") + name)));
  EdlProbe filter;
  QString error;
  // A failed smoothing does not count as a failed init, so the result is still true.
  EXPECT_TRUE(filter.init(64, 48, dir.path(), error));
  EXPECT_TRUE(filter.valid());
  // Stage 0 is off by default. Stages 1 and 2 start enabled, and they are the ones that show the
  // switching off.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(filter.m_smoothing[i].enabled);
    EXPECT_FALSE(filter.m_smoothing[i].filter);
  }
}

}  // namespace
