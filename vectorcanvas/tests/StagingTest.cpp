// The staging object of an interactive operation: its lists and types, the
// questions it asks its drawables, showing and withdrawing, following a
// position, and the drawables it frees.
#include "vectorcanvas/CacheCreateGraphicsCommand.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/VectorCanvas.h"

#include "DrawingShapes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using drawing_test::BareDrawable;
using drawing_test::KeyAnnotation;
using drawing_test::KeyLayer;
using drawing_test::KeyShape;
using KT::GraphicsVector::CacheCreateGraphicsCommand;
using KT::GraphicsVector::GraphicsDrawObject;
using KT::GraphicsVector::GraphicsVectorAdapter;
using KT::GraphicsVector::VectorCanvas;
using Objects = QList<std::shared_ptr<GraphicsDrawObject>>;
using Staging = CacheCreateGraphicsCommand;

// Drives a staging object through small scenarios and checks its answers, its two lists and what
// it does to the drawing. A table holds one lambda per scenario, and a loop gives each lambda a
// fresh canvas and staging object, with the canvas set as the adapter's context for as long as the
// lambda runs. That shared context is how exeAttached finds the drawing, so it must be set before
// a check and cleared before the canvas dies. The second test leaves the canvas out and watches
// reference counts when a staging object is destroyed.
std::shared_ptr<KeyShape> square(double x0, double y0, double x1, double y1) {
  return std::make_shared<KeyShape>(QList<Vector3Tpl<double>>{{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}});
}

// Members are destroyed in reverse order, so staging goes before the canvas its drawables may have
// been attached to.
struct Scene {
  VectorCanvas canvas;
  Staging staging;
};

class StagingObject : public ::testing::Test {
 protected:
  // The adapter is shared between tests, and a context left behind would point to a Scene that has
  // gone off the stack. The loop below resets it too, but an exception out of a check would skip
  // that reset.
  void TearDown() override { GraphicsVectorAdapter::instance()->setContextGraphicsVector(nullptr); }
};

