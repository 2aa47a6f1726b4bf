// The batch routine over scene entities: the field, the display before and
// after, the messages and the cancel between entities.
#include "SVFCommand.h"
#include "SVFRays.h"
#include "SVFTestSupport.h"

#include "vkColorScalesManager.h"
#include "vkProgressDialog.h"
#include "vkhost_testkit/CloudBuilder.h"
#include "vkhost_testkit/MeshBuilder.h"
#include "vkhost_testkit/vkSimpleMainApp.h"
#include "vkhostTesting.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using vkhost_testkit::vkSimpleMainApp;
// The tests look the result up under this exact name: an index of 0 or more means the field exists
// on the cloud, a negative one that it does not.
constexpr const char* kField = "Illuminance (SVF)";
constexpr unsigned kResolution = 64;

// The count of 16 is repeated in the expected progress texts as "Light: 16", so changing it here
// means changing them too.
std::vector<CCVector3> fewRays() {
  std::vector<CCVector3> rays;
  generateRays(16, rays, true);
  return rays;
}

// Fifty points on a 5 by 5 grid at two heights: i = 37 gives (2, 2, 1). The constant "Height"
// field means the cloud already owns a scalar field before the work adds its own.
std::unique_ptr<vkPointCloud> smallCloud(const QString& name) {
  vkhost_testkit::CloudBuilder builder(name);
  for (int i = 0; i < 50; ++i)
    builder.point(static_cast<float>(i % 5), static_cast<float>(i / 5 % 5), static_cast<float>(i / 25));
  return builder.field("Height", std::vector<float>(50, 1.0f)).build();
}

// A progress dialog that records what the work showed, and whose cancel
// query turns true once the given number of entities has started.
class ScriptedDialog : public vkProgressDialog {
 public:
  // With the default of 0 the dialog does not ask for a cancel. The watched container is kept as a
  // plain pointer, so it must outlive the dialog and list the entities in the order they are
  // processed.
  explicit ScriptedDialog(int cancelAtEntity = 0, const vkHObject::Container* watched = nullptr)
      : vkProgressDialog(true), m_cancelAt(cancelAtEntity), m_watched(watched) {}
  // Records first and then forwards, so the real dialog still behaves as usual.
  void setMethodTitle(const char* title) override {
    titles.append(QString::fromLocal8Bit(title));
    vkProgressDialog::setMethodTitle(title);
  }
  // The length of infos doubles as the count of entities started, which holds as long as the work
  // sets the info text once per entity.
  void setInfo(const char* info) override {
    infos.append(QString::fromLocal8Bit(info));
    // The n-th text belongs to the entity at index n - 1. The size check keeps any further text
    // from reading past the end of the container.
    if (m_watched && infos.size() <= static_cast<int>(m_watched->size())) {
      const vkHObject* entity = (*m_watched)[infos.size() - 1];
      statesWhileRunning.append(entity->isEnabled() && entity->isVisible());
    }
    vkProgressDialog::setInfo(info);
  }
  // With 2 this is false before the second text and stays true from then on, since infos only
  // grows. The cancel thus arrives once the second entity has started, not before it.
  bool isCancelRequested() override { return m_cancelAt > 0 && infos.size() >= m_cancelAt; }

  QStringList titles;
  QStringList infos;
  QList<bool> statesWhileRunning;

 private:
  int m_cancelAt;
  const vkHObject::Container* m_watched;
};

TEST(SVFProcess, EmptyCloudSucceedsAndWritesNothing) {
  svf_test::application();
  vkPointCloud empty("empty");
  vkSimpleMainApp app;
  ASSERT_TRUE(SVFCommand::Process({&empty}, fewRays(), false, kResolution, nullptr, &app));
  // The field must be created even though there are no points; the assertion that follows stops
  // the test before a null field is read.
  const vkScalarField* field = empty.getScalarField(empty.getScalarFieldIndexByName(kField));
  ASSERT_TRUE(field);
  EXPECT_EQ(field->size(), 0u);
  EXPECT_TRUE(app.console().empty());
  // An empty list of entities counts as success as well.
  EXPECT_TRUE(SVFCommand::Process({}, fewRays(), false, kResolution, nullptr, &app));
}

