/*
 * Checks the classification methods of VKHObjectControl: stamping one class code on a cloud,
 * splitting and merging by code, and moving a cloud between indoor class groups. Clouds for the
 * split carry an "Index" field with each point's original position, so a result can be traced back
 * to its source points. The group tests build a small tree of floor and wall groups and compare
 * names, metadata and order after a change. Refused changes are checked to leave the tree as it
 * was.
 */
#include "SceneControlMessageCapture.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkHObject.h"
#include "vkPointCloud.h"
#include "vkhost_testkit/CloudBuilder.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace {

using KT::SceneControl::VKHObjectControl;

// A cloud of `values.size()` points at x = index, with the class field when
// `values` is given.
std::unique_ptr<vkPointCloud> classifyCloud(const std::vector<float>& values, bool withField = true) {
  vkhost_testkit::CloudBuilder builder("scan");
  for (std::size_t i = 0; i < values.size(); ++i)
    builder.point(static_cast<float>(i), 0.0f, 0.0f);
  // Stored as a field because results are new clouds, in which a point's position no longer tells
  // which source point it was.
  builder.field("Index", [&] {
    std::vector<float> v;
    for (std::size_t i = 0; i < values.size(); ++i)
      v.push_back(static_cast<float>(i));
    return v;
  }());
  // Without the field, values only sets the number of points.
  if (withField)
    builder.field("Classification", values);
  return builder.build();
}

// Gives the source positions of a result's points in result order, or an empty list if the Index
// field was lost, which then fails the comparison with the expected positions.
std::vector<float> classifyIndices(const vkPointCloud& cloud) {
  std::vector<float> out;
  const vkScalarField* f = cloud.getScalarField(cloud.getScalarFieldIndexByName("Index"));
  for (unsigned i = 0; f && i < cloud.size(); ++i)
    out.push_back(f->getValue(i));
  return out;
}

bool classifyIsColour(const vkPointCloud& cloud, int r, int g, int b) {
  for (unsigned i = 0; i < cloud.size(); ++i) {
    const vkColor::Rgba c = cloud.getPointColor(i);
    if (c.r != r || c.g != g || c.b != b)
      return false;
  }
  // An empty cloud counts as not coloured, so a colour check cannot pass on a result without
  // points.
  return cloud.size() > 0;
}

// Codes 0 and 5 both have to fill the field and its range, but only code 0 may repaint the points.
TEST(ClassifyResult, StampSetsEveryValueAndWhitensOnlyForCodeZero) {
  struct Case {
    int code;
    bool white;
  };
  for (const Case c : {Case{0, true}, Case{5, false}}) {
    SCOPED_TRACE(c.code);
    auto cloud = vkhost_testkit::CloudBuilder("stamp")
                     .point(0, 0, 0)
                     .point(1, 0, 0)
                     .point(2, 0, 0)
                     .colors({vkColor::Rgba(10, 20, 30, 255), vkColor::Rgba(40, 50, 60, 255),
                              vkColor::Rgba(70, 80, 90, 255)})
                     .build();
    // Switched on first, so that the later check proves that the stamp turns the scalar field
    // display off.
    cloud->showSF(true);
    // No held object is needed, as the stamp works on the cloud passed in.
    VKHObjectControl control(nullptr);
    ASSERT_EQ(control.exePointCloudClassify(cloud.get(), c.code), cloud.get());
    const int index = cloud->getScalarFieldIndexByName("Classification");
    ASSERT_GE(index, 0);
    EXPECT_EQ(cloud->getCurrentDisplayedScalarFieldIndex(), index);
    const vkScalarField* field = cloud->getScalarField(index);
    ASSERT_EQ(field->size(), 3u);
    for (unsigned i = 0; i < 3; ++i)
      EXPECT_EQ(field->getValue(i), static_cast<float>(c.code));
    // Minimum and maximum both equal the code only if the range was updated after the values were
    // written.
    EXPECT_EQ(field->getMin(), static_cast<float>(c.code));
    EXPECT_EQ(field->getMax(), static_cast<float>(c.code));
    EXPECT_FALSE(cloud->sfShown());
    if (c.white) {
      EXPECT_TRUE(classifyIsColour(*cloud, 255, 255, 255));
    } else {
      EXPECT_EQ(cloud->getPointColor(1).g, 50);
      EXPECT_EQ(cloud->getPointColor(2).b, 90);
    }
    // A second stamp reuses the field.
    control.exePointCloudClassify(cloud.get(), 9);
    EXPECT_EQ(cloud->getNumberOfScalarFields(), 1u);
    EXPECT_EQ(cloud->getScalarField(index)->getValue(0), 9.0f);
  }
  EXPECT_EQ(VKHObjectControl(nullptr).exePointCloudClassify(nullptr, 3), nullptr);
}

