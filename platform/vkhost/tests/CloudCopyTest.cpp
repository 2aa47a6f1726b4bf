// Whole and partial copies of host clouds, joins and emptying.
#include "vkGenericGLDisplay.h"
#include "vkLog.h"
#include "vkhostTesting.h"
#include "vkhost_testkit/CloudBuilder.h"
#include "vkhost_testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

using vkhost::testing::AllocationKind;
using vkhost::testing::FailNextAllocation;

// Five points with colours, two fields with shifts of their own, a shift and
// scale, metadata, current and displayed indices and some display state.
std::unique_ptr<vkPointCloud> copySourceCloud(vkGenericGLDisplay* display) {
  // Red and alpha vary with the index (point 4 gets 40, 20, 30, 204), so a copy that mixes up
  // points or drops alpha fails the comparison.
  RGBAColorsTableType colors;
  for (int i = 0; i < 5; ++i)
    colors.emplace_back(static_cast<unsigned char>(10 * i), 20, 30, static_cast<unsigned char>(200 + i));
  auto cloud = vkhost_testkit::CloudBuilder("source")
                   .points({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}})
                   .colors(colors)
                   .field("Intensity", {5, 6, 7, 8, 9})
                   .field("GpsTime", {0.5f, 1.5f, 2.5f, 3.5f, 4.5f}, 1000.25)
                   .globalShift(-100, -200, -300)
                   .globalScale(2.0)
                   .build();
  cloud->setMetaData("origin", "survey-7");
  cloud->setEnabled(false);
  // The in index differs from the out index, so a copy that swaps the two is caught.
  cloud->setCurrentInScalarField(1);
  cloud->setCurrentOutScalarField(0);
  cloud->setCurrentDisplayedScalarField(1);
  cloud->showColors(true);
  cloud->showSF(true);
  cloud->setPointSize(3);
  cloud->setDisplay(display);
  // Field 0 gets its range here, with a maximum of 9, which expectWholeCopy then expects to find
  // in the copy without computing it again.
  cloud->getScalarField(0)->computeMinAndMax();
  // One entry for each of the five points, with point 2 hidden, so the table differs from an empty
  // one and from one where every point is visible.
  cloud->getTheVisibilityArray() = {1, 1, 0, 1, 1};
  return cloud;
}

// Everything but the ID and the tree is the source's.
void expectWholeCopy(const vkPointCloud& source, const vkPointCloud& copy, const char* how) {
  SCOPED_TRACE(how);
  EXPECT_NE(source.getUniqueID(), copy.getUniqueID());
  EXPECT_EQ(0u, copy.getChildrenNumber());
  EXPECT_EQ(nullptr, copy.getParent());
  EXPECT_EQ(source.getName(), copy.getName());
  EXPECT_EQ(source.metaData(), copy.metaData());
  EXPECT_EQ(source.isEnabled(), copy.isEnabled());
  // A failed ASSERT leaves this helper only. It keeps the loop from reading past the end of a
  // shorter copy, while the calling test carries on after the call.
  ASSERT_EQ(source.size(), copy.size());
  for (unsigned i = 0; i < source.size(); ++i) {
    EXPECT_EQ(*source.getPoint(i), *copy.getPoint(i)) << i;
    EXPECT_EQ(source.getPointColor(i), copy.getPointColor(i)) << i;
  }
  EXPECT_EQ(source.getTheVisibilityArray(), copy.getTheVisibilityArray());
  // The count is settled first because the loop below fetches fields of both clouds by the
  // source's indices.
  ASSERT_EQ(source.getNumberOfScalarFields(), copy.getNumberOfScalarFields());
  for (int f = 0; f < static_cast<int>(source.getNumberOfScalarFields()); ++f) {
    EXPECT_EQ(source.getScalarField(f)->getName(), copy.getScalarField(f)->getName());
    EXPECT_EQ(source.getScalarField(f)->values(), copy.getScalarField(f)->values());
    EXPECT_EQ(source.getScalarField(f)->getGlobalShift(), copy.getScalarField(f)->getGlobalShift());
    EXPECT_EQ(source.getScalarField(f)->getMax(), copy.getScalarField(f)->getMax());
    // The pointers must differ even though the contents match: a field shared by both clouds would
    // let a change to one show up in the other.
    EXPECT_NE(source.getScalarField(f), copy.getScalarField(f)) << "fields are copies";
  }
  EXPECT_EQ(source.getCurrentInScalarFieldIndex(), copy.getCurrentInScalarFieldIndex());
  EXPECT_EQ(source.getCurrentOutScalarFieldIndex(), copy.getCurrentOutScalarFieldIndex());
  EXPECT_EQ(source.getCurrentDisplayedScalarFieldIndex(), copy.getCurrentDisplayedScalarFieldIndex());
  EXPECT_EQ(source.getGlobalShift(), copy.getGlobalShift());
  EXPECT_EQ(source.getGlobalScale(), copy.getGlobalScale());
  EXPECT_EQ(source.getPointSize(), copy.getPointSize());
  EXPECT_EQ(source.colorsShown(), copy.colorsShown());
  EXPECT_EQ(source.sfShown(), copy.sfShown());
  // The display is compared as a pointer: both clouds refer to the same view, which is not
  // duplicated. The view therefore has to outlive them, as it does in the tests that declare it
  // before the source cloud.
  EXPECT_EQ(source.getDisplay(), copy.getDisplay());
}

