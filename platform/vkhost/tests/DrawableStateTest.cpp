// The drawable state of scene objects (visibility lock, selection) and the
// boxes of the objects a display shows.
#include "vkGenericGLDisplay.h"
#include "vkHObject.h"
#include "vkInteractor.h"
#include "vkPointCloud.h"

#include <gtest/gtest.h>

namespace {

// Exercises two sides of a scene object's drawable state: the visibility lock with its effect on
// copies, and the boxes of a tree narrowed to one display. The first test locks an object, copies
// it, then unlocks it and assigns it, so both copying paths are seen to carry visibility, lock and
// selection but not the unique ID. The second builds a small tree whose clouds are split between
// two views and asks the root for the box of one view, of both, and of a view that shows nothing.
class NamedDisplay : public vkGenericGLDisplay {};

TEST(DrawableState, LockedVisibilityIgnoresSetVisibleAndCopiesKeepTheState) {
  vkHObject object("locked");
  object.lockVisibility(true);
  object.setVisible(false);
  EXPECT_TRUE(object.isVisible());
  object.setSelected(true);

  const vkHObject copy(object);
  EXPECT_NE(object.getUniqueID(), copy.getUniqueID());
  EXPECT_TRUE(copy.isSelected());
  EXPECT_TRUE(copy.isVisibilityLocked());
  EXPECT_TRUE(copy.isVisible());

  // The lock has to go first: while it is on, setVisible(false) has no effect, as shown above.
  object.lockVisibility(false);
  object.setVisible(false);
  EXPECT_FALSE(object.isVisible());
  vkHObject assigned("other");
  assigned = object;
  EXPECT_FALSE(assigned.isVisible());
  EXPECT_TRUE(assigned.isSelected());
  EXPECT_FALSE(assigned.isVisibilityLocked());

  vkInteractor interactor;
  EXPECT_FALSE(interactor.acceptClick(1, 2, Qt::LeftButton));
  EXPECT_FALSE(interactor.move2D(1, 2, 3, 4, 5, 6));
  EXPECT_FALSE(interactor.move3D(CCVector3d(1, 2, 3)));
}

TEST(DisplayBoxes, KeepOnlyTheObjectsOfTheDisplay) {
  NamedDisplay view2D;
  NamedDisplay view3D;
  vkHObject root("root");
  auto* a = new vkPointCloud("a");
  a->addPoint(CCVector3(0, 0, 0));
  a->addPoint(CCVector3(1, 1, 1));
  a->setDisplay(&view2D);
  auto* b = new vkPointCloud("b");
  b->addPoint(CCVector3(5, 5, 5));
  b->setDisplay(&view3D);
  auto* c = new vkPointCloud("c");  // below b, shown in the 2-D view
  c->addPoint(CCVector3(-2, 0, 0));
  c->setDisplay(&view2D);
  root.addChild(a, vkHObject::DP_PARENT_OF_OTHER);
  root.addChild(b, vkHObject::DP_PARENT_OF_OTHER);
  b->addChild(c, vkHObject::DP_PARENT_OF_OTHER);

  struct Case {
    vkGenericGLDisplay* display;
    CCVector3 min;
    CCVector3 max;
  };
  // For view2D the box joins a, from 0 to 1, with the point of c at x = -2, although c hangs below
  // b, which belongs to view3D. So the walk must go on below an object it leaves out. A null
  // display filters nothing.
  const Case cases[] = {{&view2D, {-2, 0, 0}, {1, 1, 1}}, {&view3D, {5, 5, 5}, {5, 5, 5}}, {nullptr, {-2, 0, 0}, {5, 5, 5}}};
  for (const Case& k : cases) {
    const vkBBox box = root.getDisplayBB_recursive(false, k.display);
    ASSERT_TRUE(box.isValid());
    EXPECT_EQ(k.min, box.minCorner());
    EXPECT_EQ(k.max, box.maxCorner());
  }
  // A pending move counts only with `relative`.
  vkGLMatrix shift;
  shift.setTranslation(CCVector3(10, 0, 0));
  b->setGLTransformation(shift);
  EXPECT_EQ(CCVector3(5, 5, 5), root.getDisplayBB_recursive(false, &view3D).minCorner());
  // The one point of b moves from x = 5 to 5 + 10 = 15.
  EXPECT_EQ(CCVector3(15, 5, 5), root.getDisplayBB_recursive(true, &view3D).minCorner());

  NamedDisplay other;
  // No object uses this display, so nothing is added and the box stays invalid.
  EXPECT_FALSE(root.getDisplayBB_recursive(true, &other).isValid());
  EXPECT_FALSE(vkHObject("empty").getDisplayBB_recursive(true, nullptr).isValid());
}

}  // namespace
