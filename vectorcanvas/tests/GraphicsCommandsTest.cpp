// The undoable drawing commands on the adapter's stack: create, delete,
// replacement and update, the drawing looked up when a step runs, the
// memory they hold, and frames of a drawing after create, undo and redo.
#include "vectorcanvas/CreateGraphicsCommand.h"
#include "vectorcanvas/DeleteGraphicsCommand.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/ReplacementGraphicsCommand.h"
#include "vectorcanvas/UpdateGraphicsCommand.h"
#include "vectorcanvas/VectorCanvas.h"

#include "DrawingShapes.h"
#include "GLDrawing.h"

#include "ql_test/Screenshot.h"
#include "vkhost_gltestkit/GLTestView.h"

#include <QUndoStack>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using drawing_test::KeyShape;
using KT::GraphicsVector::CreateGraphicsCommand;
using KT::GraphicsVector::DeleteGraphicsCommand;
using KT::GraphicsVector::GraphicsDrawObject;
using KT::GraphicsVector::GraphicsVectorAdapter;
using KT::GraphicsVector::ReplacementGraphicsCommand;
using KT::GraphicsVector::UpdateGraphicsCommand;
using KT::GraphicsVector::VectorCanvas;
using KT::GraphicsVector::VectorElement;
using Objects = QList<std::shared_ptr<GraphicsDrawObject>>;

// Builds a shape whose key points are the given points in that order. An empty list gives a shape
// without key points, which the replacement test needs as a piece to be skipped.
std::shared_ptr<KeyShape> shapeThrough(std::initializer_list<Vector3Tpl<double>> points) {
  return std::make_shared<KeyShape>(QList<Vector3Tpl<double>>(points));
}

// Expected drawing contents in the type that getGraphicsDrawObjects() is compared with. Shared
// pointers compare by address, so a match means the very same drawables in the same order; an
// equal copy would fail.
VectorCanvas::GraphicsList listOf(std::initializer_list<std::shared_ptr<GraphicsDrawObject>> objects) {
  return VectorCanvas::GraphicsList(objects);
}

// Gives each test an empty drawing of its own, made current on the adapter. The adapter is reached
// through instance() and outlives the test, so the command stack is emptied before and after, lest
// steps of one test be undone in the next.
class GraphicsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    adapter->clearCommand();
    adapter->setContextGraphicsVector(&canvas);
  }
  void TearDown() override {
    adapter->clearCommand();
    // The canvas is a member and dies with the fixture right after this, so the adapter must not
    // keep its address.
    adapter->setContextGraphicsVector(nullptr);
  }
  std::shared_ptr<GraphicsVectorAdapter> adapter = GraphicsVectorAdapter::instance();
  VectorCanvas canvas;
};

TEST_F(GraphicsCommands, CreateAddsAtOnceAndUndoAndRedoFollow) {
  auto a = shapeThrough({{0, 0, 0}, {1, 0, 0}});
  auto b = shapeThrough({{2, 2, 0}});
  // Taken before the commands run, to show further down that undo and redo move the same drawables
  // and leave their ids alone.
  const unsigned idA = a->getUniqueID(), idB = b->getUniqueID();
  EXPECT_EQ(0, adapter->appendCommand(new CreateGraphicsCommand(Objects{a, b})));
  EXPECT_EQ(listOf({a, b}), canvas.getGraphicsDrawObjects());
  EXPECT_TRUE(a->isAttached());
  EXPECT_TRUE(b->isAttached());
  EXPECT_TRUE(adapter->canUndo());
  EXPECT_FALSE(adapter->canRedo());

  adapter->exeUndo();
  EXPECT_TRUE(canvas.getGraphicsDrawObjects().empty());
  EXPECT_FALSE(a->isAttached());
  EXPECT_FALSE(b->isAttached());
  EXPECT_FALSE(adapter->canUndo());
  EXPECT_TRUE(adapter->canRedo());

  adapter->exeRedo();
  ASSERT_EQ(listOf({a, b}), canvas.getGraphicsDrawObjects());
  EXPECT_EQ(idA, canvas.getGraphicsDrawObjects()[0]->getUniqueID());
  EXPECT_EQ(idB, canvas.getGraphicsDrawObjects()[1]->getUniqueID());
  EXPECT_TRUE(a->isAttached());
  EXPECT_TRUE(adapter->canUndo());
  EXPECT_FALSE(adapter->canRedo());

  // The one-drawable form, through the stack itself.
  auto c = shapeThrough({{5, 5, 0}});
  // QUndoStack::push takes ownership of the command and runs its redo() at once, so c is in the
  // drawing without a further call.
  adapter->getContextCommandStack()->push(new CreateGraphicsCommand(c));
  EXPECT_EQ(listOf({a, b, c}), canvas.getGraphicsDrawObjects());
  // The first create still counts: undo and redo move the position in the stack and do not drop
  // the command.
  EXPECT_EQ(2, adapter->getCommandCount());
}