TEST(CloudCopies, WholeCopiesKeepEverythingButIdAndTree) {
  vkGenericGLDisplay view;
  vkHObject parent("parent");
  auto source = copySourceCloud(&view);
  // The source gets a parent and a child so that there is a tree to leave behind. The unique_ptr
  // still owns the source, whatever the parent lists.
  ASSERT_TRUE(parent.addChild(source.get(), false));
  ASSERT_TRUE(source->addChild(new vkHObject("child")));

  struct Case {
    const char* how;
    std::function<vkPointCloud*(vkPointCloud&)> copy;
  };
  // Three routes to a new cloud that must agree. expectWholeCopy requires a copy without children
  // or parent for each of them, although the source has both.
  const Case cases[] = {
      {"cloneThis", [](vkPointCloud& s) { return s.cloneThis(nullptr, true); }},
      {"cloneThis keeping children", [](vkPointCloud& s) { return s.cloneThis(); }},
      {"copy constructor", [](vkPointCloud& s) { return new vkPointCloud(s); }},
  };
  for (const Case& c : cases) {
    std::unique_ptr<vkPointCloud> copy(c.copy(*source));
    ASSERT_TRUE(copy) << c.how;
    expectWholeCopy(*source, *copy, c.how);
    // The one child is the source itself, so a count of 2 would mean that the copy had hooked
    // itself into the source's parent.
    EXPECT_EQ(1u, parent.getChildrenNumber()) << c.how;
  }

  // Into a destination: it keeps its own ID, parent and children.
  vkHObject holder("holder");
  auto* dest = new vkPointCloud("dest");
  ASSERT_TRUE(holder.addChild(dest));
  auto* destChild = new vkHObject("dest child");
  ASSERT_TRUE(dest->addChild(destChild));
  const unsigned destId = dest->getUniqueID();
  // With a destination given, the result is that same object and not a new cloud, so the caller
  // must not treat it as a second one to delete.
  ASSERT_EQ(dest, source->cloneThis(dest));
  EXPECT_EQ(destId, dest->getUniqueID());
  EXPECT_EQ(&holder, dest->getParent());
  ASSERT_EQ(1u, dest->getChildrenNumber());
  // The same child object is still there, not a copy of it and not the source's own child.
  EXPECT_EQ(destChild, dest->getChild(0));
  EXPECT_EQ(source->getName(), dest->getName());
  EXPECT_EQ(source->getScalarField(1)->values(), dest->getScalarField(1)->values());
  EXPECT_EQ(source->getPointColor(4), dest->getPointColor(4));
}

