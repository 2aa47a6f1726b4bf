// Scalar-field indices, the caster, unique IDs and the object tree.
#include "vkGenericMesh.h"
#include "vkHObjectCaster.h"
#include "vkPointCloud.h"
#include "vkhost_testkit/CloudBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

namespace {

// Checks the bookkeeping of the scene classes: which field stays current as fields are deleted,
// which objects the caster accepts, how IDs are handed out and who owns whom in the tree. The
// helper gives the field and caster tests a one-point cloud whose fields a, b and c sit at indices
// 0, 1 and 2. IDs come from one counter for the process, so the exact numbers hold only while no
// other object is made in between. The tree tests allocate owned children with new, because the
// owning parent deletes them.
std::unique_ptr<vkPointCloud> threeFieldCloud() {
  return vkhost_testkit::CloudBuilder().point(0, 0, 0).field("a", {}).field("b", {}).field("c", {}).build();
}

TEST(ScalarFieldIndices, DeletionMovesCurrentAndDisplayedIndices) {
  struct Case {
    int current;
    int displayed;
    int deleted;
    int currentAfter;
    int displayedAfter;
  };
  const Case cases[] = {
      {2, 2, 1, 1, 1},   // above the deleted one: drops by one
      {1, 0, 1, -1, 0},  // the deleted one itself: none
      {0, 2, 1, 0, 1},   // below: unchanged
      {2, 1, 5, 2, 1},   // no such field: nothing changes
      {-1, -1, 0, -1, -1},
  };
  for (const Case& c : cases) {
    // Each case needs a new cloud, since a deletion shifts the indices that the next case counts
    // on.
    auto cloud = threeFieldCloud();
    cloud->setCurrentScalarField(c.current);
    cloud->setCurrentDisplayedScalarField(c.displayed);
    cloud->deleteScalarField(c.deleted);
    EXPECT_EQ(c.currentAfter, cloud->getCurrentInScalarFieldIndex()) << c.deleted << " " << c.current;
    // Setting the current field sets the in and out index together, and a deletion must move both;
    // otherwise reads and writes would go to different fields.
    EXPECT_EQ(c.currentAfter, cloud->getCurrentOutScalarFieldIndex()) << c.deleted << " " << c.current;
    EXPECT_EQ(c.displayedAfter, cloud->getCurrentDisplayedScalarFieldIndex()) << c.deleted << " " << c.displayed;
  }

  auto cloud = threeFieldCloud();
  cloud->setCurrentScalarField(2);
  cloud->deleteScalarField(1);
  // The index drops from 2 to 1 so that it still means the same field, c.
  EXPECT_EQ("c", cloud->getCurrentInScalarField()->getName());
  EXPECT_EQ(-1, cloud->addScalarField("a"));  // an existing name
  // Fields a and c are left at 0 and 1, so the new b is appended at 2 and does not return to its
  // old place.
  EXPECT_EQ(2, cloud->addScalarField("b"));   // free again after the deletion
}

TEST(ScalarFieldIndices, EnablingMakesADefaultFieldOnlyWhenNoneIsCurrent) {
  auto cloud = threeFieldCloud();
  EXPECT_FALSE(cloud->isScalarFieldEnabled());
  ASSERT_TRUE(cloud->enableScalarField());
  // With no current field, enabling appends a field named Default after the three existing ones
  // and makes it current.
  EXPECT_EQ(3, cloud->getCurrentInScalarFieldIndex());
  EXPECT_EQ("Default", cloud->getCurrentInScalarField()->getName());
  cloud->setPointScalarValue(0, 4.5f);
  EXPECT_EQ(4.5f, cloud->getPointScalarValue(0));

  cloud->setCurrentScalarField(1);
  ASSERT_TRUE(cloud->enableScalarField());
  EXPECT_EQ(1, cloud->getCurrentInScalarFieldIndex());
  // The three fields and Default: the second call found field 1 current and added nothing.
  EXPECT_EQ(4u, cloud->getNumberOfScalarFields());
}

TEST(Caster, AnswersOnlyForThePointCloudKind) {
  vkHObject plain("plain");
  auto cloud = threeFieldCloud();
  // Declared before the mesh that points to it. Locals are destroyed in reverse order, so the mesh
  // goes first.
  vkPointCloud vertices("vertices");
  vertices.addPoint(CCVector3(0, 0, 0));
  vertices.addPoint(CCVector3(1, 0, 0));
  vertices.addPoint(CCVector3(0, 1, 0));
  vkMesh mesh(&vertices, "mesh");
  ASSERT_TRUE(mesh.addTriangle(0, 1, 2));
  // Three vertices allow the indices 0 to 2; a triangle that names a missing vertex is refused.
  EXPECT_FALSE(mesh.addTriangle(0, 1, 3));

  EXPECT_EQ(nullptr, vkHObjectCaster::ToPointCloud(&plain, nullptr));
  // The caster judges the object itself. A mesh is no point cloud, and its vertices are not handed
  // out in its place.
  EXPECT_EQ(nullptr, vkHObjectCaster::ToPointCloud(&mesh, nullptr));
  EXPECT_EQ(nullptr, vkHObjectCaster::ToGenericPointCloud(&mesh, nullptr));
  EXPECT_EQ(nullptr, vkHObjectCaster::ToPointCloud(nullptr, nullptr));
  EXPECT_EQ(cloud.get(), vkHObjectCaster::ToPointCloud(cloud.get(), nullptr));
  EXPECT_EQ(cloud.get(), vkHObjectCaster::ToGenericPointCloud(cloud.get()));
  EXPECT_EQ(&mesh, vkHObjectCaster::ToGenericMesh(&mesh));
  EXPECT_EQ(nullptr, vkHObjectCaster::ToGenericMesh(cloud.get()));

  EXPECT_TRUE(cloud->isA(257));
  EXPECT_TRUE(mesh.isKindOf(513));
  EXPECT_FALSE(mesh.isKindOf(VK_TYPES::POINT_CLOUD));
  EXPECT_TRUE(cloud->isKindOf(VK_TYPES::HIERARCHY_OBJECT));
}

TEST(UniqueIds, AreConsecutiveAndDistinctAcrossThreads) {
  // Constructed in the order of declaration, so their IDs rise by one each.
  vkObject a, b, c;
  EXPECT_EQ(a.getUniqueID() + 1, b.getUniqueID());
  EXPECT_EQ(b.getUniqueID() + 1, c.getUniqueID());
  EXPECT_EQ(c.getUniqueID(), vkObject::lastUniqueID());

  constexpr int kThreads = 8, kPerThread = 500;
  const unsigned before = vkObject::lastUniqueID();
  std::vector<std::vector<unsigned>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kPerThread; ++i)
        ids[t].push_back(vkHObject().getUniqueID());
    });
  for (auto& th : threads)
    th.join();
  std::set<unsigned> all;
  for (const auto& v : ids)
    all.insert(v.begin(), v.end());
  EXPECT_EQ(std::size_t(kThreads * kPerThread), all.size());
  EXPECT_EQ(before + 1, *all.begin());
  // 4000 distinct IDs between before + 1 and before + 4000 leave no room for a gap or a repeat, so
  // no fetch was lost or doubled between threads.
  EXPECT_EQ(before + kThreads * kPerThread, *all.rbegin());
}

