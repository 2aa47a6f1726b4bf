// What the five annotation kinds share: their mark type, name, dragging
// flag, copies that share the points, and clones of their own class.
#include "vectorcanvas/Angle3PointAnnotation.h"
#include "vectorcanvas/AngleAnnotation.h"
#include "vectorcanvas/AreaAnnotation.h"
#include "vectorcanvas/CoordinateAnnotation.h"
#include "vectorcanvas/GraphicsDrawMarkingStyle.h"
#include "vectorcanvas/ImageAnnotation.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace KT::GraphicsVector;
using P = CCVector3d;

template <typename T>
void expectKind(MarkType type, const char* pattern, bool movable) {
  SCOPED_TRACE(pattern);
  T annotation;
  EXPECT_EQ(type, annotation.getType());
  EXPECT_EQ(GraphicsDrawAnnotation, annotation.getGraphicsDrawType());
  EXPECT_EQ(QString::fromLatin1(pattern).arg(annotation.getUniqueID()), annotation.getName());
  EXPECT_EQ(movable, annotation.isAcceptEnableMove());

  annotation.acceptAppend(P(0, 0, 0));
  auto style = std::make_shared<GraphicsDrawMarkingStyle>();
  style->setPrecision(5);
  annotation.updateGraphicsMarkingStyle(style);
  // A copy shares the points and takes the mark type and the style, and is
  // otherwise new.
  T copy(annotation);
  EXPECT_EQ(annotation.getKPoints(), copy.getKPoints());
  EXPECT_EQ(type, copy.getType());
  EXPECT_EQ(5, copy.getMarkingStyle().getPrecision());
  EXPECT_NE(annotation.getUniqueID(), copy.getUniqueID());
  EXPECT_TRUE(copy.getName().isEmpty());
  EXPECT_TRUE(copy.isAcceptAppend());
  // Assignment leaves the target's own name.
  T target;
  const QString name = target.getName();
  target = annotation;
  EXPECT_EQ(annotation.getKPoints(), target.getKPoints());
  EXPECT_EQ(name, target.getName());

  // A clone without a target is of the same class, with new points.
  auto clone = std::dynamic_pointer_cast<T>(std::make_shared<T>(annotation)->cloneThis(nullptr));
  ASSERT_TRUE(clone);
  ASSERT_EQ(1, clone->getKPoints().size());
  EXPECT_NE(annotation.getKPoints()[0], clone->getKPoints()[0]);
}

TEST(AnnotationKinds, MarkTypesNamesCopiesAndClones) {
  expectKind<CoordinateAnnotation>(MarkCoordinate, "Coordinate-%1", true);
  expectKind<AngleAnnotation>(MarkAngle, "Angle-%1", true);
  expectKind<AreaAnnotation>(MarkArea, "Area-%1", true);
  expectKind<Angle3PointAnnotation>(MarkAngle3Point, "Angle-%1", false);
  expectKind<ImageAnnotation>(MarkImage, "Image-%1", false);
}

}  // namespace