TEST(CloudCopies, ShortMemoryGivesNullAndLeavesADestinationAsItWas) {
  auto source = copySourceCloud(nullptr);
  // Both stages of a clone are made to fail: creating the cloud, and copying a field once the
  // cloud exists. In either case the caller gets null and no half-filled cloud.
  for (AllocationKind kind : {AllocationKind::Clone, AllocationKind::ScalarField}) {
    FailNextAllocation(kind);
    EXPECT_EQ(nullptr, source->cloneThis()) << static_cast<int>(kind);
    // A count of 0 disarms the failure, so one that was not used up cannot hit the next round or a
    // later test.
    FailNextAllocation(kind, 0);
  }
  // The destination has a name, a point and a field that all differ from the source's, so any part
  // of the copy that was written before the failure would show.
  auto dest = vkhost_testkit::CloudBuilder("dest").point(9, 9, 9).field("d", {1}).build();
  FailNextAllocation(AllocationKind::ScalarField);
  EXPECT_EQ(nullptr, source->cloneThis(dest.get()));
  FailNextAllocation(AllocationKind::ScalarField, 0);
  EXPECT_EQ("dest", dest->getName());
  ASSERT_EQ(1u, dest->size());
  EXPECT_EQ(CCVector3(9, 9, 9), *dest->getPoint(0));
  EXPECT_EQ(0, dest->getScalarFieldIndexByName("d"));
}

// A failure can wait for a number of allocations of its kind to go through.
TEST(CloudCopies, AFailureAfterSkippedAllocationsHitsTheLaterCopy) {
  auto source = copySourceCloud(nullptr);
  // One failure after two skipped allocations: the first and second clones succeed, the third
  // returns null, and the fourth succeeds because the single failure is spent.
  FailNextAllocation(AllocationKind::Clone, 1, 2);
  std::unique_ptr<vkPointCloud> first(source->cloneThis());
  std::unique_ptr<vkPointCloud> second(source->cloneThis());
  EXPECT_NE(nullptr, first);
  EXPECT_NE(nullptr, second);
  EXPECT_EQ(nullptr, source->cloneThis());
  std::unique_ptr<vkPointCloud> fourth(source->cloneThis());
  EXPECT_NE(nullptr, fourth);
  // A count of 0 also drops the skip.
  FailNextAllocation(AllocationKind::Clone, 1, 5);
  FailNextAllocation(AllocationKind::Clone, 0);
  // Seven clones go past the point where the dropped setting would have struck. With a skip of 5
  // still in force, the sixth would come back null.
  for (int i = 0; i < 7; ++i)
    EXPECT_NE(nullptr, std::unique_ptr<vkPointCloud>(source->cloneThis())) << i;
}