TEST_F(GraphicsCommands, DeleteRemovesAndUndoBringsBack) {
  auto a = shapeThrough({{0, 0, 0}});
  auto b = shapeThrough({{1, 1, 0}});
  auto c = shapeThrough({{2, 2, 0}});
  adapter->appendCommand(new CreateGraphicsCommand(Objects{a, b, c}));
  adapter->appendCommand(new DeleteGraphicsCommand(Objects{a, c}));
  EXPECT_EQ(listOf({b}), canvas.getGraphicsDrawObjects());
  EXPECT_FALSE(a->isAttached());
  EXPECT_TRUE(b->isAttached());
  adapter->exeUndo();
  // The deleted shapes come back at the end in the order of the command's list, not at their old
  // places: a, b, c becomes b, then b, a, c.
  EXPECT_EQ(listOf({b, a, c}), canvas.getGraphicsDrawObjects());
  EXPECT_TRUE(a->isAttached());
  EXPECT_TRUE(c->isAttached());
}

TEST_F(GraphicsCommands, WithoutACurrentDrawingStepsDoNothingButCount) {
  auto a = shapeThrough({{0, 0, 0}});
  canvas.appendGraphics(a);
  // No create command ran for this shape, so the flag is set by hand to the value such a command
  // would have left.
  a->setAttached(true);
  adapter->setContextGraphicsVector(nullptr);
  adapter->appendCommand(new DeleteGraphicsCommand(a));
  EXPECT_EQ(1, adapter->getCommandCount());
  EXPECT_TRUE(adapter->canUndo());
  EXPECT_EQ(listOf({a}), canvas.getGraphicsDrawObjects());
  EXPECT_TRUE(a->isAttached());
  adapter->exeUndo();
  EXPECT_TRUE(adapter->canRedo());
  // Had the undo reached the drawing, a would now be listed twice.
  EXPECT_EQ(listOf({a}), canvas.getGraphicsDrawObjects());
  EXPECT_TRUE(a->isAttached());

  // Nor do the other commands, and an update leaves its targets alone.
  auto b = shapeThrough({{3, 3, 0}});
  auto after = shapeThrough({{9, 9, 0}});
  auto update = new UpdateGraphicsCommand(after, b->state());
  // Targets have to be set before the push, because the push already runs the first redo.
  update->setContextGraphicsDrawObject(b);
  adapter->appendCommand(update);
  adapter->appendCommand(new ReplacementGraphicsCommand(a, {b}));
  adapter->appendCommand(new CreateGraphicsCommand(b));
  EXPECT_EQ(listOf({a}), canvas.getGraphicsDrawObjects());
  EXPECT_EQ(QList<Vector3Tpl<double>>{Vector3Tpl<double>(3, 3, 0)}, b->keys);
  EXPECT_FALSE(b->isAttached());
  // The qualified name switches off virtual dispatch, so VectorElement's own version answers,
  // whatever a derived class overrides.
  EXPECT_FALSE(b->VectorElement::isCompleteGraphics());
  // Three, not four: the delete had been undone, and pushing the update onto the stack discarded
  // it together with its redo.
  EXPECT_EQ(3, adapter->getCommandCount());
}

