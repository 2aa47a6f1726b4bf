// Link flags and positions of the object tree, filtered child lists, and
// copies of tree nodes.
#include "vkGenericGLDisplay.h"
#include "vkGenericMesh.h"
#include "vkPointCloud.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Counts its destructions, so a test sees what a parent deleted.
class TreeLinksCountedNode : public vkHObject {
 public:
  // The counter belongs to the test and is reached through a pointer, so it can still be read
  // after the node is gone.
  TreeLinksCountedNode(const QString& name, int* deaths) : vkHObject(name), m_deaths(deaths) {}
  ~TreeLinksCountedNode() override { ++*m_deaths; }

 private:
  int* m_deaths;
};

TEST(ObjectTreeLinks, FlagsDecideWhetherTheParentDeletesTheChild) {
  struct Case {
    int flags;
    bool deletedWithParent;
  };
  // The bit 16 decides ownership. It is set in 16, in 24 (16 + 8) and in 25 (24 | 1), and those
  // children die with the parent. It is absent from 8 and from 11 (8 | 2 | 1), which only link.
  // The low bits 1 and 2 change nothing here.
  const Case cases[] = {{24, true}, {16, true}, {8, false}, {8 | 2 | 1, false}, {24 | 1, true}};
  for (const Case& c : cases) {
    int deaths = 0;
    auto* parent = new vkHObject("parent");
    auto* child = new TreeLinksCountedNode("child", &deaths);
    ASSERT_TRUE(parent->addChild(child, c.flags, -1)) << c.flags;
    EXPECT_EQ(c.deletedWithParent, parent->isOwnedChild(child)) << c.flags;
    // Only an owning parent is reported by getParent(). A child that is merely linked reads null
    // although it stands in the parent's list.
    EXPECT_EQ(c.deletedWithParent ? parent : nullptr, child->getParent()) << c.flags;
    delete parent;
    EXPECT_EQ(c.deletedWithParent ? 1 : 0, deaths) << c.flags;
    if (!c.deletedWithParent)
      delete child;  // still alive and ours
  }
}

TEST(ObjectTreeLinks, InsertPositionsAndRefusals) {
  vkHObject parent("parent");
  auto* a = new vkHObject("a");
  auto* b = new vkHObject("b");
  auto* c = new vkHObject("c");
  auto* d = new vkHObject("d");
  // Index -1 appends, and any other index is the place the child takes. The list grows as a, then
  // b a, then b c a, then b c a d.
  ASSERT_TRUE(parent.addChild(a, 24, -1));
  ASSERT_TRUE(parent.addChild(b, 24, 0));  // first
  ASSERT_TRUE(parent.addChild(c, 24, 1));  // between
  ASSERT_TRUE(parent.addChild(d, 24, 3));  // the count itself appends
  std::vector<QString> order;
  for (unsigned i = 0; i < parent.getChildrenNumber(); ++i)
    order.push_back(parent.getChild(i)->getName());
  EXPECT_EQ(std::vector<QString>({"b", "c", "a", "d"}), order);

  // Owned by nobody while each attempt to add it is refused, so the test has to delete it at the
  // end.
  auto* stray = new vkHObject("stray");
  vkHObject other("other");
  struct Case {
    const char* what;
    vkHObject* parent;
    vkHObject* child;
    int flags;
    int index;
  };
  // The parent holds four children, so index 4 would still append and 5 is the first one refused.
  // Flags of 2 contain neither 8 nor 16 and so name no kind of link. An owned child can be neither
  // added again to the same parent nor given a second owner.
  const Case refused[] = {
      {"index past the count", &parent, stray, 24, 5},
      {"index below -1", &parent, stray, 24, -2},
      {"flags without a link bit", &parent, stray, 2, -1},
      {"no flags", &parent, stray, 0, -1},
      {"null child", &parent, nullptr, 24, -1},
      {"itself", &parent, &parent, 24, -1},
      {"a child already held", &parent, a, 8, 0},
      {"a second owner", &other, a, 24, -1},
      {"its own ancestor (a cycle)", a, &parent, 8, -1},
  };
  // The cases run on the same tree one after another, so a refusal must leave it untouched. The
  // two counts after the loop confirm that.
  for (const Case& r : refused)
    EXPECT_FALSE(r.parent->addChild(r.child, r.flags, r.index)) << r.what;
  EXPECT_EQ(4u, parent.getChildrenNumber());
  EXPECT_EQ(0u, a->getChildrenNumber());
  // This builds the chain parent, a, stray. Adding the parent below stray would then close a loop
  // over three levels, so the check has to look further up than the direct parent.
  ASSERT_TRUE(a->addChild(stray, 8, -1));
  EXPECT_FALSE(stray->addChild(&parent, true)) << "the bool form refuses a cycle too";
  // The link is undone before the node is deleted, so that a's child list holds no pointer to a
  // deleted object.
  a->detachChild(stray);
  delete stray;

  // The landed bool form and the flag form meet in one list.
  ASSERT_TRUE(other.addChild(c, false));
  // Being linked into a second tree does not change the owner: c still belongs to its first parent
  // and is deleted with it.
  EXPECT_EQ(&parent, c->getParent());
}