TEST(CloudCopies, PartialCloneKeepsSelectionOrderColoursAndFields) {
  // The colour table has five entries for ten points. Points 0 to 4 have a colour of their own,
  // and point 9, used further down, lies past the end of the table.
  auto source = vkhost_testkit::CloudBuilder("ten")
                    .points({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}, {8, 0, 0}, {9, 0, 0}})
                    .colors({{0, 0, 0, 255}, {1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}, {4, 4, 4, 4}})
                    .field("Intensity", {0, 10, 20, 30, 40, 50, 60, 70, 80, 90})
                    .field("GpsTime", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 5e5)
                    .globalShift(1, 2, 3)
                    .build();
  source->setMetaData("k", 7);
  VKCoreLib::ReferenceCloud selection(source.get());
  // The selection is neither sorted nor unique. The part must hold points 4, 1 and 4 in that
  // order, so the repeated index yields two separate points.
  for (unsigned i : {4u, 1u, 4u})
    ASSERT_TRUE(selection.addPointIndex(i));
  // Starting from -1 shows that the clone writes the counter on success too: a value left
  // untouched would not compare equal to 0.
  int warnings = -1;
  std::unique_ptr<vkPointCloud> part(source->partialClone(&selection, &warnings));
  ASSERT_TRUE(part);
  EXPECT_EQ(0, warnings);
  ASSERT_EQ(3u, part->size());
  EXPECT_EQ(4.0f, part->getPoint(0)->x);
  EXPECT_EQ(1.0f, part->getPoint(1)->x);
  EXPECT_EQ(4.0f, part->getPoint(2)->x);
  EXPECT_EQ(vkColor::Rgba(4, 4, 4, 4), part->getPointColor(0));
  EXPECT_EQ(vkColor::Rgba(1, 1, 1, 255), part->getPointColor(1));
  EXPECT_EQ(vkColor::Rgba(4, 4, 4, 4), part->getPointColor(2));
  ASSERT_EQ(2u, part->getNumberOfScalarFields());
  EXPECT_EQ(std::vector<float>({40, 10, 40}), part->getScalarField(0)->values());
  EXPECT_EQ("GpsTime", part->getScalarField(1)->getName());
  // Stored values are picked as they are, and the shift of 5e5 travels beside them. Adding it to
  // the values as well would count it twice.
  EXPECT_EQ(std::vector<float>({4, 1, 4}), part->getScalarField(1)->values());
  EXPECT_EQ(5e5, part->getScalarField(1)->getGlobalShift());
  EXPECT_EQ(CCVector3d(1, 2, 3), part->getGlobalShift());
  EXPECT_EQ(QVariant(7), part->getMetaData("k"));
  EXPECT_NE(source->getUniqueID(), part->getUniqueID());

  // A point past the colour table comes out white; an empty selection keeps
  // the field names.
  VKCoreLib::ReferenceCloud tail(source.get());
  ASSERT_TRUE(tail.addPointIndex(9));
  part.reset(source->partialClone(&tail));
  ASSERT_TRUE(part);
  EXPECT_EQ(vkColor::white, part->getPointColor(0));
  VKCoreLib::ReferenceCloud none(source.get());
  // Selecting nothing is not an error: the result is a real cloud with no points, and GpsTime
  // keeps its index 1 behind Intensity.
  part.reset(source->partialClone(&none));
  ASSERT_TRUE(part);
  EXPECT_EQ(0u, part->size());
  EXPECT_EQ(1, part->getScalarFieldIndexByName("GpsTime"));
}

TEST(CloudCopies, PartialCloneRefusesBadSelectionsWithAWarning) {
  auto cloud = vkhost_testkit::CloudBuilder().field("f", {}).colors({{1, 2, 3, 4}}).build();
  for (int i = 0; i < 11; ++i)
    cloud->addPoint(CCVector3(static_cast<float>(i), 0, 0));
  VKCoreLib::ReferenceCloud pastEnd(cloud.get());
  // Index 10 is added while the cloud has eleven points, so it is in range at this moment. The
  // selection keeps the index when the cloud is emptied and refilled below.
  ASSERT_TRUE(pastEnd.addPointIndex(10));
  // Ten points again: index 10 of 10 is past the end.
  cloud->clear();
  for (int i = 0; i < 10; ++i)
    cloud->addPoint(CCVector3(static_cast<float>(i), 0, 0));
  // Clearing dropped the colours and the field. Both are put back so that the shortage cases for
  // Colors and ScalarField have something to copy and can really run into the armed failure.
  cloud->setColor(vkColor::Rgb(1, 2, 3));
  ASSERT_GE(cloud->addScalarField("f"), 0);
  auto other = vkhost_testkit::CloudBuilder().point(0, 0, 0).build();
  VKCoreLib::ReferenceCloud foreign(other.get());
  ASSERT_TRUE(foreign.addPointIndex(0));
  VKCoreLib::ReferenceCloud first(cloud.get());
  ASSERT_TRUE(first.addPointIndex(0));

  struct Case {
    const char* what;
    const VKCoreLib::ReferenceCloud* selection;
    // Armed only when shortMemory is set. In the other rows the value merely feeds the disarming
    // call at the end of the loop.
    AllocationKind shortage;
    bool shortMemory;
  };
  const Case cases[] = {
      {"null selection", nullptr, AllocationKind::Clone, false},
      {"another cloud's selection", &foreign, AllocationKind::Clone, false},
      {"index 10 of 10 points", &pastEnd, AllocationKind::Clone, false},
      {"no memory for the copy", &first, AllocationKind::Clone, true},
      {"no memory for a field", &first, AllocationKind::ScalarField, true},
      {"no memory for the colours", &first, AllocationKind::Colors, true},
  };
  for (const Case& c : cases) {
    if (c.shortMemory)
      FailNextAllocation(c.shortage);
    // Reset for each case, because exactly one warning is expected per refusal and an earlier
    // count would hide a missing or doubled one.
    int warnings = 0;
    EXPECT_EQ(nullptr, cloud->partialClone(c.selection, &warnings)) << c.what;
    EXPECT_EQ(1, warnings) << c.what;
    // Disarmed after every case, so a shortage that was not reached cannot make the next case fail
    // for the wrong reason.
    FailNextAllocation(c.shortage, 0);
  }
  // The same selection that failed in the three shortage cases now works, which shows that those
  // refusals came from the armed failure and not from the selection.
  std::unique_ptr<vkPointCloud> ok(cloud->partialClone(&first));
  EXPECT_TRUE(ok) << "nothing left over from the cases";
}

