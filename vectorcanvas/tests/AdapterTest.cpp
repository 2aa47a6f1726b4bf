// The adapter: tool state rules, derived queries, the undo stack, the
// factories and the one instance of the process.
#include "vectorcanvas/ArcLine.h"
#include "vectorcanvas/GraphicsDrawLineStyle.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/VectorCanvas.h"

#include <QUndoCommand>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace KT::GraphicsVector;

// Puts the singleton's state back after each test.
class Adapter : public ::testing::Test {
 protected:
  // The tests share the one process-wide adapter, so the line width is read before a test can
  // change it and written back in TearDown.
  void SetUp() override {
    adapter = GraphicsVectorAdapter::instance();
    savedWidth = adapter->getContextGraphicsDrawLineStyle().lock()->getLineWidth();
  }
  // An ASSERT that fails returns from the test at once and skips its own unlinking. Dropping the
  // drawing here keeps the adapter from pointing at a canvas that lived on the test's stack.
  void TearDown() override {
    adapter->setContextGraphicsVector(nullptr);
    adapter->clearCommand();
    adapter->setGraphicType(GraphicNone);
    adapter->getContextGraphicsDrawLineStyle().lock()->setLineWidth(savedWidth);
  }
  std::shared_ptr<GraphicsVectorAdapter> adapter;
  double savedWidth = 0;
};

// The values are read from a locally built adapter, because tests that ran earlier may have
// changed the shared one.
TEST_F(Adapter, StartsWithTheDocumentedToolState) {
  GraphicsVectorAdapter fresh;
  EXPECT_EQ(GraphicNone, fresh.getGraphicType());
  EXPECT_EQ(VectorElement::VectorNone, fresh.getDrawElementType());
  EXPECT_EQ(MarkNone, fresh.getMarkGraphicType());
  EXPECT_EQ(LayerNone, fresh.getLayerGraphicType());
  // Edit and other types start at -1 and are compared as plain integers.
  EXPECT_EQ(-1, static_cast<int>(fresh.getEditGraphicType()));
  EXPECT_EQ(-1, static_cast<int>(fresh.getOtherGraphicType()));
  EXPECT_TRUE(fresh.isLayerMouseStyle(static_cast<LayerElement::LayerMouseStyle>(-1)));
  EXPECT_FALSE(fresh.isAdsorptionGraphicsEnable());
  EXPECT_FALSE(fresh.isSupportMultipleSelected());
  EXPECT_FALSE(fresh.isAcivateEntityReferenceLine());
  EXPECT_TRUE(fresh.isOrthDrawingEnable());
  EXPECT_TRUE(fresh.isGridReferenceLineEnable());
  EXPECT_TRUE(fresh.isGraphicsSelectModelEnable());
  EXPECT_FALSE(fresh.getContextGraphicsVector());
  EXPECT_FALSE(fresh.getActiveGraphicsDrawObject());
  EXPECT_TRUE(fresh.getGraphicsObjectCache().isEmpty());
  EXPECT_EQ(0, fresh.getCommandCount());
  EXPECT_TRUE(fresh.isHasSave());
  EXPECT_EQ(0, fresh.getCurrentSelectVectorSize());
  // This is the width at the default line style; the next test reads it again after setting a line
  // width of 1.0.
  EXPECT_EQ(2.075, fresh.getGraphicVectorElementWidth());
}