TEST(ObjectTree, OwningAndNonOwningChildren) {
  auto* root = new vkHObject("root");
  auto* owned = new vkHObject("owned");
  auto* grandchild = new vkHObject("grandchild");
  vkHObject shared("shared");
  ASSERT_TRUE(root->addChild(owned));
  ASSERT_TRUE(owned->addChild(grandchild));
  // The shared object lives on the stack, so it may only be linked without ownership: an owning
  // root would delete it.
  ASSERT_TRUE(root->addChild(&shared, false));
  EXPECT_FALSE(root->addChild(owned));  // already held
  EXPECT_FALSE(root->addChild(root));   // itself
  EXPECT_FALSE(root->addChild(nullptr));
  EXPECT_EQ(root, owned->getParent());
  // Only an owner becomes the parent; a non-owning link leaves it null.
  EXPECT_EQ(nullptr, shared.getParent());
  EXPECT_TRUE(root->isOwnedChild(owned));
  EXPECT_FALSE(root->isOwnedChild(&shared));

  // A second owner is refused; a non-owning link to an owned child is fine.
  vkHObject other("other");
  EXPECT_FALSE(other.addChild(grandchild, true));
  ASSERT_TRUE(other.addChild(grandchild, false));

  // Deleting the root deletes the owned branch; the shared child and the
  // other parent (which loses the grandchild from its list) live on.
  delete root;
  EXPECT_EQ(0u, other.getChildrenNumber());
  EXPECT_EQ("shared", shared.getName());
}

// Both parents outlive the child, so their lists can be inspected after the delete. The child has
// to remove itself from the owner and from the mere viewer, or one of them would keep a dangling
// pointer.
TEST(ObjectTree, ADestroyedChildLeavesEveryParentsList) {
  vkHObject owner("owner"), viewer("viewer");
  auto* child = new vkHObject("child");
  auto* sibling = new vkHObject("sibling");
  ASSERT_TRUE(owner.addChild(child));
  ASSERT_TRUE(owner.addChild(sibling));
  ASSERT_TRUE(viewer.addChild(child, false));
  delete child;
  ASSERT_EQ(1u, owner.getChildrenNumber());
  // The list closes up: the sibling moves from index 1 to 0, and index 1 then answers null.
  EXPECT_EQ(sibling, owner.getChild(0));
  EXPECT_EQ(0u, viewer.getChildrenNumber());
  EXPECT_EQ(nullptr, owner.getChild(1));

  owner.detachChild(sibling);  // no longer owned: ours to delete
  EXPECT_EQ(nullptr, sibling->getParent());
  EXPECT_EQ(0u, owner.getChildrenNumber());
  delete sibling;

  auto* removed = new vkHObject("removed");
  ASSERT_TRUE(owner.addChild(removed));
  owner.removeChild(removed);  // owned: deleted with the removal
  EXPECT_EQ(0u, owner.getChildrenNumber());
}

}  // namespace