TEST(CloudJoin, AppendsPointsAndJoinsFieldsByName) {
  std::vector<CCVector3> first, second;
  std::vector<float> firstNorm, secondNorm, height;
  // In both clouds x is the index within that cloud, and y tells the sides apart: 0 for the first,
  // 1 for the second. A joined point thus reveals where it came from.
  for (int i = 0; i < 60; ++i) {
    first.emplace_back(static_cast<float>(i), 0, 0);
    firstNorm.push_back(static_cast<float>(i));
    height.push_back(0.5f * i);
  }
  for (int i = 0; i < 40; ++i) {
    second.emplace_back(static_cast<float>(i), 1, 0);
    secondNorm.push_back(100.0f + i);
  }
  auto a = vkhost_testkit::CloudBuilder("a").points(first).field("Normalization", firstNorm).field("Height", height).build();
  // Normalization is field 0 in the first cloud but field 1 here, so matching by position would
  // join it with Label. Height and Label each exist on one side only.
  auto b = vkhost_testkit::CloudBuilder("b")
               .points(second)
               .field("Label", std::vector<float>(40, 7.0f))
               .field("Normalization", secondNorm)
               .colors({{9, 8, 7, 6}})
               .build();
  // A snapshot for the last check. It is taken before the join, and as a clone it has an ID of its
  // own, which expectWholeCopy insists on.
  auto bBefore = std::unique_ptr<vkPointCloud>(b->cloneThis());

  *a += b.get();
  ASSERT_EQ(100u, a->size());
  EXPECT_EQ(CCVector3(59, 0, 0), *a->getPoint(59));
  EXPECT_EQ(CCVector3(0, 1, 0), *a->getPoint(60));
  EXPECT_EQ(CCVector3(39, 1, 0), *a->getPoint(99));
  // Two fields from the first cloud plus Label from the second. Normalization is on both sides and
  // must not appear twice.
  ASSERT_EQ(3u, a->getNumberOfScalarFields());
  const vkScalarField* norm = a->getScalarField(a->getScalarFieldIndexByName("Normalization"));
  ASSERT_EQ(100u, norm->size());
  // The first 60 values are the first cloud's own, and the rest follow in order: index 75 is the
  // second cloud's entry 15, so it holds 115.
  for (unsigned i = 0; i < 100; ++i)
    ASSERT_EQ(i < 60 ? static_cast<float>(i) : 100.0f + (i - 60), norm->getValue(i)) << i;
  const vkScalarField* h = a->getScalarField(a->getScalarFieldIndexByName("Height"));
  const vkScalarField* label = a->getScalarField(a->getScalarFieldIndexByName("Label"));
  ASSERT_EQ(100u, h->size());
  ASSERT_EQ(100u, label->size());
  EXPECT_EQ(29.5f, h->getValue(59));
  // A field missing on one side is filled with 0 for that side's points, which keeps every field
  // as long as the cloud: Height from 60 on, Label up to 59.
  EXPECT_EQ(0.0f, h->getValue(60));
  EXPECT_EQ(0.0f, label->getValue(59));
  EXPECT_EQ(7.0f, label->getValue(60));
  // White where a side had no colours (all of a's points).
  ASSERT_TRUE(a->hasColors());
  EXPECT_EQ(vkColor::white, a->getPointColor(0));
  EXPECT_EQ(vkColor::Rgba(9, 8, 7, 6), a->getPointColor(60));
  // The second cloud's table has a single entry, for its point 0. Its point 1 lands at 61 and has
  // no colour to bring, so it is white as well.
  EXPECT_EQ(vkColor::white, a->getPointColor(61));
  EXPECT_EQ("a", a->getName());

  expectWholeCopy(*bBefore, *b, "the other cloud is unchanged");
}

