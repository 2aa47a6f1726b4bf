// Value types, field ranges, colour and visibility tables of host clouds,
// and index lists of reference clouds.
#include "Vector2Tpl.h"
#include "vkGenericGLDisplay.h"
#include "vkhostTesting.h"
#include "vkhost_testkit/CloudBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

TEST(Vector2, ArithmeticAndNormalizeOnlyAboveEpsilon) {
  const CCVector2d a(3, 4), b(1, -2);
  EXPECT_EQ(CCVector2d(4, 2), a + b);
  EXPECT_EQ(CCVector2d(2, 6), a - b);
  EXPECT_EQ(CCVector2d(6, 8), a * 2.0);
  EXPECT_EQ(CCVector2d(1.5, 2), a / 2.0);
  EXPECT_EQ(-5.0, a.dot(b));
  EXPECT_EQ(25.0, a.norm2());
  EXPECT_EQ(5.0, a.norm());

  struct Case {
    CCVector2d v;
    CCVector2d expected;
  };
  // Double epsilon is about 2.22e-16, so a length of 2e-16 is left alone while 3e-16 is scaled to
  // 1. The zero vector falls under the same rule, which avoids a division by zero.
  const Case cases[] = {
      {{3, 4}, {0.6, 0.8}},
      {{0, 0}, {0, 0}},
      {{2e-16, 0}, {2e-16, 0}},  // at or below the double epsilon: kept as it is
      {{3e-16, 0}, {1, 0}},
  };
  for (const Case& c : cases) {
    CCVector2d v = c.v;
    v.normalize();
    EXPECT_DOUBLE_EQ(c.expected.x, v.x) << c.v.x;
    EXPECT_DOUBLE_EQ(c.expected.y, v.y) << c.v.x;
  }
  CCVector2 f(0, -2);
  f.normalize();
  EXPECT_EQ(CCVector2(0, -1), f);
}

