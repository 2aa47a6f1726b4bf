// What the host offers plug-ins beside their interfaces: installing the
// host's ID generator, the display requests of the ambient-occlusion
// computation, colour scales, progress texts and the plug-in log level.
#include "VKCoreLib/GenericProgressCallback.h"
#include "vkColorScalesManager.h"
#include "vkHObject.h"
#include "vkLog.h"
#include "vkPointCloud.h"
#include "vkhost_testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Covers services the host shares with its plug-ins: unique IDs, refresh requests, default colour
// scales, progress texts and a log level. Several of them rest on state that lives as long as the
// process, above all the installed ID generator, from which new objects draw their numbers. The
// helper here builds a generator that has already counted up to a given number, so the next ID is
// one higher. The other tests build small trees or clouds and read the state back directly.
vkUniqueIDGenerator::Shared generatorAt(unsigned last) {
  vkUniqueIDGenerator::Shared generator(new vkUniqueIDGenerator);
  generator->raiseTo(last);
  return generator;
}

TEST(HostPluginServices, InstalledGeneratorNeverRepeatsAnId) {
  // Objects made by earlier tests in the same process raise the shared counter, and past 40 the
  // exact IDs expected below would no longer come out.
  ASSERT_LE(vkObject::lastUniqueID(), 40u) << "this case needs a fresh process";
  vkObject::SetUniqueIDGenerator(generatorAt(40));
  ASSERT_EQ(vkObject::lastUniqueID(), 40u);

  // The host's generator stands lower: it takes over the larger counter.
  const vkUniqueIDGenerator::Shared host = generatorAt(5);
  // The larger of 40 and 5 wins, so the next object gets 41. Starting from 5 would hand out
  // numbers that may already be in use.
  vkObject::SetUniqueIDGenerator(host);
  EXPECT_EQ(vkObject::GetUniqueIDGenerator(), host);
  vkHObject object;
  EXPECT_EQ(object.getUniqueID(), 41u);
  EXPECT_EQ(host->getLast(), 41u);

  // A higher counter is kept; null changes nothing.
  vkObject::SetUniqueIDGenerator(generatorAt(100));
  // Here the new generator is ahead, 100 against 41, and keeps its count.
  EXPECT_EQ(vkHObject().getUniqueID(), 101u);
  const vkUniqueIDGenerator::Shared current = vkObject::GetUniqueIDGenerator();
  vkObject::SetUniqueIDGenerator(vkUniqueIDGenerator::Shared());
  EXPECT_EQ(vkObject::GetUniqueIDGenerator(), current);
  // The refused null used up no number, so 102 follows 101.
  EXPECT_EQ(vkHObject().getUniqueID(), 102u);
}

TEST(HostPluginServices, RefreshRequestReachesTheWholeTree) {
  vkHObject root;
  auto* owned = new vkHObject;
  vkHObject linked;
  auto* grandChild = new vkHObject;
  root.addChild(owned, true);
  root.addChild(&linked, false);
  owned->addChild(grandChild, true);
  vkHObject outside;
  for (vkHObject* o : {&root, owned, &linked, grandChild, &outside})
    EXPECT_FALSE(o->isDisplayRefreshPending());
  // Started in the middle of the tree, the request goes down to the grandchild but not up to the
  // root.
  owned->prepareDisplayForRefresh_recursive();
  EXPECT_FALSE(root.isDisplayRefreshPending());
  EXPECT_TRUE(owned->isDisplayRefreshPending());
  EXPECT_TRUE(grandChild->isDisplayRefreshPending());
  root.prepareDisplayForRefresh_recursive();
  // The linked child is reached too, though the root does not own it.
  for (vkHObject* o : {&root, owned, &linked, grandChild})
    EXPECT_TRUE(o->isDisplayRefreshPending());
  EXPECT_FALSE(outside.isDisplayRefreshPending());
  root.markDisplayRefreshed();
  EXPECT_FALSE(root.isDisplayRefreshPending());
}

TEST(HostPluginServices, NormalsFlagsAndTheirDisplay) {
  vkPointCloud cloud;
  EXPECT_FALSE(cloud.hasNormals());
  EXPECT_FALSE(cloud.normalsShown());
  // Showing normals is a display setting of its own and can be switched on for a cloud that has
  // none.
  cloud.showNormals(true);
  EXPECT_TRUE(cloud.normalsShown());
  vkPointCloud copy(cloud);
  EXPECT_TRUE(copy.normalsShown()) << "a copy takes the display state";
}

TEST(HostPluginServices, DefaultScalesAreOneInstancePerNumber) {
  const vkColorScale::Shared first = vkColorScalesManager::GetDefaultScale(1);
  ASSERT_TRUE(first);
  // Comparing the shared pointers tests for the same instance, not for equal contents.
  EXPECT_EQ(first, vkColorScalesManager::GetDefaultScale(1));
  EXPECT_EQ(first->defaultNumber(), 1);
  const vkColorScale::Shared second = vkColorScalesManager::GetDefaultScale(2);
  EXPECT_NE(first, second);
  EXPECT_NE(first->getName(), second->getName());

  // A field keeps its scale through a clone of its cloud.
  vkPointCloud cloud;
  cloud.addPoint(CCVector3(0, 0, 0));
  const int index = cloud.addScalarField("Illuminance");
  ASSERT_GE(index, 0);
  // The field gets one value to match the cloud's single point before the cloud is cloned.
  cloud.getScalarField(index)->resizeSafe(1);
  EXPECT_FALSE(cloud.getScalarField(index)->getColorScale());
  cloud.getScalarField(index)->setColorScale(first);
  std::unique_ptr<vkPointCloud> clone(cloud.cloneThis());
  ASSERT_TRUE(clone);
  // The clone's field points to the same scale instance and not to a copy of it.
  EXPECT_EQ(clone->getScalarField(index)->getColorScale(), first);
}

// A callback that keeps nothing of the texts, as every landed one.
class PlainProgress : public VKCoreLib::GenericProgressCallback {
 public:
  void update(float) override {}
  bool isCancelRequested() override { return false; }
};

TEST(HostPluginServices, ProgressTextsAreOffByDefault) {
  PlainProgress progress;
  EXPECT_FALSE(progress.textCanBeEdited());
  // Even with texts switched off, a caller may set them without asking first; the calls just have
  // to return.
  progress.setMethodTitle("title");
  progress.setInfo("info");
}

TEST(HostPluginServices, PluginLevelReachesTheSinkAsGiven) {
  vkhost_testkit::LogCapture capture;
  vkLog::LogMessage("Could not load plugin resources: x", vkLog::LOG_PLUGIN);
  // Pins the number behind the name, so code that handles the level as a plain integer keeps its
  // meaning.
  EXPECT_EQ(static_cast<int>(vkLog::LOG_PLUGIN), 4);
  EXPECT_TRUE(capture.contains("Could not load plugin resources", vkLog::LOG_PLUGIN));
}

}  // namespace