TEST(CloudJoin, RebasesOtherShiftsAndJoinsItself) {
  // Same true coordinates and times under other shifts land where they belong.
  auto a = vkhost_testkit::CloudBuilder().point(1, 2, 3).field("GpsTime", {1.5f}, 1000.0).globalShift(-10, 0, 0).build();
  auto b = vkhost_testkit::CloudBuilder().point(3, 2, 3).field("GpsTime", {501.5f}, 500.0).globalShift(-8, 0, 0).build();
  *a += b.get();
  ASSERT_EQ(2u, a->size());
  // The stored x values differ (1 and 3) because the shifts do. The comparison is made in global
  // coordinates, where both clouds describe the same place.
  EXPECT_EQ(a->toGlobal3d(*a->getPoint(1)), b->toGlobal3d(*b->getPoint(0)));
  // The appended 501.5 under a shift of 500 means 1001.5. Under this field's shift of 1000 it has
  // to be stored as 1.5 to keep that meaning.
  EXPECT_EQ(1001.5, a->getScalarField(0)->trueValue(1));

  *a += a.get();
  // In a self-join the source grows while it is being read, so the number of points to append must
  // be the one from before the join: 2 become 4, and point 3 repeats point 1.
  ASSERT_EQ(4u, a->size());
  EXPECT_EQ(*a->getPoint(1), *a->getPoint(3));
  EXPECT_EQ(a->getScalarField(0)->getValue(1), a->getScalarField(0)->getValue(3));
  *a += nullptr;
  // Joining null is accepted and adds nothing.
  EXPECT_EQ(4u, a->size());
}

TEST(CloudJoin, ShortMemoryLeavesTheCloudAsItWas) {
  for (AllocationKind kind : {AllocationKind::ScalarField, AllocationKind::Colors}) {
    auto a = vkhost_testkit::CloudBuilder().point(0, 0, 0).field("x", {1}).field("y", {2}).build();
    // "x" has room for a second value already, so it grows before "y" fails:
    // the join has to take that growth back.
    ASSERT_TRUE(a->getScalarField(0)->resizeSafe(2));
    ASSERT_TRUE(a->getScalarField(0)->resizeSafe(1));
    // This cloud shares only "y" and brings colours, so the join has to pad "x", extend "y" and
    // create a colour table, which lets either armed kind strike.
    auto b = vkhost_testkit::CloudBuilder().point(1, 1, 1).field("y", {3}).colors({{1, 2, 3, 4}}).build();
    vkhost_testkit::LogCapture log;
    // Armed only once both clouds are built, since building them needs fields and colours too and
    // could use up the failure.
    FailNextAllocation(kind);
    *a += b.get();
    FailNextAllocation(kind, 0);
    SCOPED_TRACE(static_cast<int>(kind));
    // The test learns of the failure through the log, as the join's result is not looked at. An
    // error line must therefore go with the unchanged cloud.
    EXPECT_TRUE(log.contains("Not enough memory", vkLog::LOG_ERROR));
    EXPECT_EQ(1u, a->size());
    EXPECT_FALSE(a->hasColors());
    ASSERT_EQ(2u, a->getNumberOfScalarFields());
    EXPECT_EQ(std::vector<float>({1}), a->getScalarField(0)->values());
    EXPECT_EQ(std::vector<float>({2}), a->getScalarField(1)->values());
  }
}