TEST_F(GraphicsCommands, StepsActOnTheDrawingCurrentWhenTheyRun) {
  VectorCanvas other;
  auto a = shapeThrough({{0, 0, 0}});
  adapter->appendCommand(new CreateGraphicsCommand(a));
  adapter->appendCommand(new DeleteGraphicsCommand(a));
  EXPECT_TRUE(canvas.getGraphicsDrawObjects().empty());
  adapter->setContextGraphicsVector(&other);
  adapter->exeUndo();
  EXPECT_TRUE(canvas.getGraphicsDrawObjects().empty());
  // The delete ran on canvas but its undo lands in other, because the drawing is looked up at each
  // step and not stored when the command is made.
  EXPECT_EQ(listOf({a}), other.getGraphicsDrawObjects());
  adapter->setContextGraphicsVector(&canvas);
  adapter->exeUndo();  // the create, undone on the first drawing: nothing there to remove
  EXPECT_EQ(listOf({a}), other.getGraphicsDrawObjects());
  // The undone create clears the flag although its drawing did not hold the shape, and although
  // other still lists it.
  EXPECT_FALSE(a->isAttached());
}

TEST_F(GraphicsCommands, ReplacementSkipsShapesWithoutKeyPoints) {
  auto replaced = shapeThrough({{0, 0, 0}, {4, 0, 0}});
  auto keep = shapeThrough({{9, 9, 0}});
  adapter->appendCommand(new CreateGraphicsCommand(Objects{keep, replaced}));
  auto left = shapeThrough({{0, 0, 0}, {2, 0, 0}});
  auto empty = shapeThrough({});
  auto right = shapeThrough({{2, 0, 0}, {4, 0, 0}});
  adapter->appendCommand(new ReplacementGraphicsCommand(
      replaced, QList<std::shared_ptr<VectorElement>>{left, empty, nullptr, right}));
  // The pieces are appended after the remaining shapes in list order; the shape without key points
  // and the null pointer leave no gap.
  EXPECT_EQ(listOf({keep, left, right}), canvas.getGraphicsDrawObjects());
  EXPECT_FALSE(replaced->isAttached());
  for (const auto& piece : {left, right}) {
    EXPECT_TRUE(piece->isAttached());
    EXPECT_TRUE(piece->VectorElement::isCompleteGraphics());
  }
  EXPECT_FALSE(empty->isAttached());
  EXPECT_FALSE(empty->VectorElement::isCompleteGraphics());

  adapter->exeUndo();
  EXPECT_EQ(listOf({keep, replaced}), canvas.getGraphicsDrawObjects());
  EXPECT_TRUE(replaced->isAttached());
  EXPECT_FALSE(left->isAttached());
  EXPECT_FALSE(right->isAttached());
  adapter->exeRedo();
  EXPECT_EQ(listOf({keep, left, right}), canvas.getGraphicsDrawObjects());

  // A null replaced drawable: only the pieces are added.
  auto third = shapeThrough({{7, 7, 0}});
  adapter->appendCommand(new ReplacementGraphicsCommand(nullptr, {third}));
  EXPECT_EQ(listOf({keep, left, right, third}), canvas.getGraphicsDrawObjects());
}

