// The command "SVF" through the test command line: its options, its errors
// and what it renames and exports.
#include "SVFCommand.h"
#include "SVFRays.h"
#include "SVFTestSupport.h"

#include "vkhost_testkit/CloudBuilder.h"
#include "vkhost_testkit/vkSimpleCommandLine.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using vkhost_testkit::vkSimpleCommandLine;
constexpr const char* kCommandField = "Illuminance (SVF)";

// A 4 x 5 x 3 grid of 60 distinct points; i = 23, for example, gives (3, 0, 1).
std::unique_ptr<vkPointCloud> scan() {
  vkhost_testkit::CloudBuilder builder("scan");
  for (int i = 0; i < 60; ++i)
    builder.point(static_cast<float>(i % 4), static_cast<float>(i / 4 % 5), static_cast<float>(i / 20));
  return builder.build();
}

// Empty when the cloud has no such field, so callers should first know that the computation
// succeeded.
std::vector<float> values(const vkPointCloud& cloud) {
  const vkScalarField* field = cloud.getScalarField(cloud.getScalarFieldIndexByName(kCommandField));
  return field ? field->values() : std::vector<float>();
}

TEST(SvfCommand, BadOptionValuesFailAndProcessNothing) {
  svf_test::application();
  struct Case {
    QStringList arguments;
    QString error;
  };
  // The cases cover text, a negative number, a missing value and trailing characters. The
  // lower-case option shows that names match in any case while the message keeps the upper-case
  // spelling. A ray count of 0 parses well and fails only in the ray generation.
  const Case cases[] = {
      {{"-N_RAYS", "abc"}, "Invalid parameter: value after \"-N_RAYS\""},
      {{"-N_RAYS", "-5"}, "Invalid parameter: value after \"-N_RAYS\""},
      {{"-180", "-N_RAYS"}, "Invalid parameter: value after \"-N_RAYS\""},
      {{"-RESOLUTION"}, "Invalid parameter: value after \"-RESOLUTION\""},
      {{"-resolution", "12x"}, "Invalid parameter: value after \"-RESOLUTION\""},
      {{"-N_RAYS", "0"}, "Failed to generate the set of rays"},
  };
  for (const Case& c : cases) {
    auto cloud = scan();
    vkSimpleCommandLine cmd(c.arguments);
    cmd.addCloud(cloud.get(), "scan");
    SVFCommand command;
    EXPECT_FALSE(command.process(cmd)) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(cmd.printed(), QStringList{"[SVF]"});
    EXPECT_EQ(cmd.errors(), QStringList{c.error}) << c.arguments.join(' ').toStdString();
    // Neither a field nor a new name may be left behind by a command that failed.
    EXPECT_LT(cloud->getScalarFieldIndexByName(kCommandField), 0);
    EXPECT_EQ(cmd.clouds()[0].basename, "scan");
  }
}

// The options are valid here, so the empty entity list is the only cause of the error.
TEST(SvfCommand, NoEntityIsAnError) {
  svf_test::application();
  vkSimpleCommandLine cmd({"-N_RAYS", "10"});
  SVFCommand command;
  EXPECT_FALSE(command.process(cmd));
  EXPECT_EQ(cmd.printed(), QStringList{"[SVF]"});
  EXPECT_EQ(cmd.errors(), QStringList{"No entity is loaded."});
}

TEST(SvfCommand, LowerHemisphereOptionUsesTheHalfOfTheDoublePartition) {
  svf_test::application();
  auto cloud = scan();
  // "-180" appears twice on purpose: the first is an option, the second follows the unknown
  // "-NEXT" and must not be consumed.
  vkSimpleCommandLine cmd({"-180", "-N_RAYS", "100", "-RESOLUTION", "64", "-NEXT", "-180"});
  cmd.addCloud(cloud.get(), "scan");
  SVFCommand command;
  ASSERT_TRUE(command.process(cmd)) << cmd.errors().join('\n').toStdString();
  // The first argument of another command stays, with everything after it.
  EXPECT_EQ(cmd.arguments(), (QStringList{"-NEXT", "-180"}));
  EXPECT_EQ(cmd.clouds()[0].basename, "scan_SVF");
  EXPECT_TRUE(cmd.exported().isEmpty()) << "no auto-save";

  // The same values as the lower half of a 200-region partition gives, and
  // not those of 100 directions over the whole sphere.
  for (const bool whole : {false, true}) {
    // A fresh copy for each pass, so that no field from the other pass is reused.
    auto copy = scan();
    std::vector<CCVector3> rays;
    ASSERT_TRUE(generateRays(100, rays, whole));
    ASSERT_TRUE(SVFCommand::Process({copy.get()}, rays, false, 64, nullptr, nullptr));
    // The values are compared exactly, which relies on equal rays and resolution rendering
    // equally. The inequality proves that "-180" has an effect at all.
    if (whole)
      EXPECT_NE(values(*copy), values(*cloud));
    else
      EXPECT_EQ(values(*copy), values(*cloud));
  }
}

TEST(SvfCommand, AutoSaveExportsEveryRenamedEntity) {
  svf_test::application();
  auto cloud = scan();
  auto second = scan();
  // "-IS_CLOSED" takes no value and is accepted although only clouds are loaded.
  vkSimpleCommandLine cmd({"-N_RAYS", "8", "-RESOLUTION", "32", "-IS_CLOSED"});
  cmd.addCloud(cloud.get(), "scan");
  cmd.addCloud(second.get(), "other");
  cmd.setAutoSaveMode(true);
  SVFCommand command;
  ASSERT_TRUE(command.process(cmd)) << cmd.errors().join('\n').toStdString();
  // Exports carry the new names, so renaming has to come before saving.
  EXPECT_EQ(cmd.exported(), (QStringList{"scan_SVF", "other_SVF"}));
  EXPECT_TRUE(cmd.arguments().isEmpty());
  EXPECT_GE(cloud->getScalarFieldIndexByName(kCommandField), 0);

  // An export error alone makes the command fail, even with a computation that works. The same
  // command object runs again, so it must not depend on its earlier run.
  auto failing = scan();
  vkSimpleCommandLine refusing({"-N_RAYS", "8", "-RESOLUTION", "32"});
  refusing.addCloud(failing.get(), "scan");
  refusing.setAutoSaveMode(true);
  refusing.setExportError("Disk full");
  EXPECT_FALSE(command.process(refusing));
  EXPECT_EQ(refusing.errors(), QStringList{"Disk full"});
}

// The arguments are valid, so the failure comes from the computation and is reported in general
// words; the entity keeps its name.
TEST(SvfCommand, AFailedComputationIsReported) {
  svf_test::application();
  auto cloud = scan();
  // A resolution of 0 makes no image.
  vkSimpleCommandLine cmd({"-RESOLUTION", "0", "-N_RAYS", "4"});
  cmd.addCloud(cloud.get(), "scan");
  SVFCommand command;
  EXPECT_FALSE(command.process(cmd));
  EXPECT_EQ(cmd.errors(), QStringList{"Process failed"});
  EXPECT_EQ(cmd.clouds()[0].basename, "scan");
}

}  // namespace