TEST(CloudClear, RemovesPointsAndTablesButKeepsTheCloudsSettings) {
  vkGenericGLDisplay view;
  auto cloud = copySourceCloud(&view);
  cloud->clear();
  EXPECT_EQ(0u, cloud->size());
  EXPECT_FALSE(cloud->hasColors());
  EXPECT_TRUE(cloud->getTheVisibilityArray().empty());
  EXPECT_EQ(0u, cloud->getNumberOfScalarFields());
  // The source had current and displayed index 1. With no fields left, both must fall back to -1
  // so that they do not point at a removed field.
  EXPECT_EQ(-1, cloud->getCurrentInScalarFieldIndex());
  EXPECT_EQ(-1, cloud->getCurrentDisplayedScalarFieldIndex());
  EXPECT_EQ("source", cloud->getName());
  EXPECT_EQ(QVariant("survey-7"), cloud->getMetaData("origin"));
  EXPECT_EQ(CCVector3d(-100, -200, -300), cloud->getGlobalShift());
  EXPECT_EQ(2.0, cloud->getGlobalScale());
  EXPECT_EQ(&view, cloud->getDisplay());
  EXPECT_EQ(3, cloud->getPointSize());
  // The display flag is a setting and outlives the colour table, so it stays true while hasColors
  // is false.
  EXPECT_TRUE(cloud->colorsShown());
  EXPECT_FALSE(cloud->getOwnBB().isValid());
}

}  // namespace

namespace {

// A container handle for tests: the stand-in only keeps the pointer, so any
// owned object can stand behind it.
std::shared_ptr<Qldata_pack> containerHandle() {
  auto owner = std::make_shared<int>(7);
  // The aliasing constructor shares ownership of the int but hands out the cast pointer. The last
  // handle frees the int, and the pointer must never be dereferenced as a Qldata_pack.
  return std::shared_ptr<Qldata_pack>(owner, reinterpret_cast<Qldata_pack*>(owner.get()));
}

}  // namespace

// The container link: the loader runs once, synchronously, at setConfigPath
// and may attach a container; copies of every kind take neither the path nor
// the container.
TEST(CloudContainerLink, LoaderAttachesAndCopiesShareNothing) {
  auto cloud = vkhost_testkit::CloudBuilder("scan").points({{0, 0, 0}, {1, 0, 0}}).build();
  EXPECT_EQ(cloud->getQldata(), nullptr);
  cloud->setConfigPath("/data/none.qldata");  // no loader: the path only
  EXPECT_EQ(cloud->getConfigPath(), "/data/none.qldata");
  EXPECT_EQ(cloud->getQldata(), nullptr);

  const auto handle = containerHandle();
  std::vector<std::pair<vkPointCloud*, QString>> calls;
  // The loader is set for the class, not for one cloud, and captures locals by reference, so it
  // must not stay installed beyond this test.
  vkPointCloud::SetConfigPathLoader([&](vkPointCloud* c, const QString& path) {
    calls.emplace_back(c, path);
    c->setQldata(handle);
  });
  cloud->setConfigPath("/data/new.qldata");
  // Removed before the first ASSERT that follows, because a failed ASSERT returns at once and
  // would leave a loader that refers to dead locals.
  vkPointCloud::SetConfigPathLoader({});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, cloud.get());
  EXPECT_EQ(calls[0].second, "/data/new.qldata");
  EXPECT_EQ(cloud->getQldata(), handle);

  std::unique_ptr<vkPointCloud> clone(cloud->cloneThis(nullptr, false));
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->getQldata(), nullptr);
  EXPECT_TRUE(clone->getConfigPath().isEmpty());
  vkPointCloud copy(*cloud);
  EXPECT_EQ(copy.getQldata(), nullptr);
  EXPECT_TRUE(copy.getConfigPath().isEmpty());
  auto other = vkhost_testkit::CloudBuilder("other").points({{5, 5, 5}}).build();
  *other = *cloud;
  EXPECT_EQ(other->getQldata(), nullptr);
  // The clone, the copy and the assigned cloud are all still alive here, so a container kept by
  // any of them would raise the count above 2.
  EXPECT_EQ(handle.use_count(), 2);  // the test's handle and the cloud's
}