TEST(SVFProcess, AnEntityOfAnotherKindFailsWhileTheOthersAreProcessed) {
  svf_test::application();
  vkHObject plain("plain");
  // A mesh without a vertex cloud has nowhere to store a field, and it is expected to be reported
  // like the plain object.
  vkMesh noVertices(nullptr, "no vertices");
  auto before = smallCloud("before");
  auto after = smallCloud("after");
  vkSimpleMainApp app;
  // The two bad entities sit between the good ones, so the test shows both that the failure is
  // remembered to the end and that it does not stop the loop.
  EXPECT_FALSE(SVFCommand::Process({before.get(), &plain, &noVertices, after.get()}, fewRays(), false, kResolution,
                                   nullptr, &app));
  int invalid = 0;
  // Each comparison yields 0 or 1, so the sum counts the lines that match in both text and level.
  for (const auto& line : app.console())
    invalid += line.text == "Invalid object type" && line.level == vkMainAppInterface::ERR_CONSOLE_MESSAGE;
  EXPECT_EQ(invalid, 2);
  EXPECT_GE(before->getScalarFieldIndexByName(kField), 0);
  EXPECT_GE(after->getScalarFieldIndexByName(kField), 0);
}

TEST(SVFProcess, SuccessShowsTheFieldAndTurnsNormalsOff) {
  svf_test::application();
  // The overridden hasNormals makes this cloud the one that must trigger the warning.
  svf_test::CloudWithNormals cloud("with normals");
  for (int i = 0; i < 30; ++i)
    cloud.addPoint(CCVector3(static_cast<float>(i % 3), static_cast<float>(i / 3 % 5), static_cast<float>(i / 15)));
  cloud.showNormals(true);
  // Starting disabled and hidden makes the temporary switch visible: the dialog sees the state
  // while the work runs, and the checks at the end see it restored.
  cloud.setEnabled(false);
  cloud.setVisible(false);
  auto bowl = vkhost_testkit::makeOpenBowl(3, 8);
  // Only the flag is set here; the bowl's cloud reports no normals, so it must lose the flag
  // without a message.
  bowl->getAssociatedCloud()->showNormals(true);
  const vkHObject::Container entities{&cloud, bowl.get()};
  ScriptedDialog dialog(0, &entities);
  vkSimpleMainApp app;
  ASSERT_TRUE(SVFCommand::Process(entities, fewRays(), false, kResolution, &dialog, &app));

  EXPECT_TRUE(app.consoleContains("Entity 'with normals' normals have been automatically disabled",
                                  vkMainAppInterface::WRN_CONSOLE_MESSAGE));
  EXPECT_EQ(app.console().size(), 1u) << "the mesh has no normals: no message for it";
  auto* bowlCloud = static_cast<vkPointCloud*>(bowl->getAssociatedCloud());
  // The result for a mesh lives on its vertex cloud, so both entities are checked through a cloud.
  for (vkPointCloud* c : {static_cast<vkPointCloud*>(&cloud), bowlCloud}) {
    const int index = c->getScalarFieldIndexByName(kField);
    ASSERT_GE(index, 0);
    EXPECT_EQ(c->getCurrentInScalarFieldIndex(), index);
    EXPECT_EQ(c->getCurrentOutScalarFieldIndex(), index);
    EXPECT_EQ(c->getCurrentDisplayedScalarFieldIndex(), index);
    const vkScalarField* field = c->getScalarField(index);
    EXPECT_EQ(field->getColorScale(), vkColorScalesManager::GetDefaultScale(1));
    // A value is a share of the light directions, hence the bounds 0 and 1.
    EXPECT_GT(field->getMax(), 0.0f) << "range refreshed";
    EXPECT_LE(field->getMax(), 1.0f);
    EXPECT_FALSE(c->normalsShown());
    EXPECT_TRUE(c->sfShown());
  }
  EXPECT_TRUE(bowl->sfShown());
  EXPECT_FALSE(bowl->normalsShown());
  EXPECT_TRUE(cloud.isDisplayRefreshPending());
  EXPECT_TRUE(bowl->isDisplayRefreshPending());
  // Switched on while running, put back after.
  EXPECT_EQ(dialog.statesWhileRunning, (QList<bool>{true, true}));
  EXPECT_FALSE(cloud.isEnabled());
  EXPECT_FALSE(cloud.isVisible());
  // The progress texts.
  EXPECT_EQ(dialog.titles, (QStringList{"Shadow processing...", "Shadow processing..."}));
  // Clouds are announced by their number of points and meshes by their number of faces.
  EXPECT_EQ(dialog.infos.value(0), QString("Processing, please wait.\nLight: 16 Vertex: 30"));
  EXPECT_EQ(dialog.infos.value(1), QString("Processing, please wait.\nLight: 16 Faces: %1").arg(bowl->size()));
}