TEST(ObjectTreeLinks, FilterChildrenByKindInChildOrder) {
  vkHObject root("root");
  auto* cloudA = new vkPointCloud("cloud a");
  auto* group = new vkHObject("group");
  auto* vertices = new vkPointCloud("vertices");
  auto* mesh = new vkMesh(vertices, "mesh");
  auto* cloudB = new vkPointCloud("cloud b");
  auto* nested = new vkPointCloud("nested");
  ASSERT_TRUE(root.addChild(cloudA, 24));
  ASSERT_TRUE(root.addChild(group, 24));
  ASSERT_TRUE(root.addChild(mesh, 24));
  // The mesh was built on this cloud and now owns it as a child too, so the cloud appears below
  // the mesh in the recursive lists.
  ASSERT_TRUE(mesh->addChild(vertices, 24));
  ASSERT_TRUE(root.addChild(cloudB, 24));
  ASSERT_TRUE(group->addChild(nested, 24));
  vkGenericGLDisplay view;
  cloudB->setDisplay(&view);
  nested->setDisplay(&view);

  auto names = [](const vkHObject::Container& objects) {
    std::vector<QString> out;
    for (const vkHObject* o : objects)
      out.push_back(o->getName());
    return out;
  };
  struct Case {
    bool recursive;
    VK_TYPES::ClassId filter;
    bool strict;
    vkGenericGLDisplay* display;
    std::vector<QString> expected;
  };
  // A filter of 0 lets every kind through, while 0x101 yields the point clouds and skips the group
  // and the mesh. Recursive lists go depth first with a node ahead of its own children, so
  // "nested" comes directly after "group". Strict matching takes the exact class only:
  // HIERARCHY_OBJECT then leaves just the group, whereas without it the derived clouds and meshes
  // match as well. A display narrows the result to the objects shown in it.
  const Case cases[] = {
      {false, 0, false, nullptr, {"cloud a", "group", "mesh", "cloud b"}},
      {false, 0x101, false, nullptr, {"cloud a", "cloud b"}},
      {true, 0x101, false, nullptr, {"cloud a", "nested", "vertices", "cloud b"}},
      {true, 0, false, nullptr, {"cloud a", "group", "nested", "mesh", "vertices", "cloud b"}},
      {false, VK_TYPES::HIERARCHY_OBJECT, true, nullptr, {"group"}},
      {false, VK_TYPES::HIERARCHY_OBJECT, false, nullptr, {"cloud a", "group", "mesh", "cloud b"}},
      {true, 0x101, false, &view, {"nested", "cloud b"}},
  };
  for (const Case& c : cases) {
    vkHObject::Container out;
    EXPECT_EQ(c.expected.size(), root.filterChildren(out, c.recursive, c.filter, c.strict, c.display));
    EXPECT_EQ(c.expected, names(out)) << c.recursive << " " << c.filter << " " << c.strict;
  }
  // The list is appended to, not replaced.
  vkHObject::Container out{&root};
  // The return value is the size of the whole list, not the number of new entries: the root that
  // was already there plus clouds a and b make 3.
  EXPECT_EQ(3u, root.filterChildren(out, false, 0x101));
  EXPECT_EQ(&root, out.front());
}