// A value is cut toward zero to get its code, so 2.9 and 2.1 both fall in class 2 and -0.5 in
// class 0. NaN and 1e12, which does not fit an int, belong to no class, and their points appear in
// no result.
TEST(ClassifyResult, SplitTruncatesTowardZeroInAscendingCodes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<float> values;
    bool withField;
    std::map<int, std::vector<float>> classes;  // code -> point indices
  };
  const Case cases[] = {
      {"truncation", {2.9f, -0.5f, 7.0f, 2.1f}, true, {{0, {1}}, {2, {0, 3}}, {7, {2}}}},
      {"negative codes and values without a class", {-3.7f, nan, 1e12f, -3.0f}, true, {{-3, {0, 3}}}},
      {"no field: created, split by its initial zeros", {0, 0, 0}, false, {{0, {0, 1, 2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cloud = classifyCloud(c.values, c.withField);
    VKHObjectControl control(cloud.get());
    const auto result = control.getPointCloudClassifyResult();
    EXPECT_GE(cloud->getScalarFieldIndexByName("Classification"), 0);
    ASSERT_EQ(result.size(), c.classes.size());
    // The expected map runs in ascending key order, so walking both side by side also checks the
    // order of the result.
    auto expected = c.classes.begin();
    for (const auto& entry : result) {
      EXPECT_EQ(entry.first, expected->first);
      ASSERT_TRUE(entry.second);
      EXPECT_EQ(classifyIndices(*entry.second), expected->second);
      EXPECT_EQ(entry.second->getParent(), nullptr);
      ++expected;
    }
  }
}

TEST(ClassifyResult, UnionKeepsCloudOrderAndIgnoresRepeats) {
  // An indoor result: other, ceiling, floor, wall, ceiling, floor.
  auto cloud = classifyCloud({0, 7, 20, 17, 7.5f, 20});
  VKHObjectControl control(cloud.get());
  // The second list has another order and repeats 20, yet the outcome has to be the same: points
  // 1, 2, 4 and 5 in cloud order, with point 4 included because 7.5 is cut to 7.
  for (const std::vector<int>& codes : {std::vector<int>{7, 20}, std::vector<int>{20, 7, 20}}) {
    auto merged = control.getPointCloudMergeClassify(codes);
    ASSERT_TRUE(merged);
    EXPECT_EQ(classifyIndices(*merged), (std::vector<float>{1, 2, 4, 5}));
  }
  // A code that no point has gives an empty cloud, while null is the answer for an unusable held
  // object.
  auto none = control.getPointCloudMergeClassify({3});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size(), 0u);
}

// A null object logs one message per call, while a node that is not a cloud logs nothing; both
// give an empty split and a null merge.
TEST(ClassifyResult, NullOrNonCloudHeldObjectGivesEmptyResults) {
  scenecontrol_test::QtMessageCapture capture;
  VKHObjectControl nullControl(nullptr);
  EXPECT_TRUE(nullControl.getPointCloudClassifyResult().empty());
  EXPECT_FALSE(nullControl.getPointCloudMergeClassify({1}));
  EXPECT_EQ(capture.count("hobject is nullptr!"), 2);
  vkHObject node("node");
  VKHObjectControl nodeControl(&node);
  capture.clear();
  EXPECT_TRUE(nodeControl.getPointCloudClassifyResult().empty());
  EXPECT_FALSE(nodeControl.getPointCloudMergeClassify({1}));
  EXPECT_TRUE(capture.entries().empty());
}

// The tree of an indoor classification: root "Scan01" with a floor group of
// four clouds and a wall group of two, each cloud switchable.
struct IndoorTree {
  std::unique_ptr<vkHObject> root = std::make_unique<vkHObject>("Scan01");
  vkHObject* floors = nullptr;
  vkHObject* walls = nullptr;

  IndoorTree() {
    floors = group("Scan01-Floor", 20, 4);
    walls = group("Scan01-Wall", 17, 2);
  }
  // Adds a class group under root with clouds numbered from 0, such as Scan01-Floor[2]. Name,
  // "index" and child position agree at the start, so a test can see whether a change keeps them
  // in step.
  vkHObject* group(const QString& name, int code, int clouds) {
    auto* g = new vkHObject(name);
    g->setMetaData("indoortype", code);
    root->addChild(g, 24, -1);
    for (int i = 0; i < clouds; ++i) {
      auto cloud = vkhost_testkit::CloudBuilder(QString("%1[%2]").arg(name).arg(i))
                       .point(0, 0, 0)
                       .point(1, 0, 0)
                       .colors({vkColor::Rgba(1, 2, 3, 255), vkColor::Rgba(4, 5, 6, 255)})
                       .build();
      cloud->setMetaData("Classify", true);
      cloud->setMetaData("featuredetect", code);
      cloud->setMetaData("index", i);
      cloud->setMetaData("filename", "scan");
      g->addChild(cloud.release(), 24, -1);
    }
    return g;
  }
  vkPointCloud* cloud(vkHObject* g, unsigned i) const { return static_cast<vkPointCloud*>(g->getChild(i)); }
};

// Moves floor cloud 1 of 0 to 3 to the wall class. The clouds behind it close the gap, 2 becoming
// 1 and 3 becoming 2, and the moved cloud joins the end of the wall group, which held 0 and 1, as
// number 2.
TEST(ClassifyResult, ChangeRenumbersTheOldGroupAndJoinsTheClassGroup) {
  IndoorTree tree;
  vkPointCloud* moved = tree.cloud(tree.floors, 1);
  vkPointCloud* third = tree.cloud(tree.floors, 2);
  vkPointCloud* fourth = tree.cloud(tree.floors, 3);
  ASSERT_EQ(VKHObjectControl(moved).setClassifyTypeChange(17), 0);

  ASSERT_EQ(tree.floors->getChildrenNumber(), 3u);
  EXPECT_EQ(third->getName(), "Scan01-Floor[1]");
  EXPECT_EQ(fourth->getName(), "Scan01-Floor[2]");
  EXPECT_EQ(third->getMetaData("index"), QVariant(1));
  EXPECT_EQ(fourth->getMetaData("index"), QVariant(2));
  EXPECT_EQ(tree.floors->getChild(1), third);

  ASSERT_EQ(tree.walls->getChildrenNumber(), 3u);
  EXPECT_EQ(tree.walls->getChild(2), moved);
  EXPECT_EQ(moved->getParent(), tree.walls);
  EXPECT_TRUE(tree.walls->isOwnedChild(moved));
  // The new name starts with the cloud's "filename" entry, not with the root's name as in the
  // other clouds.
  EXPECT_EQ(moved->getName(), "scan-Wall[2]");
  EXPECT_EQ(moved->getMetaData("index"), QVariant(2u));  // stored as an unsigned int
  EXPECT_EQ(moved->getMetaData("featuredetect"), QVariant(17));
  EXPECT_TRUE(classifyIsColour(*moved, 210, 180, 140));
  EXPECT_TRUE(moved->colorsShown());
  EXPECT_EQ(tree.root->getChildrenNumber(), 2u);
}

// The first move creates a group as the third child of root and numbers its cloud 0. The second
// move, from the wall group, has to join that group as number 1 instead of creating a fourth. Code
// 3 shows the fallback to the name Unknown and the colour white.
TEST(ClassifyResult, ChangeToAClassWithoutGroupCreatesOneThatLaterCloudsJoin) {
  struct Case {
    int code;
    const char* group;
    int r, g, b;
  };
  const Case cases[] = {{7, "Scan01-Ceiling", 100, 149, 237},
                        {0, "Scan01-Other", 170, 170, 170},
                        {3, "Scan01-Unknown", 255, 255, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    IndoorTree tree;
    vkPointCloud* first = tree.cloud(tree.floors, 0);
    vkPointCloud* second = tree.cloud(tree.walls, 1);
    ASSERT_EQ(VKHObjectControl(first).setClassifyTypeChange(c.code), 0);
    ASSERT_EQ(tree.root->getChildrenNumber(), 3u);
    vkHObject* created = tree.root->getChild(2);
    EXPECT_EQ(created->getName(), c.group);
    EXPECT_EQ(created->getMetaData("indoortype"), QVariant(c.code));
    ASSERT_EQ(created->getChildrenNumber(), 1u);
    EXPECT_EQ(created->getChild(0), first);
    EXPECT_EQ(first->getName(), QString("scan-%1[0]").arg(QString(c.group).section('-', 1)));
    EXPECT_EQ(first->getMetaData("index"), QVariant(0));
    EXPECT_TRUE(classifyIsColour(*first, c.r, c.g, c.b));

    ASSERT_EQ(VKHObjectControl(second).setClassifyTypeChange(c.code), 0);
    EXPECT_EQ(tree.root->getChildrenNumber(), 3u);
    ASSERT_EQ(created->getChildrenNumber(), 2u);
    EXPECT_EQ(created->getChild(1), second);
    EXPECT_EQ(second->getMetaData("index"), QVariant(1u));
    EXPECT_EQ(tree.walls->getChildrenNumber(), 1u);
  }
}

// Setting the class a cloud already has succeeds silently; the three refusals return -1 with
// exactly one message each.
TEST(ClassifyResult, RefusedOrSameClassChangesNothing) {
  IndoorTree tree;
  vkPointCloud* target = tree.cloud(tree.floors, 1);
  vkPointCloud* locked = tree.cloud(tree.floors, 2);
  locked->removeMetaData("Classify");
  vkHObject plainNode("node");
  plainNode.setMetaData("Classify", true);
  struct Case {
    const char* what;
    vkHObject* object;
    int code;
    int result;
    const char* text;  // null: no message
  };
  const Case cases[] = {
      {"same class", target, 20, 0, nullptr},
      {"no Classify flag", locked, 17, -1, "Classify is error!"},
      {"not a cloud", &plainNode, 17, -1, "is not pointcloud!"},
      {"null object", nullptr, 17, -1, "hobject is nullptr or source list pointcloud is empty!"},
  };
  // Flattens what a change could touch into strings: five for each of the six clouds plus the
  // number of groups, 31 in all. Comparing the lists also catches a changed order or count.
  auto snapshot = [&] {
    QStringList s;
    for (vkHObject* g : {tree.floors, tree.walls})
      for (unsigned i = 0; i < g->getChildrenNumber(); ++i) {
        auto* c = tree.cloud(g, i);
        s << c->getName() << c->getMetaData("index").toString() << c->getMetaData("featuredetect").toString()
          << QString::number(c->getPointColor(0).r) << QString::number(c->colorsShown());
      }
    s << QString::number(tree.root->getChildrenNumber());
    return s;
  };
  const QStringList before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scenecontrol_test::QtMessageCapture capture;
    EXPECT_EQ(VKHObjectControl(c.object).setClassifyTypeChange(c.code), c.result);
    if (c.text) {
      ASSERT_EQ(capture.entries().size(), 1u);
      EXPECT_EQ(capture.entries().front().text, c.text);
    } else {
      EXPECT_TRUE(capture.entries().empty());
    }
    EXPECT_EQ(snapshot(), before);
  }
}

TEST(ClassifyResult, MissingMetadataReadsAsZeroAndEmpty) {
  // A cloud without "featuredetect", "index" and "filename": class 0 reads
  // as already set; another class renames it "-<class>" and renumbers the
  // group from position 1.
  IndoorTree tree;
  vkPointCloud* bare = tree.cloud(tree.floors, 0);
  for (const char* key : {"featuredetect", "index", "filename"})
    bare->removeMetaData(key);
  EXPECT_EQ(VKHObjectControl(bare).setClassifyTypeChange(0), 0);
  EXPECT_EQ(bare->getParent(), tree.floors);
  ASSERT_EQ(VKHObjectControl(bare).setClassifyTypeChange(17), 0);
  // The missing filename leaves only "-Wall", and the wall group already held two clouds, hence
  // number 2.
  EXPECT_EQ(bare->getName(), "-Wall[2]");
  // The cloud that was number 1 has moved up to 0.
  EXPECT_EQ(tree.cloud(tree.floors, 0)->getName(), "Scan01-Floor[0]");
}

// The cloud's group has no parent, so there is no root under which to find a class group; the
// second call passes no cloud at all. Both calls have to return without touching anything.
TEST(ClassifyResult, SwitchWithoutGroupOrRootChangesNothing) {
  vkHObject group("group");
  auto* cloud = new vkPointCloud("c");
  group.addChild(cloud, 24, -1);
  VKHObjectControl control(nullptr);
  control.switchIndoorClassifyType(17, cloud, "Wall");
  control.switchIndoorClassifyType(17, nullptr, "Wall");
  EXPECT_EQ(cloud->getName(), "c");
  EXPECT_EQ(cloud->getParent(), &group);
}

// Translates one word in one context only, so a translated name proves which context the lookup
// used.
class ClassifyTranslator : public QTranslator {
 public:
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char*, int) const override {
    if (QString(context) == "KT::SceneControl::VKHObjectControl" && QString(source) == "Wall")
      return "Mur";
    // A null string tells Qt that there is no translation, and the source text is used; that is
    // why Unknown stays unchanged below.
    return QString();
  }
};

TEST(ClassifyResult, ClassNamesAreTranslatedInTheFacadeContext) {
  // QCoreApplication refers to argc and argv for its whole life, so they are declared before app
  // and outlive it.
  int argc = 1;
  char name[] = "scenecontrol_tests";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app;
  if (!QCoreApplication::instance())
    app = std::make_unique<QCoreApplication>(argc, argv);
  ClassifyTranslator translator;
  QCoreApplication::installTranslator(&translator);
  IndoorTree tree;
  vkPointCloud* moved = tree.cloud(tree.floors, 3);
  vkPointCloud* other = tree.cloud(tree.floors, 0);
  VKHObjectControl(moved).setClassifyTypeChange(17);
  VKHObjectControl(other).setClassifyTypeChange(21);
  // Names are stored as text at the moment of the change, so they can still be checked after the
  // translator is gone.
  QCoreApplication::removeTranslator(&translator);
  EXPECT_EQ(moved->getName(), "scan-Mur[2]");
  EXPECT_EQ(tree.root->getChild(2)->getName(), "Scan01-Unknown");
}

}  // namespace
