// The drawable root: identity, metadata, flags, the copy into a target and
// the parent link.
#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/VectorCanvas.h"

#include "vkHObject.h"

#include <QDataStream>

#include <gtest/gtest.h>

#include <memory>

namespace {

using KT::GraphicsVector::GraphicsDrawObject;
using KT::GraphicsVector::GraphicsDrawType;
using KT::GraphicsVector::GraphicsVectorAdapter;
using KT::GraphicsVector::VectorCanvas;

// A drawable that shows its protected state and counts the draw-type calls
// a copy makes on it.
class Probe : public GraphicsDrawObject {
 public:
  void draw(vkGLDrawContext&) override {}
  // Counts the call and still forwards it, so the type is stored as usual while a copy's use of
  // this virtual setter becomes visible.
  void setGraphicsDrawType(GraphicsDrawType type) override {
    ++drawTypeCalls;
    GraphicsDrawObject::setGraphicsDrawType(type);
  }
  // An index other than 1 or 2 yields the third colour; there is no range check.
  QColor colour(int i) const { return i == 1 ? m_color1 : (i == 2 ? m_color2 : m_color3); }
  // setColor does not reach the first colour, so a test that needs a different value there has to
  // write the member directly.
  void setFirstColour(const QColor& c) { m_color1 = c; }
  // Writes the members directly, so a test can set all five at once without running any setter.
  void setFlags(bool saved, bool hover, bool attached, bool complete, bool drawOwn) {
    m_saved = saved;
    m_hover = hover;
    m_attached = attached;
    m_complete = complete;
    m_drawOwn = drawOwn;
  }
  int drawTypeCalls = 0;
};

TEST(DrawableRoot, IdsComeFromTheHostCounterAndColoursKeepTheFirstGrey) {
  // Fetched before any id is taken, so nothing done on its first creation can fall between the
  // consecutive ids compared below.
  GraphicsVectorAdapter::instance();
  auto first = std::make_shared<Probe>();
  vkHObject between("between");
  auto second = std::make_shared<Probe>();
  // Drawables and plain host objects share one counter: if the first gets n, the host object gets
  // n + 1 and the second drawable n + 2. The refreshed id must then exceed n + 2.
  EXPECT_EQ(first->getUniqueID() + 1, between.getUniqueID());
  EXPECT_EQ(between.getUniqueID() + 1, second->getUniqueID());
  const unsigned next = second->updateUniqueID();
  EXPECT_EQ(next, second->getUniqueID());
  EXPECT_GT(next, between.getUniqueID() + 1);

  const QColor grey(128, 128, 128, 255);
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(grey, first->colour(i)) << i;
  // The first argument leaves the first colour grey, the third ends up in colour 2 and the second
  // in colour 3. Callers must not expect the arguments in member order.
  first->setColor(Qt::red, Qt::green, Qt::blue);
  EXPECT_EQ(grey, first->colour(1));
  EXPECT_EQ(QColor(Qt::blue), first->colour(2));
  EXPECT_EQ(QColor(Qt::green), first->colour(3));

  // These setters return the new state rather than success, so passing false yields false although
  // the change took place.
  EXPECT_TRUE(first->setSelected(true));
  EXPECT_FALSE(first->setVisible(false));
  EXPECT_FALSE(first->setEnable(false));
  EXPECT_TRUE(first->isSelected());
  EXPECT_FALSE(first->isVisiable());
  EXPECT_FALSE(first->isEnable());
  EXPECT_TRUE(first->isGraphicsDrawType(KT::GraphicsVector::GraphicsDrawVector));
  EXPECT_TRUE(first->getName().isNull());
  EXPECT_FALSE(first->getMoveKpoint());
  EXPECT_FALSE(first->getContextGraphicsVector());
}

TEST(DrawableRoot, MergingMetadataKeepsOrReplaces) {
  struct Case {
    bool overwrite;
    int kept;
  };
  // Key "a" starts at 1 and the merged map holds 2: without overwriting it stays 1, with
  // overwriting it becomes 2. Key "b" is new and is added in both cases.
  for (const Case& c : {Case{false, 1}, Case{true, 2}}) {
    Probe object;
    object.setMetaData("a", 1);
    object.setMetaData(QMap<QString, QVariant>{{"a", 2}, {"b", "new"}}, c.overwrite);
    EXPECT_EQ(c.kept, object.getMetaData("a").toInt()) << c.overwrite;
    EXPECT_EQ("new", object.getMetaData("b").toString());
    EXPECT_FALSE(object.getMetaData("absent").isValid());
  }
}

TEST(DrawableRoot, FindAnswersItsOwnIdAndNeedsAnOwner) {
  auto owned = std::make_shared<Probe>();
  EXPECT_FALSE(owned->find(owned->getUniqueID() + 1000));
  // A match hands out a shared pointer to the object itself, which has to share ownership with the
  // existing one.
  EXPECT_EQ(owned, owned->find(owned->getUniqueID()));
  EXPECT_TRUE(owned->isContainUniqueID(owned->getUniqueID()));
  EXPECT_FALSE(owned->isContainUniqueID(owned->getUniqueID() + 1));

  Probe unowned;
  // A miss returns null before any shared pointer is needed, so it works on a stack object too.
  // Only a matching id throws std::bad_weak_ptr there, because no shared_ptr owns the object.
  EXPECT_FALSE(unowned.find(unowned.getUniqueID() + 1));
  EXPECT_THROW(unowned.find(unowned.getUniqueID()), std::bad_weak_ptr);
}

TEST(DrawableRoot, CloneThisCopiesExactlyTheListedFields) {
  // The drawables keep a plain pointer to the canvas, so it is declared first and destroyed last.
  VectorCanvas canvas;
  auto source = std::make_shared<Probe>();
  source->setEnable(false);
  source->setName("source");
  source->setGraphicsDrawType(KT::GraphicsVector::GraphicsDrawLayer);
  source->setColor(Qt::red, Qt::green, Qt::blue);
  // Yellow differs from the default grey, so the target's grey below proves that the first colour
  // is left out of the copy.
  source->setFirstColour(Qt::yellow);
  source->setSelected(true);
  source->setAcceptEnableMove(true);
  source->setVisible(false);
  vkGLMatrixd view;
  view.setTranslation(CCVector3d(1, 2, 3));
  source->setOwnViewMatd(view);
  source->setContextGraphicsVector(&canvas);
  // All five are true on the source, so the false values found on the target show that none of
  // them was carried over.
  source->setFlags(true, true, true, true, true);
  source->setMetaData("k", 1);

  auto target = std::make_shared<Probe>();
  auto parent = std::make_shared<Probe>();
  // The target gets its own parent and its id is noted, to show that a copy changes neither its
  // place nor its identity.
  target->setParent(parent);
  const unsigned targetID = target->getUniqueID();
  EXPECT_EQ(target, source->cloneThis(target));
  // The copy goes through the target's virtual setter exactly once, so an override of
  // setGraphicsDrawType takes part in cloning.
  EXPECT_EQ(1, target->drawTypeCalls);

  // Copied.
  EXPECT_FALSE(target->isEnable());
  EXPECT_EQ("source", target->getName());
  EXPECT_EQ(KT::GraphicsVector::GraphicsDrawLayer, target->getGraphicsDrawType());
  EXPECT_EQ(QColor(Qt::blue), target->colour(2));
  EXPECT_EQ(QColor(Qt::green), target->colour(3));
  EXPECT_TRUE(target->isSelected());
  EXPECT_TRUE(target->isAcceptEnableMove());
  EXPECT_FALSE(target->isVisiable());
  EXPECT_EQ(CCVector3d(1, 2, 3), target->getOwnViewMatd().getTranslationAsVec3D());
  EXPECT_EQ(&canvas, target->getContextGraphicsVector());
  // Kept.
  EXPECT_EQ(targetID, target->getUniqueID());
  EXPECT_EQ(QColor(128, 128, 128), target->colour(1));
  EXPECT_FALSE(target->isSaved());
  EXPECT_FALSE(target->isHover());
  EXPECT_FALSE(target->isAttached());
  EXPECT_FALSE(target->isCompleteGraphics());
  EXPECT_FALSE(target->isDrawOwn());
  EXPECT_FALSE(target->getMetaData("k").isValid());
  EXPECT_EQ(parent, target->getParent());

  // A null target is accepted and gives a null result.
  EXPECT_FALSE(source->cloneThis(nullptr));
}

TEST(DrawableRoot, MetaCastAnswersBothBasesAndTheParentLinkIsWeak) {
  auto object = std::make_shared<Probe>();
  EXPECT_STREQ("KT::GraphicsVector::GraphicsDrawObject", GraphicsDrawObject::staticMetaObject.className());
  EXPECT_EQ(static_cast<GraphicsDrawObject*>(object.get()),
            object->qt_metacast("KT::GraphicsVector::GraphicsDrawObject"));
  // With several bases, the enable_shared_from_this part can sit at another address than the
  // object. The inner cast adjusts the pointer before it becomes void*, and qt_metacast must
  // return that same adjusted address.
  EXPECT_EQ(static_cast<void*>(static_cast<std::enable_shared_from_this<GraphicsDrawObject>*>(object.get())),
            object->qt_metacast("std::enable_shared_from_this<GraphicsDrawObject>"));

  std::weak_ptr<Probe> watched;
  {
    auto parent = std::make_shared<Probe>();
    watched = parent;
    object->setParent(parent);
    EXPECT_EQ(parent, object->getParent());
  }
  // The child still refers to its parent here, yet the parent is gone. The link therefore does not
  // own it, and getParent answers null instead of a dangling pointer.
  EXPECT_TRUE(watched.expired());
  EXPECT_FALSE(object->getParent());
}

TEST(DrawableRoot, BaseAnswersOfTheVirtualInterface) {
  auto object = std::make_shared<Probe>();
  const CCVector3d p(1, 2, 3);
  // Filled with sevens so the check after getKpointContext2DPoint can show that a refused request
  // leaves the output untouched.
  CCVector3d out(7, 7, 7);
  EXPECT_FALSE(object->getBBox(true).isValid());
  EXPECT_FALSE(object->move2D(p));
  EXPECT_FALSE(object->move3D(p));
  EXPECT_FALSE(object->acceptSelected(p, p));
  EXPECT_FALSE(object->acceptSelected(QRectF(0, 0, 10, 10)));
  EXPECT_FALSE(object->resetGraphicsDrawObject());
  EXPECT_FALSE(object->updateGraphicsDrawThis(object));
  EXPECT_FALSE(object->getKpointContext2DPoint(p, out));
  EXPECT_EQ(CCVector3d(7, 7, 7), out);
  EXPECT_TRUE(object->resetGraphicsElement());
  EXPECT_TRUE(object->isAcceptGraphicsDrawUndo());
  EXPECT_TRUE(object->updateGraphicsPointValid(0, p));
  EXPECT_TRUE(object->updateGraphicsPointComplete(0, p));
  // The answer follows the complete flag: false on a fresh object, true once the graphics are
  // marked complete.
  EXPECT_FALSE(object->isAcceptAdsorption());
  object->setCompleteGraphics(true);
  EXPECT_TRUE(object->isAcceptAdsorption());
  object->setHover(true);
  EXPECT_TRUE(object->isHover());
  // The stream has no device, which suffices because the base versions are only expected to answer
  // true.
  QDataStream stream;
  EXPECT_TRUE(object->toBinaryFile(stream));
  EXPECT_TRUE(object->fromBinaryFile(stream));

  // The adapter's "graphicsdrawing" property, written by the application.
  auto adapter = GraphicsVectorAdapter::instance();
  EXPECT_FALSE(object->isGraphicsDrawing());
  adapter->setProperty("graphicsdrawing", true);
  EXPECT_TRUE(object->isGraphicsDrawing());
  // The adapter is shared across tests, so the property must not linger. Setting an invalid
  // QVariant removes a dynamic property in Qt.
  adapter->setProperty("graphicsdrawing", QVariant());

  // The fourth corner of a parallelogram, put onto the drawing's plane (z = 0
  // by default); nothing without a drawing.
  EXPECT_TRUE(object->crateQuadsRectangle({0, 0, 0}, {1, 0, 0}, {1, 1, 0}).isEmpty());
  VectorCanvas canvas;
  object->setContextGraphicsVector(&canvas);
  // The corner is first + third - second: x = 0.1 + 1 - 1 and y = 0 + 2 - 0, with z moved from 3
  // to the plane at 0. The given first corner comes back unchanged, still at z = 3.
  const auto quad = object->crateQuadsRectangle({0.1, 0, 3}, {1, 0, 3}, {1, 2, 3});
  ASSERT_EQ(4, quad.size());
  EXPECT_EQ(CCVector3d(0.1, 0, 3), quad[0]);
  // The sum is formed in single precision, giving about 0.10000002 instead of 0.1. The expectation
  // repeats the float arithmetic because the comparison is exact.
  EXPECT_EQ(CCVector3d(double(0.1f + 1.0f - 1.0f), 2.0, 0.0), quad[3]);
}

}  // namespace