TEST(ObjectCopies, CopiesTakeANewIdAndNoTreeAssignmentsKeepTheirOwn) {
  vkHObject parent("parent");
  auto* original = new vkHObject("original");
  ASSERT_TRUE(parent.addChild(original));
  ASSERT_TRUE(original->addChild(new vkHObject("kid")));
  // Each value set from here on differs from a plain new object's or is specific to this one, so
  // that the copy can be seen to carry it.
  original->setMetaData("key", 3.5);
  original->setEnabled(false);
  original->setVisible(false);
  original->showColors(true);
  vkGenericGLDisplay view;
  original->setDisplay(&view);
  vkGLMatrix moved;
  moved.setTranslation(CCVector3(1, 2, 3));
  original->setGLTransformation(moved);

  vkHObject copy(*original);
  EXPECT_NE(original->getUniqueID(), copy.getUniqueID());
  // This has to be checked before another object is created, since that would move the last id on.
  EXPECT_EQ(vkObject::lastUniqueID(), copy.getUniqueID());
  EXPECT_EQ("original", copy.getName());
  EXPECT_EQ(QVariant(3.5), copy.getMetaData("key"));
  EXPECT_FALSE(copy.isEnabled());
  EXPECT_FALSE(copy.isVisible());
  EXPECT_TRUE(copy.colorsShown());
  EXPECT_EQ(&view, copy.getDisplay());
  // The copy takes over the enabled state together with the matrix; setting the transformation on
  // the original had switched it on.
  EXPECT_TRUE(copy.isGLTransEnabled());
  // Row 2, column 3 holds the z part of the translation (1, 2, 3).
  EXPECT_EQ(3.0f, copy.getGLTransformation()(2, 3));
  EXPECT_EQ(nullptr, copy.getParent());
  // Children are neither copied nor moved: the copy has none and the original keeps its one.
  EXPECT_EQ(0u, copy.getChildrenNumber());
  EXPECT_EQ(1u, original->getChildrenNumber());

  vkHObject target("target");
  auto* targetKid = new vkHObject("target kid");
  ASSERT_TRUE(target.addChild(targetKid));
  // Read before the assignment, which must leave the id as it is.
  const unsigned targetId = target.getUniqueID();
  // Assignment takes over the properties, such as name and enabled state, but not the identity.
  // The target keeps its id and its own child, and does not receive the original's.
  target = *original;
  EXPECT_EQ(targetId, target.getUniqueID());
  EXPECT_EQ("original", target.getName());
  EXPECT_FALSE(target.isEnabled());
  ASSERT_EQ(1u, target.getChildrenNumber());
  EXPECT_EQ(targetKid, target.getChild(0));

  vkShiftedObject shifted("shifted");
  shifted.setGlobalShift(1, 2, 3);
  shifted.setGlobalScale(4);
  vkShiftedObject shiftedCopy(shifted);
  EXPECT_EQ(CCVector3d(1, 2, 3), shiftedCopy.getGlobalShift());
  EXPECT_EQ(4.0, shiftedCopy.getGlobalScale());
  vkShiftedObject plain;
  // This is the way to give an existing object the same shift and scale without copying anything
  // else about it.
  plain.copyGlobalShiftAndScale(shifted);
  EXPECT_EQ(CCVector3d(1, 2, 3), plain.getGlobalShift());
  EXPECT_EQ(4.0, plain.getGlobalScale());
  EXPECT_NE(shifted.getUniqueID(), plain.getUniqueID());
}

}  // namespace
