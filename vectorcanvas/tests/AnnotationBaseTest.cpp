// The annotation base: clicks, copies, clones and the edits the drawing asks.
#include "vectorcanvas/AnnotationElement.h"
#include "vectorcanvas/GraphicsDrawMarkingStyle.h"

#include <gtest/gtest.h>

#include <QRectF>

#include <memory>

namespace {

using namespace KT::GraphicsVector;
using P = CCVector3d;

// The tests rely on these numbers: scene points (0,0,0) and (2,0,0), window positions (10,10) and
// (50,10), a cross style on the second point and one auxiliary point. Scene and window positions
// are set separately, so picking can be checked without a camera.
std::shared_ptr<AnnotationElement> twoClicks(MarkType type = MarkLength) {
  auto annotation = std::make_shared<AnnotationElement>(type);
  annotation->acceptAppend(P(0, 0, 0));
  annotation->acceptAppend(P(2, 0, 0));
  annotation->getKPoints()[0]->setPoint2d(P(10, 10, 0.5));
  annotation->getKPoints()[1]->setPoint2d(P(50, 10, 0.5));
  annotation->getKPoints()[1]->setStyle(KPoint::PointCross);
  annotation->appendAuxControlPoint(P(0, 1, 0));
  return annotation;
}

TEST(AnnotationBase, ClicksFindAndPicking) {
  auto annotation = twoClicks();
  const auto points = annotation->getKPoints();
  ASSERT_EQ(2, points.size());
  EXPECT_EQ(annotation, points[0]->getParent());
  ASSERT_TRUE(annotation->getMoveKpoint());
  // The move point starts at the position of the last click.
  EXPECT_EQ(P(2, 0, 0), annotation->getMoveKpoint()->getPoint3d());
  // True means far enough from the last click at (2,0,0): 0.00005 away is refused and 0.00015 is
  // accepted. With no points yet, even the origin passes.
  EXPECT_FALSE(annotation->isPointEqualValid(P(2, 0.5e-4, 0)));
  EXPECT_TRUE(annotation->isPointEqualValid(P(2, 1.5e-4, 0)));
  EXPECT_TRUE(AnnotationElement(MarkLength).isPointEqualValid(P(0, 0, 0)));

  EXPECT_EQ(annotation, annotation->find(annotation->getUniqueID()));
  EXPECT_EQ(points[1], annotation->find(points[1]->getUniqueID()));
  EXPECT_TRUE(annotation->isContainUniqueID(points[0]->getUniqueID()));
  // Lookup by ID covers the annotation and its control points but not its auxiliary points.
  EXPECT_FALSE(annotation->isContainUniqueID(annotation->getAuxControlPoint()[0]->getUniqueID()));
  // The first rectangle spans x 40 to 60 and holds the point at 50. The second spans 20 to 40,
  // between the two points, so the base class picks points and not the line joining them.
  EXPECT_TRUE(annotation->acceptSelected(QRectF(40, 0, 20, 20)));
  EXPECT_FALSE(annotation->acceptSelected(QRectF(20, 0, 20, 20)));

  annotation->setHover(true);
  EXPECT_TRUE(points[1]->isHover());

  // The context objects are weak links.
  auto other = std::make_shared<AnnotationElement>(MarkAngle);
  annotation->appendContexGraphicsObject(other);
  ASSERT_EQ(1, annotation->getContexGraphicsObject().size());
  // The entry stays in the list after its object has died, so readers must check each link before
  // using it.
  other.reset();
  EXPECT_TRUE(annotation->getContexGraphicsObject()[0].expired());
  annotation->clearContexGraphicsObject();
  EXPECT_TRUE(annotation->getContexGraphicsObject().isEmpty());
}

TEST(AnnotationBase, EditsTheDrawingAsksFor) {
  auto annotation = twoClicks();
  const auto points = annotation->getKPoints();

  // The shift is the second position minus the first, (2,3,4) - (1,1,1) = (1,2,3), which moves
  // point 0 from the origin to (1,2,3).
  annotation->updateOffset(P(1, 1, 1), P(2, 3, 4));
  EXPECT_EQ(P(1, 2, 3), points[0]->getPoint3d());
  EXPECT_EQ(P(0, 1, 0), annotation->getAuxControlPoint()[0]->getPoint3d()) << "auxiliary points stay";
  const vkBBox box = annotation->getBBox(false);
  EXPECT_TRUE(box.isValid());

  // Moving point 0 onto its neighbour is refused; an unknown ID is let through.
  EXPECT_FALSE(annotation->updateGraphicsPointValid(points[0]->getUniqueID(), points[1]->getPoint3d()));
  // The limit for moving a point lies between 1e-7 and 1e-5, much tighter than the one for clicks,
  // which lies near 1e-4.
  EXPECT_FALSE(annotation->updateGraphicsPointValid(points[1]->getUniqueID(), points[0]->getPoint3d() + P(1e-7, 0, 0)));
  EXPECT_TRUE(annotation->updateGraphicsPointValid(points[1]->getUniqueID(), points[0]->getPoint3d() + P(1e-5, 0, 0)));
  EXPECT_TRUE(annotation->updateGraphicsPointValid(0xFFFFFFF0u, points[1]->getPoint3d()));

  auto snapshot = twoClicks();
  snapshot->getKPoints()[1]->setPoint3d(P(7, 8, 9));
  // A null snapshot, one of another type and one with fewer points are each refused.
  EXPECT_FALSE(annotation->updateGraphicsDrawThis(nullptr));
  EXPECT_FALSE(annotation->updateGraphicsDrawThis(twoClicks(MarkCoordinate)));
  auto shorter = twoClicks();
  shorter->popPoint();
  EXPECT_FALSE(annotation->updateGraphicsDrawThis(shorter));
  ASSERT_TRUE(annotation->updateGraphicsDrawThis(snapshot));
  // This pointer was fetched before the update, so the new position was written into the existing
  // point object and holders of it see the change.
  EXPECT_EQ(P(7, 8, 9), points[1]->getPoint3d());
  EXPECT_EQ(1, annotation->getAuxControlPoint().size());

  // Both flags are set opposite to the state of a fresh annotation, so the checks below show that
  // the reset changed them.
  annotation->setCompleteGraphics(true);
  annotation->setAcceptAppend(false);
  ASSERT_TRUE(annotation->resetGraphicsDrawObject());
  EXPECT_TRUE(annotation->getKPoints().isEmpty());
  EXPECT_TRUE(annotation->getAuxControlPoint().isEmpty());
  EXPECT_TRUE(annotation->IsAcceptAppend());
  EXPECT_FALSE(annotation->isCompleteGraphics());
}

TEST(AnnotationBase, CopiesShareThePointsAndClonesMakeNewOnes) {
  auto source = twoClicks();
  auto style = std::make_shared<GraphicsDrawMarkingStyle>(nullptr);
  style->setPrecision(5);
  source->updateGraphicsMarkingStyle(style);
  source->setName(QStringLiteral("Length-7"));
  source->setCompleteGraphics(true);
  source->setAcceptAppend(false);

  AnnotationElement copy(*source);
  EXPECT_NE(source->getUniqueID(), copy.getUniqueID());
  EXPECT_TRUE(copy.getName().isEmpty());
  // The lists hold pointers, so equality means the same point objects: moving a point through the
  // source also moves it in the copy.
  EXPECT_EQ(source->getKPoints(), copy.getKPoints());
  EXPECT_EQ(MarkLength, copy.getType());
  EXPECT_EQ(5, copy.getMarkingStyle().getPrecision());
  EXPECT_TRUE(copy.getAuxControlPoint().isEmpty());
  // The source is complete and closed to clicks, yet its copy starts open and incomplete.
  EXPECT_TRUE(copy.IsAcceptAppend());
  EXPECT_FALSE(copy.isCompleteGraphics());

  // Assignment takes over the points and the type, while the target keeps its own ID and name.
  AnnotationElement assigned(MarkArea);
  assigned.setName(QStringLiteral("kept"));
  const unsigned int id = assigned.getUniqueID();
  assigned = *source;
  EXPECT_EQ(id, assigned.getUniqueID());
  EXPECT_EQ(QStringLiteral("kept"), assigned.getName());
  EXPECT_EQ(source->getKPoints(), assigned.getKPoints());
  EXPECT_EQ(MarkLength, assigned.getType());

  // Unlike a copy, a clone also takes the name and both state flags. It fills the object passed in
  // and returns it.
  auto target = std::make_shared<AnnotationElement>(MarkNone);
  ASSERT_EQ(target, source->cloneThis(target));
  EXPECT_EQ(MarkLength, target->getType());
  EXPECT_EQ(QStringLiteral("Length-7"), target->getName());
  EXPECT_TRUE(target->isCompleteGraphics());
  EXPECT_FALSE(target->IsAcceptAppend());
  ASSERT_EQ(2, target->getKPoints().size());
  // The point objects differ but their scene and window positions match, so later edits to one
  // annotation leave the other alone.
  EXPECT_NE(source->getKPoints()[1], target->getKPoints()[1]);
  EXPECT_EQ(source->getKPoints3D(), target->getKPoints3D());
  EXPECT_EQ(source->getKPoints2D(), target->getKPoints2D());
  EXPECT_EQ(KPoint::PointRect, target->getKPoints()[1]->getStyle()) << "styles are not cloned";
  // The new points name the target as their parent, not the source.
  EXPECT_EQ(target, target->getKPoints()[0]->getParent());
  EXPECT_TRUE(target->getAuxControlPoint().isEmpty());

  // A clone into itself keeps its points.
  source->cloneThis(source);
  // Emptying the target before reading the source would leave no points here, because both are the
  // same object.
  EXPECT_EQ(2, source->getKPoints().size());
}

}  // namespace