TEST_F(StagingObject, EdgeCases) {
  const auto adapter = GraphicsVectorAdapter::instance();
  struct Case {
    const char* name;
    std::function<void(Scene&)> check;
  };
  const Case cases[] = {
      {"a new object holds new drawables",
       [](Scene& s) {
         // Type 0 is the starting type, which later rows rely on when they set none. With no
         // drawables to say no, both questions below are answered true.
         EXPECT_TRUE(s.staging.isCacheGraphicsType(Staging::CacheNewGraphics));
         EXPECT_TRUE(s.staging.empty());
         EXPECT_TRUE(s.staging.IsCompleteGraphics());
         EXPECT_TRUE(s.staging.isAcceptGraphicsDrawUndo());
       }},
      {"type 1 with no clones and a full graphics list is empty",
       [](Scene& s) {
         s.staging.setCacheGraphicsType(Staging::CacheEditGraphics);
         s.staging.appendGraphics(square(0, 0, 1, 1));
         // In type 1 the clone list alone decides: one graphic and no clone still counts as empty,
         // and the clone added next turns the answer.
         EXPECT_TRUE(s.staging.empty());
         s.staging.appendCloneGraphics(square(0, 0, 1, 1));
         EXPECT_FALSE(s.staging.empty());
         s.staging.setCacheGraphicsType(Staging::CacheFollowGraphics);
         // One call empties both lists, as the clone check two lines on shows.
         s.staging.clearGraphics();
         EXPECT_TRUE(s.staging.empty());
         EXPECT_TRUE(s.staging.getCloneGraphicsObject().isEmpty());
         // Both lists are still empty here, so the false comes from the type value 5 alone.
         s.staging.setCacheGraphicsType(static_cast<Staging::CacheGraphicsType>(5));
         EXPECT_FALSE(s.staging.empty());
       }},
      {"a list replaces, one drawable appends",
       [](Scene& s) {
         auto a = square(0, 0, 1, 1), b = square(1, 1, 2, 2), c = square(2, 2, 3, 3);
         s.staging.appendGraphics(a);
         // The list overload drops a and leaves {b, c}; the single overload then adds a at the
         // end. Comparison is by pointer, so these must be the same objects in the same order.
         s.staging.appendGraphics(Objects{b, c});
         EXPECT_EQ((Objects{b, c}), s.staging.getGraphicsObject());
         s.staging.appendGraphics(a);
         EXPECT_EQ((Objects{b, c, a}), s.staging.getGraphicsObject());
         s.staging.appendCloneGraphics(a);
         // Clones follow the same rule: {a} is replaced by {c}, then b is appended, giving {c, b}.
         s.staging.appendCloneGraphics(Objects{c});
         s.staging.appendCloneGraphics(b);
         EXPECT_EQ((Objects{c, b}), s.staging.getCloneGraphicsObject());
       }},
      {"type 1 withdraw restores only from a clone list of the same length",
       [](Scene& s) {
         s.staging.setCacheGraphicsType(Staging::CacheEditGraphics);
         auto a = square(0, 0, 1, 1), b = square(5, 5, 6, 6);
         // The states are taken before the moves below, so they hold the coordinates a withdrawal
         // has to bring back.
         auto cloneA = a->state(), cloneB = b->state();
         s.staging.appendGraphics(Objects{a, b});
         a->move3D({10, 0, 0});
         b->move3D({10, 0, 0});
         s.staging.appendCloneGraphics(cloneA);
         // Two graphics but one clone: the lengths differ, so nothing is restored and the first
         // corner stays at 0 + 10 = 10.
         s.staging.exeAttached(false);
         EXPECT_EQ(10.0, a->keys[0].x);
         s.staging.appendCloneGraphics(cloneB);
         // Showing in type 1 restores nothing even with matching lists; only the withdrawal below
         // copies the clones' corners back, pairing them by index.
         s.staging.exeAttached(true);
         EXPECT_EQ(10.0, a->keys[0].x);
         s.staging.exeAttached(false);
         EXPECT_EQ(cloneA->keys, a->keys);
         EXPECT_EQ(cloneB->keys, b->keys);
         // Type 1 changes drawables in place, so neither showing nor withdrawing has put them on
         // the canvas.
         EXPECT_TRUE(s.canvas.getGraphicsDrawObjects().empty());
         EXPECT_FALSE(a->isAttached());
       }},
      {"types 0 and 2 attach and detach",
       [](Scene& s) {
         for (auto type : {Staging::CacheNewGraphics, Staging::CacheFollowGraphics}) {
           s.staging.setCacheGraphicsType(type);
           auto a = square(0, 0, 1, 1), b = square(1, 1, 2, 2);
           // On the second pass this replaces the pair of the first, which was already detached,
           // so each type starts with its own drawables.
           s.staging.appendGraphics(Objects{a, b});
           s.staging.exeAttached(true);
           EXPECT_EQ(VectorCanvas::GraphicsList({a, b}), s.canvas.getGraphicsDrawObjects());
           EXPECT_TRUE(b->isAttached());
           s.staging.exeAttached(false);
           EXPECT_TRUE(s.canvas.getGraphicsDrawObjects().empty());
           EXPECT_FALSE(a->isAttached());
         }
         // The staging object still holds the last pair, so the canvas stays empty because of type
         // 3 and not for lack of drawables.
         s.staging.setCacheGraphicsType(static_cast<Staging::CacheGraphicsType>(3));
         s.staging.exeAttached(true);
         EXPECT_TRUE(s.canvas.getGraphicsDrawObjects().empty());
       }},
      {"exeAttached without a drawing does nothing",
       [](Scene& s) {
         // Takes back the context the loop has just set; the Scene's canvas exists but can't be
         // reached through the adapter.
         GraphicsVectorAdapter::instance()->setContextGraphicsVector(nullptr);
         auto a = square(0, 0, 1, 1);
         s.staging.appendGraphics(a);
         s.staging.exeAttached(true);
         EXPECT_FALSE(a->isAttached());
         EXPECT_TRUE(s.canvas.getGraphicsDrawObjects().empty());
         s.staging.setCacheGraphicsType(Staging::CacheEditGraphics);
         a->move3D({1, 0, 0});
         // One graphic and one clone would be enough for a type 1 restore to x = 0, so the 1 that
         // remains shows that the missing context stopped it.
         s.staging.appendCloneGraphics(square(0, 0, 1, 1));
         s.staging.exeAttached(false);
         EXPECT_EQ(1.0, a->keys[0].x);
       }},
      {"type 0 and type 1 follow no position",
       [](Scene& s) {
         auto a = square(0, 0, 2, 2);
         s.staging.appendGraphics(a);
         for (auto type : {Staging::CacheNewGraphics, Staging::CacheEditGraphics}) {
           s.staging.setCacheGraphicsType(type);
           s.staging.updateGraphicsPosition({4, 5, 0});
         }
         // The move counter shows that no move was issued at all, which unchanged corners alone
         // would not prove.
         EXPECT_EQ(0, a->moves);
         EXPECT_EQ(0.0, a->keys[0].x);
       }},
      {"type 2 moves the common centre to the position",
       [](Scene& s) {
         s.staging.setCacheGraphicsType(Staging::CacheFollowGraphics);
         auto a = square(0, 0, 1, 1), b = square(1, 1, 2, 2);
         s.staging.appendGraphics(Objects{a, b});
         // The two squares together span 0 to 2 in x and y, so their centre is (1, 1, 0) and the
         // offset is (3, 4, 0). The corner (0, 0) of a lands on (3, 4) and the corner (2, 2) of b
         // on (5, 6).
         s.staging.updateGraphicsPosition({4, 5, 0});
         EXPECT_DOUBLE_EQ(3.0, a->keys[0].x);
         EXPECT_DOUBLE_EQ(4.0, a->keys[0].y);
         EXPECT_DOUBLE_EQ(0.0, a->keys[0].z);
         EXPECT_DOUBLE_EQ(5.0, b->keys[2].x);
         EXPECT_DOUBLE_EQ(6.0, b->keys[2].y);
         EXPECT_EQ(1, b->moves);
       }},
      {"the position at the centre gives a vanishing offset",
       [](Scene& s) {
         s.staging.setCacheGraphicsType(Staging::CacheFollowGraphics);
         auto a = square(-1, -1, 1, 3);
         s.staging.appendGraphics(a);
         // The box runs from (-1, -1) to (1, 3), so its centre is already (0, 1). The move is
         // still issued once, with a zero offset that leaves the corners equal to those of a fresh
         // square.
         s.staging.updateGraphicsPosition({0, 1, 0});
         EXPECT_EQ(1, a->moves);
         EXPECT_EQ(square(-1, -1, 1, 3)->keys, a->keys);
       }},
      {"IsCompleteGraphics stops at the first false",
       [](Scene& s) {
         auto a = square(0, 0, 1, 1), b = square(0, 0, 1, 1), c = square(0, 0, 1, 1);
         a->setCompleteGraphics(true);
         c->setCompleteGraphics(true);
         s.staging.appendGraphics(Objects{a, b, c});
         // b was never completed, so the answer is settled there and c is not asked.
         EXPECT_FALSE(s.staging.IsCompleteGraphics());
         EXPECT_EQ(1, a->completeCalls);
         EXPECT_EQ(1, b->completeCalls);
         EXPECT_EQ(0, c->completeCalls);
         s.staging.setCompleteGraphics(true);
         EXPECT_TRUE(s.staging.IsCompleteGraphics());
         // This is the first question c ever gets, since the earlier query ended at b.
         EXPECT_EQ(1, c->completeCalls);
       }},
      {"isAcceptGraphicsDrawUndo stops at the first false",
       [](Scene& s) {
         auto a = std::make_shared<BareDrawable>(), b = std::make_shared<BareDrawable>();
         // Only a refuses, so b must not be asked until a accepts below.
         a->acceptUndo = false;
         s.staging.appendGraphics(Objects{a, b});
         EXPECT_FALSE(s.staging.isAcceptGraphicsDrawUndo());
         EXPECT_EQ(0, b->undoCalls);
         a->acceptUndo = true;
         EXPECT_TRUE(s.staging.isAcceptGraphicsDrawUndo());
         EXPECT_EQ(1, b->undoCalls);
       }},
      {"setCompleteGraphics reaches the clones too",
       [](Scene& s) {
         auto a = square(0, 0, 1, 1), clone = square(0, 0, 1, 1);
         s.staging.appendGraphics(a);
         s.staging.appendCloneGraphics(clone);
         s.staging.setCompleteGraphics(true);
         // The qualified name calls the base class's function directly, without dispatch to an
         // override.
         EXPECT_TRUE(clone->VectorElement::isCompleteGraphics());
         s.staging.setCompleteGraphics(false);
         EXPECT_FALSE(a->VectorElement::isCompleteGraphics());
       }},
      {"setVectorElementAcceptAppend reaches shapes and annotations only",
       [](Scene& s) {
         auto shape = square(0, 0, 1, 1), cloneShape = square(0, 0, 1, 1);
         auto annotation = std::make_shared<KeyAnnotation>();
         auto layer = std::make_shared<KeyLayer>();
         auto bare = std::make_shared<BareDrawable>();  // draw type 0, yet no shape
         s.staging.appendGraphics(Objects{shape, annotation, layer, bare});
         s.staging.appendCloneGraphics(cloneShape);
         // The layer and the bare drawable are in the list only to be passed over; the call must
         // cope with them although neither is checked afterwards.
         s.staging.setVectorElementAcceptAppend(false);
         EXPECT_FALSE(shape->isAcceptAppend());
         EXPECT_FALSE(cloneShape->isAcceptAppend());
         EXPECT_FALSE(annotation->isAcceptAppend());
         s.staging.setVectorElementAcceptAppend(true);
         EXPECT_TRUE(annotation->isAcceptAppend());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so no type, list or attachment carries over. The context is cleared
    // before the closing brace destroys it.
    Scene scene;
    adapter->setContextGraphicsVector(&scene.canvas);
    c.check(scene);
    adapter->setContextGraphicsVector(nullptr);
  }
}

TEST_F(StagingObject, DestructionFreesTheDrawablesOnlyItHeld) {
  std::weak_ptr<GraphicsDrawObject> staged, clone;
  auto shown = square(0, 0, 1, 1);
  {
    // Declared before a, so a's pointer is released first at the end of the block and the staging
    // object holds the last reference to that drawable.
    Staging staging;
    auto a = square(0, 0, 1, 1);
    staged = a;
    clone = a->state();
    staging.appendGraphics(Objects{a, shown});
    staging.appendCloneGraphics(clone.lock());
  }
  EXPECT_TRUE(staged.expired());
  EXPECT_TRUE(clone.expired());
  // The staging object has given up its share, while the pointer outside the block keeps this
  // drawable alive.
  EXPECT_EQ(1, shown.use_count());
}

}  // namespace
