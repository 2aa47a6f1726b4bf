// The length annotation's clicks, handles and drags.
#include "vectorcanvas/LengthAnnotation.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace KT::GraphicsVector;
using P = CCVector3d;

// Follows one length from no points to complete, then drags and clones it, so each step relies on
// the state the previous one left.
TEST(LengthAnnotation, ClicksAddHandlesAndDragsMoveOnlyThem) {
  auto length = std::make_shared<LengthAnnotation>();
  EXPECT_EQ(QStringLiteral("Length-%1").arg(length->getUniqueID()), length->getName());
  EXPECT_TRUE(length->isAcceptEnableMove());
  EXPECT_EQ(MarkLength, length->getType());
  // With no points placed there is nothing to drag, so the move is refused.
  EXPECT_FALSE(length->move2D(P(0, 1, 0)));

  EXPECT_TRUE(length->acceptAppend(P(0, 0, 0)));
  EXPECT_TRUE(length->acceptAppend(P(0, 0, 0))) << "a repeated click is ignored";
  EXPECT_EQ(1, length->getKPoints().size());
  EXPECT_EQ(1, length->getAuxControlPoint().size());
  EXPECT_FALSE(length->isCompleteGraphics());
  // The return value tells whether more clicks are wanted, not whether the point was taken: the
  // ignored repeat gave true, while this second distinct point is stored and gives false because
  // it completes the length.
  EXPECT_FALSE(length->acceptAppend(P(3, 0, 0)));
  EXPECT_TRUE(length->isCompleteGraphics());
  EXPECT_FALSE(length->IsAcceptAppend());
  ASSERT_EQ(2, length->getAuxControlPoint().size());
  EXPECT_EQ(P(3, 0, 0), length->getAuxControlPoint()[1]->getPoint3d());
  EXPECT_EQ(length, length->getAuxControlPoint()[1]->getParent());

  // Only the handles shift, from y 0 to 1; the measured points keep their places, so a drag can't
  // alter the measured length.
  ASSERT_TRUE(length->move2D(P(0, 1, 0)));
  EXPECT_EQ(P(0, 1, 0), length->getAuxControlPoint()[0]->getPoint3d());
  EXPECT_EQ(P(3, 1, 0), length->getAuxControlPoint()[1]->getPoint3d());
  EXPECT_EQ(P(0, 0, 0), length->getKPoints()[0]->getPoint3d());
  EXPECT_EQ(P(3, 0, 0), length->getKPoints()[1]->getPoint3d());

  EXPECT_FALSE(length->getMarkingAdsorbedControlPoint()) << "no adsorbed index yet";

  auto clone = std::dynamic_pointer_cast<LengthAnnotation>(length->cloneThis(nullptr));
  ASSERT_TRUE(clone);
  EXPECT_EQ(length->getKPoints3D(), clone->getKPoints3D());
  EXPECT_TRUE(clone->getAuxControlPoint().isEmpty());
}

}  // namespace