TEST(SVFProcess, ASecondRunReusesTheField) {
  svf_test::application();
  auto cloud = smallCloud("twice");
  // Both the dialog and the application may be null.
  ASSERT_TRUE(SVFCommand::Process({cloud.get()}, fewRays(), false, kResolution, nullptr, nullptr));
  const int index = cloud->getScalarFieldIndexByName(kField);
  // Counted after the first run, so an equal count later means that the second run added no field.
  const unsigned fields = cloud->getNumberOfScalarFields();
  // This has to be a copy, because the second run writes into the same field. Exact equality is
  // expected as the rays and the resolution are the same.
  const std::vector<float> first = cloud->getScalarField(index)->values();
  ASSERT_TRUE(SVFCommand::Process({cloud.get()}, fewRays(), false, kResolution, nullptr, nullptr));
  EXPECT_EQ(cloud->getNumberOfScalarFields(), fields);
  EXPECT_EQ(cloud->getScalarFieldIndexByName(kField), index);
  EXPECT_EQ(cloud->getScalarField(index)->values(), first);
}

TEST(SVFProcess, CancelDuringTheSecondEntityRestoresItsDisplayAndStops) {
  svf_test::application();
  struct Case {
    const char* name;
    bool showedField;
  };
  // The second cloud starts out showing either its scalar field or its colours, and the cancel
  // must bring back whichever it was.
  for (const Case& c : {Case{"an earlier field", true}, Case{"colours", false}}) {
    auto first = smallCloud("first");
    auto second = smallCloud("second");
    auto third = smallCloud("third");
    second->addScalarField("Intensity");
    second->setCurrentDisplayedScalarField(second->getScalarFieldIndexByName("Intensity"));
    second->showSF(c.showedField);
    third->setEnabled(false);
    const vkHObject::Container entities{first.get(), second.get(), third.get()};
    ScriptedDialog dialog(2, &entities);
    vkSimpleMainApp app;
    EXPECT_FALSE(SVFCommand::Process(entities, fewRays(), false, kResolution, &dialog, &app)) << c.name;

    // Results finished before the cancel are kept, while the interrupted entity loses its
    // unfinished field.
    EXPECT_GE(first->getScalarFieldIndexByName(kField), 0) << c.name;
    EXPECT_LT(second->getScalarFieldIndexByName(kField), 0) << c.name;
    if (c.showedField) {
      EXPECT_EQ(second->getCurrentDisplayedScalarFieldIndex(), second->getScalarFieldIndexByName("Intensity"));
      EXPECT_TRUE(second->sfShown());
    } else {
      EXPECT_TRUE(second->colorsShown());
      EXPECT_FALSE(second->sfShown());
    }
    // The order matters: the error for the entity comes first, then the warning for the whole run.
    ASSERT_EQ(app.console().size(), 2u) << c.name;
    EXPECT_EQ(app.console()[0].text, "An error occurred during entity 'second' illumination!");
    EXPECT_EQ(app.console()[0].level, vkMainAppInterface::ERR_CONSOLE_MESSAGE);
    EXPECT_EQ(app.console()[1].text, "Process has been cancelled by the user");
    EXPECT_EQ(app.console()[1].level, vkMainAppInterface::WRN_CONSOLE_MESSAGE);
    // The third is untouched.
    EXPECT_LT(third->getScalarFieldIndexByName(kField), 0);
    // Two texts for three entities show that the loop ended before the third was announced.
    EXPECT_EQ(dialog.infos.size(), 2);
    EXPECT_FALSE(third->isEnabled());
    EXPECT_FALSE(third->sfShown());
  }
}

TEST(SVFProcess, AFieldThatCannotBeAllocatedEndsTheRunAtOnce) {
  svf_test::application();
  auto first = smallCloud("first");
  auto second = smallCloud("second");
  vkSimpleMainApp app;
  // Armed only after the clouds are built, since smallCloud creates a "Height" field that could
  // use up the failure itself.
  vkhost::testing::FailNextAllocation(vkhost::testing::AllocationKind::ScalarField);
  EXPECT_FALSE(SVFCommand::Process({first.get(), second.get()}, fewRays(), false, kResolution, nullptr, &app));
  // Passing 0 is there to leave no forced failure behind for the tests that follow.
  vkhost::testing::FailNextAllocation(vkhost::testing::AllocationKind::ScalarField, 0);
  // A single message shows that the second cloud was not tried, unlike the run with an invalid
  // entity, which goes on.
  ASSERT_EQ(app.console().size(), 1u);
  EXPECT_EQ(app.console()[0].text,
            "Couldn't allocate a new scalar field for computing SVF field! Try to free some memory ...");
  EXPECT_EQ(app.console()[0].level, vkMainAppInterface::ERR_CONSOLE_MESSAGE);
  EXPECT_LT(first->getScalarFieldIndexByName(kField), 0);
  EXPECT_LT(second->getScalarFieldIndexByName(kField), 0);
}

}  // namespace