// An update applies when targets, after-states and before-states are equally many. With two
// targets, the pairs 2/1 and 1/2 change nothing in either direction, while 2/2 applies.
TEST_F(GraphicsCommands, UpdateTakesTheStatesOnlyForListsOfOneLength) {
  const Vector3Tpl<double> p0(0, 0, 0), p1(1, 1, 0), q0(5, 0, 0), q1(6, 1, 0);
  struct Case {
    const char* name;
    int afterCount, beforeCount;
    bool targetsBeforePush;
    bool applied;
  } cases[] = {
      {"two targets, two after-states, one before-state", 2, 1, true, false},
      {"one after-state", 1, 2, true, false},
      {"equal lists", 2, 2, true, true},
      {"targets set after the push", 2, 2, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adapter->clearCommand();
    auto t0 = shapeThrough({p0});
    auto t1 = shapeThrough({p1});
    // The before-states are taken while the targets still hold p0 and p1; this is what undo writes
    // back.
    Objects before{t0->state(), t1->state()};
    Objects after{shapeThrough({q0}), shapeThrough({q1})};
    // The stack owns the command once it is appended, yet the raw pointer stays usable until the
    // stack drops it, which lets the last case set the targets late.
    auto* command = new UpdateGraphicsCommand(after.mid(0, c.afterCount), before.mid(0, c.beforeCount));
    if (c.targetsBeforePush)
      command->setContextGraphicsDrawObject(Objects{t0, t1});
    adapter->appendCommand(command);
    if (!c.targetsBeforePush) {
      // The push ran redo on no targets.
      EXPECT_EQ(QList<Vector3Tpl<double>>{p0}, t0->keys);
      EXPECT_FALSE(t0->VectorElement::isCompleteGraphics());
      command->setContextGraphicsDrawObject(Objects{t0, t1});
      // Undo writes the before-states, which the targets still equal, and the redo that follows is
      // the first to apply the after-states to them.
      adapter->exeUndo();
      adapter->exeRedo();
    }
    const bool on = c.applied;
    EXPECT_EQ(QList<Vector3Tpl<double>>{on ? q0 : p0}, t0->keys);
    EXPECT_EQ(QList<Vector3Tpl<double>>{on ? q1 : p1}, t1->keys);
    EXPECT_EQ(on, t0->VectorElement::isCompleteGraphics());
    EXPECT_EQ(on, t1->VectorElement::isCompleteGraphics());
    // Undo restores the key points but not the completeness: in the applied cases t0 goes from (5,
    // 0, 0) back to (0, 0, 0), while t1 is still complete. In the mismatched cases the keys never
    // moved.
    adapter->exeUndo();
    EXPECT_EQ(QList<Vector3Tpl<double>>{p0}, t0->keys);
    EXPECT_EQ(QList<Vector3Tpl<double>>{p1}, t1->keys);
    EXPECT_EQ(on, t1->VectorElement::isCompleteGraphics());
  }

  // The one-drawable forms.
  adapter->clearCommand();
  auto t = shapeThrough({p0});
  auto* single = new UpdateGraphicsCommand(shapeThrough({q0}), t->state());
  single->setContextGraphicsDrawObject(t);
  adapter->appendCommand(single);
  EXPECT_EQ(QList<Vector3Tpl<double>>{q0}, t->keys);
  adapter->exeUndo();
  EXPECT_EQ(QList<Vector3Tpl<double>>{p0}, t->keys);
}

TEST_F(GraphicsCommands, ClearingTheStackFreesTheDrawablesOnlyItHeld) {
  // Weak pointers watch the shapes without keeping them alive. The inner block ends the local
  // shared pointers, so what survives it is held by the stack or by the drawing.
  std::weak_ptr<GraphicsDrawObject> created, removed, state;
  auto kept = shapeThrough({{1, 1, 0}});
  {
    auto a = shapeThrough({{0, 0, 0}});
    auto after = shapeThrough({{3, 0, 0}});
    created = a;
    state = after;
    adapter->appendCommand(new CreateGraphicsCommand(Objects{a, kept}));
    auto* update = new UpdateGraphicsCommand(after, a->state());
    update->setContextGraphicsDrawObject(a);
    adapter->appendCommand(update);
    auto b = shapeThrough({{2, 2, 0}});
    removed = b;
    canvas.appendGraphics(b);
    adapter->appendCommand(new DeleteGraphicsCommand(b));
  }
  adapter->exeUndo();  // b is back in the drawing
  adapter->exeUndo();
  adapter->exeUndo();  // a and kept left the drawing
  // Out of the drawing, a now lives through the commands alone, which need it for a redo.
  EXPECT_FALSE(created.expired());
  adapter->clearCommand();
  EXPECT_TRUE(created.expired());
  EXPECT_TRUE(state.expired());
  EXPECT_FALSE(removed.expired()) << "still in the drawing";
  // The local variable is the last owner, so neither the cleared commands nor the drawing kept a
  // reference.
  EXPECT_EQ(1, kept.use_count());
}

TEST_F(GraphicsCommands, FramesAfterCreateUndoAndRedo) {
  vkhost_gltestkit::GLTestView view(200, 200, QStringLiteral("2D View"));
  ASSERT_TRUE(view.isValid()) << view.error().toStdString();
  // World x and y are window pixels.
  vkGLCameraParameters camera;
  // Scale 2/200 and shift -1 map 0..200 to -1..1. For x = 40.5 this gives -0.595, which the 200
  // pixel viewport turns back into 40.5.
  camera.projectionMat(0, 0) = 2.0 / 200;
  camera.projectionMat(1, 1) = 2.0 / 200;
  camera.projectionMat(2, 2) = -1.0;
  camera.projectionMat(0, 3) = -1.0;
  camera.projectionMat(1, 3) = -1.0;
  view.setCamera(camera);
  drawing_test::CanvasNode node(canvas);

  // The halves put the points on pixel centres. The first point is repeated to close the outline,
  // so four key points make three corners.
  auto triangle = shapeThrough({{40.5, 40.5, 0}, {160.5, 40.5, 0}, {100.5, 150.5, 0}, {40.5, 40.5, 0}});
  auto tick = shapeThrough({{30.5, 170.5, 0}, {60.5, 170.5, 0}});
  adapter->appendCommand(new CreateGraphicsCommand(Objects{triangle, tick}));

  struct Step {
    const char* name;
    // Null for the create step, whose command was pushed before the loop; the others are called
    // through the pointer.
    void (GraphicsVectorAdapter::*action)();
    bool drawn;
  } steps[] = {{"create", nullptr, true}, {"undo", &GraphicsVectorAdapter::exeUndo, false}, {"redo", &GraphicsVectorAdapter::exeRedo, true}};
  const int corners[][2] = {{40, 40}, {160, 40}, {100, 150}, {30, 170}, {60, 170}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.action)
      ((*adapter).*(s.action))();
    view.renderFrame({&node});
    const QImage frame = view.image();
    ql_test::saveScreenshot(frame, QString::fromLatin1(s.name));
    const int h = 5;  // the half side of the gold squares at the default size
    for (const auto& c : corners) {
      // Samples the middle of the right side and, below, of the bottom side of the square: for
      // corner (40, 40) these are (45, 40) and (40, 35), each with one pixel of tolerance.
      EXPECT_EQ(s.drawn, drawing_test::anyNear(frame, c[0] + h, c[1], 1, drawing_test::isGold)) << c[0] << ", " << c[1];
      EXPECT_EQ(s.drawn, drawing_test::anyNear(frame, c[0], c[1] - h, 1, drawing_test::isGold)) << c[0] << ", " << c[1];
    }
    // The red edge between the first two corners.
    EXPECT_EQ(s.drawn, drawing_test::anyNear(frame, 100, 40, 1, [](QRgb p) { return qRed(p) > 100 && qGreen(p) < 60; }));
    // After the undo the whole window must be black, which also catches remains away from the
    // sampled places.
    if (!s.drawn)
      EXPECT_EQ(0, drawing_test::litPixels(frame, 0, 0, 199, 199));
  }
}

}  // namespace
