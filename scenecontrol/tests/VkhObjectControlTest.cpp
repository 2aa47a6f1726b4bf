/*
 * Checks VKHObjectControl through its public calls, first without an object and then on small
 * trees and two-point clouds built in memory. Apart from the null case, the tests that make a
 * control hand it a raw pointer to an object they own themselves, and some then change that
 * object's metadata between calls. The control therefore has to read children and metadata at the
 * time of the call, not when it is constructed. The box tests share one cloud builder, and the
 * join tests settle who owns the resulting cloud.
 */
#include "SceneControlMessageCapture.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkHObject.h"
#include "vkPointCloud.h"
#include "vkhost_testkit/CloudBuilder.h"

#include <ql_test/RunCommand.h>

#include <QCoreApplication>
#include <QTranslator>
#include <QVector3D>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <functional>

namespace {

using KT::SceneControl::VKHObjectControl;

// Compared in full with the captured message; three of the null-object calls are expected to write
// it.
const QString kObjectNullText = "hobject is nullptr or source list pointcloud is empty!";

// The box runs from (-1, 0, zMin) to (3, 2, zMax). Its extents differ per axis, so a result taken
// from the wrong axis or corner shows up in the numbers.
std::unique_ptr<vkPointCloud> objectBoxCloud(float zMin, float zMax) {
  return vkhost_testkit::CloudBuilder("box").point(-1.0f, 0.0f, zMin).point(3.0f, 2.0f, zMax).build();
}

// A child listed under `parent`, owned by it.
vkHObject* objectAddChild(vkHObject& parent, const QString& name) {
  auto* child = new vkHObject(name);
  // With -1 as the position the child goes behind the earlier ones; the order expected from
  // getChildren depends on that. The returned pointer is for looking only: the parent deletes the
  // child, so it dangles once the parent is gone.
  parent.addChild(child, vkHObject::DP_PARENT_OF_OTHER, -1);
  return child;
}

TEST(VkhObjectControl, NullObjectGivesEmptyResultsAndTheTexts) {
  scenecontrol_test::QtMessageCapture capture;
  VKHObjectControl control(nullptr);
  struct Case {
    const char* operation;
    std::function<bool()> emptyResult;
    bool writesText;
  };
  // Preset to values no calculation here would give, so that the axis range case can tell that a
  // failing call leaves its output argument untouched.
  Vector2Tpl<double> range(7.0, 8.0);
  const Case cases[] = {
      {"getChildren", [&] { return control.getChildren().empty(); }, false},
      {"getChildNode", [&] { return control.getChildNode("flag") == nullptr; }, false},
      {"createChildNodeName", [&] { return control.createChildNodeName("Floor").isNull(); }, true},
      {"addScalarFeatureField", [&] { return !control.addScalarFeatureField("f"); }, false},
      {"appendFilterPointCloud",
       [&] { return control.appendFilterPointCloud({}) == nullptr; }, false},
      {"calculateGraphicsEntityAxisRange",
       [&] {
         return control.calculateGraphicsEntityAxisRange({0, 0, 1}, range) == -1 && range.x == 7.0 &&
                range.y == 8.0;
       },
       true},
      {"exeTransformEntityBoxZ",
       [&] { return control.exeTransformEntityBoxZ(QVector3D(1, 2, 3)) == Vector3Tpl<double>(0, 0, 0); }, true},
      {"exeTransformEntityPosition",
       [&] {
         return control.exeTransformEntityPosition(QVector3D(1.5f, 2, 3)) == Vector3Tpl<double>(1.5, 2, 3);
       },
       false},
  };
  for (const Case& c : cases) {
    // The number of messages is checked per operation, so whatever an earlier case wrote has to go
    // first.
    capture.clear();
    EXPECT_TRUE(c.emptyResult()) << c.operation;
    if (c.writesText) {
      // An ASSERT, because front() on an empty list would be undefined behaviour.
      ASSERT_EQ(capture.entries().size(), 1u) << c.operation;
      const auto& e = capture.entries().front();
      EXPECT_EQ(e.type, QtDebugMsg) << c.operation;
      EXPECT_EQ(e.text, kObjectNullText) << c.operation;
      // Three methods write the same text, so the recorded function is what ties a message to the
      // operation that was called.
      EXPECT_TRUE(e.function.contains(QString("KT::SceneControl::VKHObjectControl::") + c.operation))
          << e.function.toStdString();
    } else {
      EXPECT_TRUE(capture.entries().empty()) << c.operation;
    }
  }
}

TEST(VkhObjectControl, IsAParentlessQObjectWithoutSignalsOrSlots) {
  vkHObject object("o");
  VKHObjectControl control(&object);
  EXPECT_EQ(control.parent(), nullptr);
  EXPECT_STREQ(VKHObjectControl::staticMetaObject.className(), "KT::SceneControl::VKHObjectControl");
  // methodCount() includes inherited methods. Equality with QObject therefore means that the class
  // adds no signal, slot or invokable method of its own.
  EXPECT_EQ(VKHObjectControl::staticMetaObject.methodCount(), QObject::staticMetaObject.methodCount());
  EXPECT_EQ(VKHObjectControl::staticMetaObject.propertyCount(), QObject::staticMetaObject.propertyCount());
  // qt_metacast compares the full name, namespaces included, and gives null when nothing matches.
  EXPECT_EQ(control.qt_metacast("KT::SceneControl::VKHObjectControl"), &control);
  // Making a control must not hang anything into the tree it looks at.
  EXPECT_EQ(object.getChildrenNumber(), 0u);
}

// Answers every lookup with "context|source", which makes the otherwise invisible translation
// context part of the result.
class ObjectContextTranslator : public QTranslator {
 public:
  QString translate(const char* context, const char* source, const char*, int) const override {
    return QString::fromLatin1(context) + "|" + QString::fromLatin1(source);
  }
};

TEST(VkhObjectControl, TrTranslatesInTheClassContext) {
  // QCoreApplication keeps references to argc and argv, so these locals are declared before it and
  // outlive it.
  int argc = 1;
  char name[] = "scenecontrol_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  ObjectContextTranslator translator;
  // The translator is a local too; it is taken out again below before it is destroyed.
  QCoreApplication::installTranslator(&translator);
  EXPECT_EQ(VKHObjectControl::tr("Floor"), "KT::SceneControl::VKHObjectControl|Floor");
  QCoreApplication::removeTranslator(&translator);
}

TEST(VkhObjectControl, ChildrenAndChildNodeByFlag) {
  vkHObject object("o");
  vkHObject* plain = objectAddChild(object, "plain");
  vkHObject* isFalse = objectAddChild(object, "false");
  // Stands before the matching child and has the same key, so a search that only asks whether the
  // key exists would stop here and return the wrong node.
  isFalse->setMetaData("flag", false);
  vkHObject* text = objectAddChild(object, "text");
  text->setMetaData("flag", "true");
  vkHObject* boolean = objectAddChild(object, "bool");
  boolean->setMetaData("other", true);
  // Hangs below "plain", not below the object itself, to show that the search does not descend.
  vkHObject* grandChild = objectAddChild(*plain, "grand");
  grandChild->setMetaData("deep", true);

  VKHObjectControl control(&object);
  EXPECT_EQ(control.getChildren(), (std::vector<vkHObject*>{plain, isFalse, text, boolean}));
  EXPECT_EQ(control.getChildNode("flag"), text);      // the text "true"; false does not match
  EXPECT_EQ(control.getChildNode("other"), boolean);  // the boolean true
  EXPECT_EQ(control.getChildNode("missing"), nullptr);
  EXPECT_EQ(control.getChildNode("deep"), nullptr);  // direct children only
  EXPECT_EQ(control.getChildNode(""), nullptr);
  text->setMetaData("", true);
  EXPECT_EQ(control.getChildNode(""), nullptr);
}

// Suffixes are tried from 1 upwards against whole names. With Floor1 and Floor3 present the answer
// is Floor2, while the number of children plus one would give Floor3, which is taken. "Floor01"
// does not block "Floor1", since names are compared as text and not by their number.
TEST(VkhObjectControl, ChildNodeNameTakesTheSmallestFreeSuffix) {
  struct Case {
    std::vector<QString> children;
    QString base;
    QString expected;
  };
  const Case cases[] = {
      {{"Floor1", "Floor3"}, "Floor", "Floor2"},
      {{"Floor1", "Floor2"}, "Floor", "Floor3"},
      {{"floor1"}, "Floor", "Floor1"},  // compared exactly
      {{"Floor01", "Floor 1"}, "Floor", "Floor1"},
      {{}, "", "1"},
      {{"1", "2"}, "", "3"},
  };
  for (const Case& c : cases) {
    // A new object for each case, or names from the case before would count as taken.
    vkHObject object("o");
    for (const QString& n : c.children)
      objectAddChild(object, n);
    EXPECT_EQ(VKHObjectControl(&object).createChildNodeName(c.base), c.expected) << c.expected.toStdString();
  }
}

TEST(VkhObjectControl, ScalarFeatureFieldBecomesCurrentEvenWhenItExists) {
  auto cloud = objectBoxCloud(0, 1);
  VKHObjectControl control(cloud.get());
  ASSERT_TRUE(control.addScalarFeatureField(QString::fromUtf8("H\xc3\xb6he")));
  // The name went in as a QString decoded from the two UTF-8 bytes C3 B6 and is found here under
  // the single byte F6, so the control narrows field names to Latin-1.
  const int index = cloud->getScalarFieldIndexByName("H\xf6he");  // Latin-1
  ASSERT_GE(index, 0);
  EXPECT_EQ(cloud->getCurrentInScalarFieldIndex(), index);
  EXPECT_EQ(cloud->getCurrentOutScalarFieldIndex(), index);
  EXPECT_TRUE(control.addScalarFeatureField(QString::fromUtf8("H\xc3\xb6he")));
  EXPECT_EQ(cloud->getCurrentInScalarFieldIndex(), -1);
  EXPECT_EQ(cloud->getCurrentOutScalarFieldIndex(), -1);
  EXPECT_EQ(cloud->getNumberOfScalarFields(), 1u);

  EXPECT_FALSE(control.addScalarFeatureField(""));
  // A plain object is not a point cloud and has nowhere to keep a field, so the call is refused.
  vkHObject group("group");
  EXPECT_FALSE(VKHObjectControl(&group).addScalarFeatureField("f"));
}

// The first value is the axis times the box's upper corner (3, 2, 5), the second the axis times
// the lower corner (-1, 0, 2). They are not sorted: along (0, 0, -1) the "top" is -5 and the
// "bottom" -2.
TEST(VkhObjectControl, AxisRangeIsTheBoxAlongTheAxis) {
  auto cloud = objectBoxCloud(2.0f, 5.0f);
  // A disabled child is left out of the box.
  auto* hidden = vkhost_testkit::CloudBuilder("far").point(0, 0, 100).build().release();
  hidden->setEnabled(false);
  // Takes over the pointer released from the builder's unique_ptr; the flag makes the cloud delete
  // it.
  cloud->addChild(hidden, vkHObject::DP_PARENT_OF_OTHER, -1);
  VKHObjectControl control(cloud.get());
  struct Case {
    Vector3Tpl<double> axis;
    double top;
    double bottom;
  };
  const Case cases[] = {
      {{0, 0, 1}, 5.0, 2.0},
      {{0, 0, -1}, -5.0, -2.0},
      {{0, 0, 2}, 10.0, 4.0},  // not normalised
      {{1, 0, 0}, 3.0, -1.0},
      // 0.1 * 3 + 0.7 * 5 in double, rounded to float
      {{0.1, 0.0, 0.7}, static_cast<double>(static_cast<float>(0.1 * 3.0 + 0.7 * 5.0)), static_cast<double>(static_cast<float>(0.1 * -1.0 + 0.7 * 2.0))},
  };
  for (const Case& c : cases) {
    Vector2Tpl<double> range;
    EXPECT_EQ(control.calculateGraphicsEntityAxisRange(c.axis, range), 0);
    // Exact comparison works because the expected values for the tilted axis pass through the same
    // rounding to float; the plain double near 3.8 would not match.
    EXPECT_EQ(range.x, c.top) << c.axis.x << " " << c.axis.y << " " << c.axis.z;
    EXPECT_EQ(range.y, c.bottom) << c.axis.x << " " << c.axis.y << " " << c.axis.z;
  }
  // With an object present the position comes back widened to double, where the null object gave
  // zeros.
  EXPECT_EQ(control.exeTransformEntityBoxZ(QVector3D(1.25f, 2, 3)), Vector3Tpl<double>(1.25, 2, 3));
}

TEST(VkhObjectControl, PositionMovesOntoTheTopAlongTheAxis) {
  auto cloud = objectBoxCloud(2.0f, 5.0f);
  VKHObjectControl control(cloud.get());
  // These fractions are exact in binary, so widening them to double changes nothing and exact
  // comparison is allowed.
  const QVector3D p(0.5f, 0.25f, 0.75f);

  // An axis component of 1 or more replaces that coordinate by the top.
  struct Case {
    QVector3D axis;
    Vector3Tpl<double> expected;
  };
  const Case cases[] = {
      {{0, 0, 1}, {0.5, 0.25, 5.0}},
      {{1, 0, 0}, {3.0, 0.25, 0.75}},
      {{0, 1, 1}, {0.5, 7.0, 0.75}},  // y before z; the top along (0, 1, 1) is 2 + 5
  };
  for (const Case& c : cases) {
    // Overwrites the axis of the case before; the same control is used throughout and must pick up
    // the new value.
    cloud->setMetaData("axistype", c.axis);
    EXPECT_EQ(control.exeTransformEntityPosition(p), c.expected);
  }

  // A tilted axis without a plane centre: z becomes the box top along it.
  const QVector3D tilted(0.6f, 0.0f, 0.8f);
  cloud->setMetaData("axistype", tilted);
  // The axis is stored as floats, so the expected value starts from 0.6f and 0.8f widened to
  // double, not from 0.6 and 0.8. The result is about 5.8.
  const double topAlong = static_cast<double>(static_cast<float>(3.0 * double(0.6f) + 5.0 * double(0.8f)));
  EXPECT_EQ(control.exeTransformEntityPosition(p), Vector3Tpl<double>(0.5, 0.25, topAlong));

  // With a plane centre: the projection along the axis onto the plane,
  // checked against numpy in double from the float inputs.
  const QVector3D centre(1.1f, -0.4f, 6.3f);
  cloud->setMetaData("top_plane_center", centre);
  const Vector3Tpl<double> r = control.exeTransformEntityPosition(p);
  // Worked by hand: centre times axis is 0.66 + 5.04 = 5.7, point times axis 0.3 + 0.6 = 0.9. The
  // point thus moves 4.8 along the axis, from (0.5, 0.25, 0.75) to about (3.38, 0.25, 4.59). The
  // script takes its inputs through float32 to start from the same values as the C++ side.
  const ql_test::CommandResult oracle = ql_test::runPythonCode(
      "import numpy as np, sys\n"
      "a = np.array([0.6, 0.0, 0.8], dtype=np.float32).astype(np.float64)\n"
      "c = np.array([1.1, -0.4, 6.3], dtype=np.float32).astype(np.float64)\n"
      "p = np.array([0.5, 0.25, 0.75], dtype=np.float32).astype(np.float64)\n"
      "r = p + (c.dot(a) - p.dot(a)) / a.dot(a) * a\n"
      "assert abs((r - c).dot(a)) < 1e-12\n"
      "print('%.17g %.17g %.17g' % tuple(r))\n");
  ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
  double ex = 0, ey = 0, ez = 0;
  // Seventeen significant digits bring each double back unchanged, so printing and scanning add no
  // error of their own.
  ASSERT_EQ(std::sscanf(oracle.out.c_str(), "%lf %lf %lf", &ex, &ey, &ez), 3);
  EXPECT_NEAR(r.x, ex, 1e-6);
  EXPECT_NEAR(r.y, ey, 1e-6);
  EXPECT_NEAR(r.z, ez, 1e-6);

  // A centre that does not convert to a vector counts as none.
  cloud->setMetaData("top_plane_center", QString("not a vector"));
  EXPECT_EQ(control.exeTransformEntityPosition(p), Vector3Tpl<double>(0.5, 0.25, topAlong));

  // No axis but a centre: there is no plane to project onto (the quotient
  // would be NaN); z takes the box top along the zero axis, 0.
  cloud->removeMetaData("axistype");
  // The centre was replaced by text above, so it is set again to leave the missing axis as the
  // only difference.
  cloud->setMetaData("top_plane_center", centre);
  EXPECT_EQ(control.exeTransformEntityPosition(p), Vector3Tpl<double>(0.5, 0.25, 0.0));
}

TEST(VkhObjectControl, JoinAddsOneEmptyLinkedResultChild) {
  auto held = objectBoxCloud(0, 1);
  auto a = objectBoxCloud(0, 2);
  auto b = objectBoxCloud(0, 3);
  // The control is a temporary that ends with this statement, so the result must not depend on it.
  // The null entry in the list has to be tolerated.
  std::shared_ptr<vkPointCloud> result =
      VKHObjectControl(held.get()).appendFilterPointCloud({a.get(), nullptr, b.get()});
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->getName(), "res_tree");
  EXPECT_EQ(result->size(), 0u);
  EXPECT_EQ(result->getPointSize(), 0);
  ASSERT_EQ(held->getChildrenNumber(), 1u);
  EXPECT_EQ(held->getChild(0), result.get());
  // The object lists the result but must not delete it, since the shared_ptr does; ownership on
  // both sides would free it twice.
  EXPECT_FALSE(held->isOwnedChild(result.get()));
  // The sources keep their two points each.
  EXPECT_EQ(a->size(), 2u);
  EXPECT_EQ(b->size(), 2u);
}

// Both orders of release run clean under AddressSanitizer
// (scripts/sanitize.sh address scenecontrol_tests 'VkhObjectControl.Join*').
TEST(VkhObjectControl, JoinResultOutlivesOrPrecedesTheHeldObject) {
  {
    auto held = objectBoxCloud(0, 1);
    std::shared_ptr<vkPointCloud> result = VKHObjectControl(held.get()).appendFilterPointCloud({});
    // The result goes first, so the object still alive must drop it from its children or it would
    // keep a dangling pointer.
    result.reset();
    EXPECT_EQ(held->getChildrenNumber(), 0u);
  }
  {
    auto held = std::make_unique<vkHObject>("held");
    std::shared_ptr<vkPointCloud> result = VKHObjectControl(held.get()).appendFilterPointCloud({});
    // Now the parent goes first. The result must survive that and have its parent pointer cleared.
    held.reset();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getName(), "res_tree");
    EXPECT_EQ(result->getParent(), nullptr);
  }
}

}  // namespace
