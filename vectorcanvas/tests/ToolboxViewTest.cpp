// The toolbox's frame and what it reads of the current drawing through the
// adapter: mouse points, shift, plane, drawables and the process-wide values.
#include "OneToOneView.h"

#include "vectorcanvas/LengthAnnotation.h"
#include "vectorcanvas/Line.h"
#include "vectorcanvas/Polyline.h"
#include "vectorcanvas/TextLayer.h"
#include "vectorcanvas/VectorMainipulation.h"

#include <QPointF>
#include <QString>
#include <QVector3D>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace KT::GraphicsVector;
using V = Vector3Tpl<double>;
using ToolboxView = toolbox_test::OneToOneView;

// Exercises the toolbox base class from two sides. Plain tests cover its static values, default
// hooks, adapter forwarding and removal by id, while the fixture tests read a drawing named canvas
// through the adapter. Values go in through adapter properties or the canvas and come back out of
// a toolbox object made inside the test. The static scale and the adapter behind instance() are
// shared state, so a value set in one place is seen by later reads elsewhere.
TEST(ToolboxFrame, HooksDoNothingAndTheProcessValuesStartAtTheirDefaults) {
  EXPECT_EQ(0.03, VectorMainipulation::m_dAdsorptiondistance);
  EXPECT_EQ(0.03, VectorMainipulation::getAdsorptiondistance());
  EXPECT_EQ(1.0, VectorMainipulation::m_dEquivalentScale);
  VectorMainipulation::setEquivalentScale(2.5);
  EXPECT_EQ(2.5, VectorMainipulation::m_dEquivalentScale);
  EXPECT_EQ(2.5, VectorMainipulation::getEquivalentScale());
  // Puts the static scale back to 1.0, because a repeated run in the same process would otherwise
  // fail the start-value check above with 2.5.
  VectorMainipulation::setEquivalentScale(1.0);

  // An element is a toolbox too; its base hooks report that nothing was done
  // and keep no hold on the object handed in.
  auto line = std::make_shared<Line>();
  VectorMainipulation& toolbox = *line;
  auto other = std::make_shared<Line>();
  // Neither the query point nor a zero vector, so a hook that wrote either one into the out
  // parameter would be noticed.
  V adsorbed(7, 8, 9);
  EXPECT_EQ(-1, toolbox.getAdsorbedGraphicsObjectPosition(V(1, 2, 3), adsorbed, other));
  EXPECT_EQ(V(7, 8, 9), adsorbed);
  // A count of 1 is the local pointer alone; a copy kept by the hook would make it 2.
  EXPECT_EQ(1, other.use_count());
  EXPECT_EQ(-1, toolbox.exeGraphicsElementObjectExtend(V(), 0));
  EXPECT_EQ(-1, toolbox.exeGraphicsElementObjectTrim(V(), 1));
}

TEST(ToolboxFrame, AdapterPassThroughs) {
  auto adapter = GraphicsVectorAdapter::instance();
  VectorMainipulation toolbox;
  adapter->setGraphicType(GraphicMark);
  adapter->setMarkGraphicType(MarkLength);
  EXPECT_TRUE(toolbox.isDrawMarkType(MarkLength));
  EXPECT_FALSE(toolbox.isDrawMarkType(MarkArea));
  // The mark type is still MarkLength here, so the false result comes from the graphic type alone:
  // both settings have to match.
  adapter->setGraphicType(GraphicDrawVector);
  EXPECT_FALSE(toolbox.isDrawMarkType(MarkLength));

  VectorMainipulation::setPerpendicularVector(Vector2Tpl<double>(1, 2), Vector2Tpl<double>(3, 4));
  Vector2Tpl<double> a, b;
  adapter->getPerpendicularVector(a, b);
  EXPECT_EQ(Vector2Tpl<double>(1, 2), a);
  EXPECT_EQ(Vector2Tpl<double>(3, 4), b);
  // Different numbers in the opposite direction: if toolbox and adapter held separate copies, the
  // read below would still give (1, 2) and (3, 4).
  adapter->setPerpendicularVector(Vector2Tpl<double>(5, 6), Vector2Tpl<double>(7, 8));
  VectorMainipulation::getPerpendicularVector(a, b);
  EXPECT_EQ(Vector2Tpl<double>(5, 6), a);
  EXPECT_EQ(Vector2Tpl<double>(7, 8), b);
}