// The steps build on each other: types stored under one family are read back after the family
// changes, so their order matters.
TEST_F(Adapter, EdgeCasesOfTheToolStateAndTheSectionAxis) {
  // Family 1 hides the stored shape and annotation types; the other type is
  // answered whatever the family.
  adapter->setDrawElementType(VectorElement::VectorLine);
  adapter->setMarkGraphicType(MarkLength);
  adapter->setOtherGraphicType(static_cast<OtherType>(7));
  adapter->setEditGraphicType(static_cast<EditType>(3));
  // Changing the family doesn't erase the stored types. The getters for shape and mark answer
  // "none" while the edit family is active, and MarkLength comes back once the family is
  // GraphicMark.
  adapter->setGraphicType(GraphicEdit);
  EXPECT_EQ(VectorElement::VectorNone, adapter->getDrawElementType());
  EXPECT_EQ(MarkNone, adapter->getMarkGraphicType());
  EXPECT_EQ(7, static_cast<int>(adapter->getOtherGraphicType()));
  EXPECT_TRUE(adapter->isEditGraphicType(static_cast<EditType>(3)));
  // The predicate also looks at the family, unlike the getter: getOtherGraphicType still answers 7
  // here while isOtherGraphicType(7) is false.
  EXPECT_FALSE(adapter->isOtherGraphicType(static_cast<OtherType>(7)));
  adapter->setGraphicType(GraphicMark);
  EXPECT_TRUE(adapter->istMarkGraphicType(MarkLength));
  EXPECT_EQ(MarkLength, adapter->getMarkGraphicType());
  EXPECT_FALSE(adapter->isDrawElementType(VectorElement::VectorLine));

  // The stroke width.
  auto line = adapter->getContextGraphicsDrawLineStyle().lock();
  // The style is handed out as a weak pointer, so the lock is checked before the width is set
  // through it.
  ASSERT_TRUE(line);
  line->setLineWidth(1.0);
  EXPECT_DOUBLE_EQ(4.7, adapter->getGraphicVectorElementWidth());

  // Orthogonal drawing: every condition, each broken once.
  struct Orth {
    EGraphicType family;
    bool enabled, acceptUpdate, referenceLine;
    VectorElement::Type type;
    bool valid;
  };
  // The first two rows pass, for a line and for Round2. The next four each change one of family,
  // enabled, acceptUpdate and referenceLine, and the last three change only the shape type, so a
  // wrong result points to a single condition.
  const Orth orth[] = {
      {GraphicDrawVector, true, true, true, VectorElement::VectorLine, true},
      {GraphicDrawVector, true, true, true, VectorElement::VectorRound2, true},
      {GraphicEdit, true, true, true, VectorElement::VectorLine, false},
      {GraphicDrawVector, false, true, true, VectorElement::VectorLine, false},
      {GraphicDrawVector, true, false, true, VectorElement::VectorLine, false},
      {GraphicDrawVector, true, true, false, VectorElement::VectorLine, false},
      {GraphicDrawVector, true, true, true, VectorElement::VectorArcLine, false},
      {GraphicDrawVector, true, true, true, VectorElement::VectorRectangle2, false},
      {GraphicDrawVector, true, true, true, VectorElement::VectorRound3, false},
  };
  // Each pass writes all five settings, so no row depends on what the row before it left behind.
  for (const Orth& c : orth) {
    adapter->setGraphicType(c.family);
    adapter->setOrthDrawingEnable(c.enabled);
    adapter->setAcceptUpdateReferencePoint(c.acceptUpdate);
    adapter->setAcivateEntityReferenceLine(c.referenceLine);
    adapter->setDrawElementType(c.type);
    EXPECT_EQ(c.valid, adapter->isOrthDrawingEnableValid()) << c.family << " " << c.type;
  }

  // The section axis of the drawing.
  CCVector3d axis(9, 9, 9), up(9, 9, 9);
  // The vectors are preset to 9 so that a write would show. Without a drawing the result is -1 and
  // the axis stays untouched.
  EXPECT_EQ(-1, adapter->getSectionGraphicsEntityLookat(axis, up));
  EXPECT_EQ(CCVector3d(9, 9, 9), axis);
  // With no drawing the fixed-axis check passes, although the lookat result is -1. A skew axis
  // also gives -1 but fails the check, so the two calls can't stand in for each other.
  EXPECT_TRUE(adapter->exeCheckSectionFixedAxis());
  struct Section {
    QVector3D axis;
    int result;
    CCVector3d unit;
    bool fixed;
  };
  // The result is 4 for x, 2 for y, 0 for z and -1 for a skew axis, which is still written to the
  // output. QVector3D stores floats, so the last row expects double(0.6f), which differs slightly
  // from 0.6.
  const Section sections[] = {
      {{1, 0, 0}, 4, {1, 0, 0}, true},
      {{0, 1, 0}, 2, {0, 1, 0}, true},
      {{0, 0, 1}, 0, {0, 0, 1}, true},
      {{0.6f, 0.8f, 0}, -1, {double(0.6f), double(0.8f), 0}, false},
  };
  for (const Section& s : sections) {
    // The entity is declared before the canvas and therefore destroyed after it.
    vkHObject entity("entity");
    entity.setMetaData("axistype", s.axis);
    entity.setMetaData("upPos", QVector3D(0, 1, 0));
    VectorCanvas canvas;
    canvas.updateVectorProperty(&entity);
    adapter->setContextGraphicsVector(&canvas);
    EXPECT_EQ(s.result, adapter->getSectionGraphicsEntityLookat(axis, up)) << s.result;
    EXPECT_EQ(s.unit, axis) << s.result;
    EXPECT_EQ(CCVector3d(0, 1, 0), up);
    EXPECT_EQ(s.fixed, adapter->exeCheckSectionFixedAxis()) << s.result;
    // The canvas dies at the end of this pass, so the adapter must let go of it first.
    adapter->setContextGraphicsVector(nullptr);
  }
}