TEST(FieldRange, CoversFiniteValuesOnly) {
  struct Case {
    std::vector<float> values;
    float min, max;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // In the second row NaN and both infinities are skipped, leaving 5 and 4 for a range of 4 to 5.
  // With no finite value at all the range is 0 to 0.
  const Case cases[] = {
      {{3, -1, 7, 2}, -1, 7},
      {{NAN, 5, -inf, 4, inf}, 4, 5},
      {{NAN, inf}, 0, 0},
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    vkScalarField field("f");
    for (float v : c.values)
      field.addElement(v);
    field.computeMinAndMax();
    EXPECT_EQ(c.min, field.getMin()) << c.values.size();
    EXPECT_EQ(c.max, field.getMax()) << c.values.size();
  }
}

TEST(CloudColours, TablesSizeToTheCloudAndReadWhitePastTheirEnd) {
  auto cloud = vkhost_testkit::CloudBuilder().point(0, 0, 0).point(1, 0, 0).point(2, 0, 0).build();
  EXPECT_FALSE(cloud->hasColors());
  EXPECT_EQ(vkColor::white, cloud->getPointColor(0));
  // Colouring one point of a cloud without a table creates entries for all three points, and the
  // other two start out white.
  cloud->setPointColor(1, vkColor::Rgb(1, 2, 3));
  ASSERT_TRUE(cloud->hasColors());
  EXPECT_EQ(3u, cloud->colors().size());
  EXPECT_EQ(vkColor::Rgba(1, 2, 3, 255), cloud->getPointColor(1));
  EXPECT_EQ(vkColor::white, cloud->getPointColor(2));
  cloud->setPointColor(3, vkColor::Rgba(9, 9, 9, 9));  // no such point
  EXPECT_EQ(3u, cloud->colors().size());

  ASSERT_TRUE(cloud->setColor(vkColor::Rgba(5, 6, 7, 8)));
  EXPECT_EQ(vkColor::Rgba(5, 6, 7, 8), cloud->getPointColor(1));
  cloud->addPoint(CCVector3(3, 0, 0));  // the table does not grow with the points
  EXPECT_EQ(vkColor::white, cloud->getPointColor(3));
  EXPECT_EQ(vkColor::white, cloud->getPointColor(1000));
  // Setting a colour for the whole cloud sizes the table anew: point 3, added after the last fill,
  // now has an entry of its own and no longer reads as the white default.
  ASSERT_TRUE(cloud->setColor(vkColor::Rgb(1, 1, 1)));
  EXPECT_EQ(4u, cloud->colors().size());
  EXPECT_EQ(vkColor::Rgba(1, 1, 1, 255), cloud->getPointColor(3));

  vkhost::testing::FailNextAllocation(vkhost::testing::AllocationKind::Colors);
  EXPECT_FALSE(cloud->setColor(vkColor::Rgb(0, 0, 0)));
  EXPECT_EQ(vkColor::Rgba(1, 1, 1, 255), cloud->getPointColor(3)) << "unchanged after a failure";

  cloud->setPointSize(4);
  EXPECT_EQ(4, cloud->getPointSize());
  // Sizes above 255 are cut to 255, not wrapped; 1000 modulo 256 would give 232.
  cloud->setPointSize(1000);
  EXPECT_EQ(255, cloud->getPointSize());

  vkGenericGLDisplay view;
  EXPECT_EQ(QString(), view.getViewName());
  cloud->setDisplay(&view);
  EXPECT_EQ(&view, cloud->getDisplay());
  cloud->showColors(true);
  EXPECT_TRUE(cloud->colorsShown());
}

TEST(CloudVisibility, VisiblePointsFollowTheTable) {
  auto cloud = vkhost_testkit::CloudBuilder().point(0, 0, 0).point(1, 0, 0).point(2, 0, 0).point(3, 0, 0).build();
  struct Case {
    vkPointCloud::VisibilityTableType table;
    std::vector<unsigned> visible;
  };
  // In the last row only point 0 is hidden: point 1 has a 1, and points 2 and 3 have no entry,
  // which counts as visible.
  const Case cases[] = {
      {{}, {0, 1, 2, 3}},  // empty: all visible
      {{1, 0, 1, 0}, {0, 2}},
      {{0, 0, 0, 0}, {}},
      {{0, 1}, {1, 2, 3}},  // points past a short table are visible
  };
  for (const Case& c : cases) {
    cloud->getTheVisibilityArray() = c.table;
    // The caller owns the returned selection, hence the unique_ptr.
    std::unique_ptr<VKCoreLib::ReferenceCloud> ref(cloud->getTheVisiblePoints());
    ASSERT_TRUE(ref);
    EXPECT_EQ(cloud.get(), ref->getAssociatedCloud());
    std::vector<unsigned> got;
    for (unsigned i = 0; i < ref->size(); ++i)
      got.push_back(ref->getPointGlobalIndex(i));
    EXPECT_EQ(c.visible, got) << c.table.size();
  }
  vkhost::testing::FailNextAllocation(vkhost::testing::AllocationKind::ReferenceReserve);
  // Null means that there was no memory for the selection, unlike a cloud with every point hidden,
  // which gives an empty selection.
  EXPECT_EQ(nullptr, cloud->getTheVisiblePoints());
}

TEST(ReferenceIndices, AssignReplacesOrRefusesWithoutChange) {
  auto cloud = vkhost_testkit::CloudBuilder().point(0, 0, 0).point(1, 0, 0).point(2, 0, 0).build();
  VKCoreLib::ReferenceCloud ref(cloud.get());
  ASSERT_TRUE(ref.addPointIndex(0));
  struct Case {
    std::vector<int> indices;
    bool ok;
    std::vector<unsigned> after;
  };
  // The rows run in order on one object, so a refused row expects the list of the row before it.
  // Valid indices are 0 to 2: both -1 and 3 are refused, and in {1, -1} the valid 1 is not kept
  // either.
  const Case cases[] = {
      {{2, 1, 2}, true, {2, 1, 2}},
      {{1, -1}, false, {2, 1, 2}},
      {{3}, false, {2, 1, 2}},
      {{}, true, {}},
      {{0}, true, {0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ok, ref.assignPointindex(c.indices)) << c.indices.size();
    std::vector<unsigned> got;
    for (unsigned i = 0; i < ref.size(); ++i)
      got.push_back(ref.getPointGlobalIndex(i));
    EXPECT_EQ(c.after, got);
  }
  vkhost::testing::FailNextAllocation(vkhost::testing::AllocationKind::ReferenceReserve);
  // The armed failure strikes once: the first call reports it, and the same request then succeeds.
  EXPECT_FALSE(ref.reserve(100));
  EXPECT_TRUE(ref.reserve(100));
  // Without a cloud no index can be in range, so even 0 is refused, while an empty list has
  // nothing to check and is accepted.
  VKCoreLib::ReferenceCloud orphan(nullptr);
  EXPECT_FALSE(orphan.assignPointindex({0}));
  EXPECT_TRUE(orphan.assignPointindex({}));
}

}  // namespace