TEST_F(ToolboxView, MousePointsReadVectorPropertiesAndNothingElse) {
  auto adapter = GraphicsVectorAdapter::instance();
  VectorMainipulation toolbox;
  struct Case {
    const char* what;
    QVariant value;
    V want;
  };
  // The valid vector comes first, so a later row that kept the old point instead of falling back
  // to V() would fail. The expected z is widened from 0.1f, since the double 0.1 is a slightly
  // different number.
  const Case cases[] = {
      {"vector", QVariant(QVector3D(1.5f, -2.0f, 0.1f)), V(1.5, -2.0, double(0.1f))},
      {"text", QVariant(QStringLiteral("1 2 3")), V()},
      {"point", QVariant(QPointF(4, 5)), V()},
      {"unset", QVariant(), V()},
  };
  for (const Case& c : cases) {
    adapter->setProperty("mouseviewpoint", c.value);
    adapter->setProperty("mouselastpvp", c.value);
    EXPECT_EQ(c.want, toolbox.getCurrentMousePoint()) << c.what;
    EXPECT_EQ(c.want, toolbox.getLastMousePoint()) << c.what;
  }
  // The loop gave both properties the same value and could not reveal a mix-up of the two;
  // distinct points can.
  adapter->setProperty("mouseviewpoint", QVector3D(1, 2, 3));
  adapter->setProperty("mouselastpvp", QVector3D(4, 5, 6));
  EXPECT_EQ(V(1, 2, 3), toolbox.getCurrentMousePoint());
  EXPECT_EQ(V(4, 5, 6), toolbox.getLastMousePoint());
}

TEST_F(ToolboxView, ShiftAndPlaneComeFromTheCurrentDrawing) {
  VectorMainipulation toolbox;
  canvas.setOffset(V(1000.5, -20, 3));
  EXPECT_EQ(V(1000.5, -20, 3), toolbox.getAcivateEntityGlobalShift());
  // Only z changes, from 5 to 0, the height of the drawing plane; the large offset set above is
  // not added to the point.
  EXPECT_EQ(V(3, 4, 0), VectorMainipulation::transformEntityPosition(V(3, 4, 5)));

  EXPECT_EQ(QVector3D(0.1f, 0.2f, 0.3f), VectorMainipulation::toQVector3D(V(0.1, 0.2, 0.3)));
  EXPECT_EQ(V(double(0.1f), 2, -3), VectorMainipulation::toVKVector3d(QVector3D(0.1f, 2, -3)));

  GraphicsVectorAdapter::instance()->setContextGraphicsVector(nullptr);
  EXPECT_EQ(V(), toolbox.getAcivateEntityGlobalShift());
  // Without a drawing the result is V(), not the point that was passed in.
  EXPECT_EQ(V(), VectorMainipulation::transformEntityPosition(V(3, 4, 5)));
}

TEST_F(ToolboxView, DrawableListsOfTheDrawing) {
  VectorMainipulation toolbox;
  auto line = std::make_shared<Line>();
  canvas.appendGraphics(std::make_shared<LengthAnnotation>());
  canvas.appendGraphics(line);
  canvas.appendGraphics(nullptr);
  canvas.appendGraphics(std::make_shared<TextLayer>());
  // Comparing addresses shows that the toolbox hands out the drawing's own list and not a copy.
  EXPECT_EQ(&canvas.getGraphicsDrawObjects(), &toolbox.getGraphicsDrawObjectS());

  const std::vector<std::shared_ptr<VectorElement>> shapes = toolbox.getGraphicsVectorElementS();
  // Of the four entries just the line is left: the annotation, the null entry and the text layer
  // are filtered out. The assertion stops the test before shapes[0] could be read from an empty
  // vector.
  ASSERT_EQ(1u, shapes.size());
  EXPECT_EQ(line, shapes[0]);

  // Without a drawing: one empty list that outlives the call.
  GraphicsVectorAdapter::instance()->setContextGraphicsVector(nullptr);
  const auto& none = toolbox.getGraphicsDrawObjectS();
  EXPECT_TRUE(toolbox.getGraphicsVectorElementS().empty());
  EXPECT_EQ(&none, &toolbox.getGraphicsDrawObjectS());
  EXPECT_TRUE(none.empty());
}

TEST(ToolboxFrame, RemoveVectorElementErasesEveryElementOfTheId) {
  VectorMainipulation toolbox;
  auto first = std::make_shared<Line>();
  auto twin = std::make_shared<Polyline>();
  auto keep = std::make_shared<Line>();
  // Two objects of different classes now share one id, so erasing must go on after the first
  // match.
  twin->setUniqueID(first->getUniqueID());
  ASSERT_NE(first->getUniqueID(), keep->getUniqueID());
  std::vector<std::shared_ptr<VectorElement>> list = {first, nullptr, keep, twin};

  // No match: the list stays as it is.
  const unsigned int unused = keep->getUniqueID() + first->getUniqueID() + 1000;
  // True is returned without a match as well, so the result does not tell whether something was
  // erased.
  EXPECT_TRUE(toolbox.removeVectorElement(list, unused));
  EXPECT_EQ((std::vector<std::shared_ptr<VectorElement>>{first, nullptr, keep, twin}), list);

  EXPECT_TRUE(toolbox.removeVectorElement(list, first->getUniqueID()));
  // The null entry is skipped, not erased, and the survivors keep their order. The extra
  // parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((std::vector<std::shared_ptr<VectorElement>>{nullptr, keep}), list);
}

}  // namespace