// Adds one to a counter on redo and takes it off on undo.
class CountCommand : public QUndoCommand {
 public:
  explicit CountCommand(int& counter) : m_counter(counter) {}
  void redo() override { ++m_counter; }
  void undo() override { --m_counter; }

 private:
  // Held by reference: the counter must outlive the command, so the stack has to be emptied before
  // the counter goes out of scope.
  int& m_counter;
};

// Both passes reach 8 from 5 with three commands. saveGraphics then takes them back to 5, while
// savleGraphicsAll keeps 8; either way the stack ends empty and the line is marked saved.
TEST_F(Adapter, UndoStackRunsCommandsAndSavingUndoesOrKeepsThem) {
  VectorCanvas canvas;
  auto line = adapter->createVectorElement(VectorElement::VectorLine);
  canvas.appendGraphics(line);
  adapter->setContextGraphicsVector(&canvas);

  struct Case {
    bool undoAll;
    int counterAfter;
  };
  for (const Case& c : {Case{true, 5}, Case{false, 8}}) {
    int counter = 5;
    // Reset on each pass, since the previous save left the flag true and the last check would
    // otherwise prove nothing.
    line->setSaved(false);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(0, adapter->appendCommand(new CountCommand(counter)));
      EXPECT_EQ(5 + i + 1, counter);  // redo ran before appendCommand returned
    }
    EXPECT_EQ(3, adapter->getCommandCount());
    EXPECT_FALSE(adapter->isHasSave());
    // One undo and one redo, 8 to 7 to 8, put all three commands back in force before the save.
    adapter->exeUndo();
    EXPECT_EQ(7, counter);
    EXPECT_TRUE(adapter->canRedo());
    adapter->exeRedo();
    EXPECT_EQ(8, counter);
    EXPECT_TRUE(c.undoAll ? adapter->saveGraphics() : adapter->savleGraphicsAll());
    EXPECT_EQ(c.counterAfter, counter) << c.undoAll;
    EXPECT_FALSE(adapter->canUndo());
    EXPECT_EQ(0, adapter->getCommandCount());
    EXPECT_TRUE(adapter->isHasSave());
    EXPECT_TRUE(line->isSaved());
  }
  // Without a drawing the stack is still emptied.
  adapter->setContextGraphicsVector(nullptr);
  // The command's redo raises the counter to 1, and saving brings it back to 0, which shows that
  // it was undone and not merely dropped.
  int counter = 0;
  adapter->appendCommand(new CountCommand(counter));
  EXPECT_TRUE(adapter->saveGraphics());
  EXPECT_EQ(0, counter);
}

TEST_F(Adapter, FactoriesMakeTheClassOfEachCodeBoundToTheDrawing) {
  vkHObject entity("entity");
  // A skew axis is unlikely to match a preset one, so finding it on a shape shows that it came
  // from this drawing.
  entity.setMetaData("axistype", QVector3D(0, 0.6f, 0.8f));
  VectorCanvas canvas;
  canvas.updateVectorProperty(&entity);
  adapter->setContextGraphicsVector(&canvas);

  // The arc has no meta-object of its own: it reports the base's name and
  // is told apart by its C++ type.
  const char* shapes[] = {"Line", "Polyline", "VectorElement", "Rectangle2",
                          "Rectangle3", "Round3", "Round2", "RoundR"};
  // Shape codes start at 1 and the name table at 0, hence code - 1: code 4 reads shapes[3],
  // "Rectangle2". Marks and layers start at 0 and index their tables directly.
  for (int code = 1; code <= 8; ++code) {
    auto shape = adapter->createVectorElement(static_cast<VectorElement::Type>(code));
    ASSERT_TRUE(shape) << code;
    EXPECT_EQ(QString("KT::GraphicsVector::") + shapes[code - 1], shape->metaObject()->className());
    EXPECT_EQ(code == VectorElement::VectorArcLine, bool(std::dynamic_pointer_cast<ArcLine>(shape)));
    EXPECT_EQ(GraphicsDrawVector, shape->getGraphicsDrawType());
    EXPECT_EQ(code, shape->getElementType());
    EXPECT_EQ(&canvas, shape->getContextGraphicsVector());
    EXPECT_EQ(QVariant(canvas.axis()), shape->getMetaData("axistype"));
    EXPECT_EQ(shape, shape->find(shape->getUniqueID()));  // owned by its shared pointer
  }
  const char* marks[] = {"CoordinateAnnotation", "AngleAnnotation", "LengthAnnotation",
                         "AreaAnnotation", "Angle3PointAnnotation", "ImageAnnotation"};
  for (int code = 0; code <= 5; ++code) {
    auto mark = adapter->createAnnotationElement(static_cast<MarkType>(code));
    ASSERT_TRUE(mark) << code;
    EXPECT_EQ(QString("KT::GraphicsVector::") + marks[code], mark->metaObject()->className());
    EXPECT_EQ(GraphicsDrawAnnotation, mark->getGraphicsDrawType());
    EXPECT_EQ(code, mark->getMarkType());
    EXPECT_EQ(&canvas, mark->getContextGraphicsVector());
    // Shapes receive the drawing's axis as "axistype"; annotations get the link to the drawing but
    // not this value.
    EXPECT_FALSE(mark->getMetaData("axistype").isValid());
  }
  const char* layers[] = {"ImageLayer", "TextLayer"};
  for (int code = 0; code <= 1; ++code) {
    auto layer = adapter->createLayerElement(static_cast<LayerType>(code));
    ASSERT_TRUE(layer) << code;
    EXPECT_EQ(QString("KT::GraphicsVector::") + layers[code], layer->metaObject()->className());
    EXPECT_EQ(GraphicsDrawLayer, layer->getGraphicsDrawType());
    EXPECT_EQ(code, layer->getLayerType());
  }
  // Codes just outside each range give a null pointer, so callers must test the result before
  // using it.
  for (int code : {0, 9, -1})
    EXPECT_FALSE(adapter->createVectorElement(static_cast<VectorElement::Type>(code))) << code;
  for (int code : {-1, 6})
    EXPECT_FALSE(adapter->createAnnotationElement(static_cast<MarkType>(code))) << code;
  for (int code : {-1, 2})
    EXPECT_FALSE(adapter->createLayerElement(static_cast<LayerType>(code))) << code;

  // Without a drawing: no drawing link, no "axistype".
  adapter->setContextGraphicsVector(nullptr);
  auto loose = adapter->createVectorElement(VectorElement::VectorLine);
  EXPECT_FALSE(loose->getContextGraphicsVector());
  EXPECT_FALSE(loose->getMetaData("axistype").isValid());
}

// With a parent the drawing belongs to the parent and must not be deleted separately; without one
// the caller owns it.
TEST_F(Adapter, CreateGraphicsVectorMakesANamedOwnedDrawing) {
  auto* parent = new vkHObject("scan");
  VectorCanvas* canvas = adapter->createGraphicsVector(parent, "D");
  ASSERT_TRUE(canvas);
  EXPECT_TRUE(canvas->isEnabled());
  EXPECT_EQ("D", canvas->getName());
  // The qualified name calls vkObject's own getMetaData, whatever VectorCanvas declares under that
  // name.
  EXPECT_EQ(QVariant(true), canvas->vkObject::getMetaData("graphicsentitydxf"));
  EXPECT_EQ(parent, canvas->getParent());
  EXPECT_TRUE(parent->isOwnedChild(canvas));
  EXPECT_EQ(0x400000000003u, canvas->getClassID());
  // Creating a drawing doesn't make it the current one; that takes a call to
  // setContextGraphicsVector.
  EXPECT_FALSE(adapter->getContextGraphicsVector());
  delete parent;  // takes the drawing with it

  std::unique_ptr<VectorCanvas> alone(adapter->createGraphicsVector(nullptr, "E"));
  EXPECT_EQ("E", alone->getName());
  EXPECT_FALSE(alone->getParent());
}

// This must stay outside the Adapter fixture, whose SetUp calls instance() before the threads
// could start. The calls race for the first creation only if nothing earlier in the process has
// asked for the instance.
TEST(AdapterInstance, ConcurrentFirstCallsMakeOneAdapter) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<GraphicsVectorAdapter*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it. The other variables are
    // captured by reference and stay alive until the joins.
    threads.emplace_back([&, i] {
      ++ready;
      while (!go.load())
        std::this_thread::yield();
      // Each thread writes its own slot of a vector sized beforehand, so no lock is needed.
      seen[i] = GraphicsVectorAdapter::instance().get();
    });
  }
  // Waiting until all eight have counted in and then setting go releases them nearly together,
  // which makes their calls likely to overlap.
  while (ready.load() < kThreads)
    std::this_thread::yield();
  go = true;
  // The joins must come before seen is read, as they make the threads' writes visible here.
  for (std::thread& t : threads)
    t.join();
  for (GraphicsVectorAdapter* p : seen)
    EXPECT_EQ(GraphicsVectorAdapter::instance().get(), p);
  EXPECT_TRUE(seen[0]);
}

}  // namespace
