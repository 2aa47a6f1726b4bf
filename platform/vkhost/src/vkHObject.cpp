/*
 * Implements the object tree: a node lists its children, each marked as owned or merely linked,
 * and every child keeps the list of its holders and at most one owner. Both addChild overloads go
 * through link, which keeps the two sides in step and the graph free of cycles; unlink undoes it.
 * The recursive methods walk this graph for filtering, display settings, bounding boxes and
 * transformations. For the last two, an object's pending transformation is combined with that of
 * its ancestors on the way down.
 */
#include "vkHObject.h"

#include <algorithm>
#include <optional>

vkHObject::vkHObject(const QString& name) : vkObject(name) {}

vkHObject::vkHObject(const QString& name, unsigned uniqueID) : vkObject(name, uniqueID) {}

// Children, holders and owner are not copied: the copy starts outside any tree. Assignment
// likewise leaves the target's own links as they are.
vkHObject::vkHObject(const vkHObject& other) : vkObject(other), vkDrawableObject(other) {}

vkHObject& vkHObject::operator=(const vkHObject& other) {
  vkObject::operator=(other);
  vkDrawableObject::operator=(other);
  return *this;
}

vkHObject::~vkHObject() {
  // Leave every parent's list first, so no parent keeps a dangling child.
  for (vkHObject* holder : std::vector<vkHObject*>(m_holders))
    holder->unlink(this);
  // Then let go of the children: owned ones are deleted, the others forget us.
  std::vector<Child> children;
  children.swap(m_children);
  for (const Child& c : children) {
    auto& holders = c.object->m_holders;
    holders.erase(std::remove(holders.begin(), holders.end(), this), holders.end());
    if (c.owning) {
      c.object->m_owner = nullptr;
      delete c.object;
    }
  }
}

// Searches the whole subtree, links included, but does not count this object itself. It ends
// because link admits no cycles.
bool vkHObject::holdsBelow(const vkHObject* object) const {
  for (const Child& c : m_children)
    if (c.object == object || c.object->holdsBelow(object))
      return true;
  return false;
}

// Refuses null, itself, a child already listed here, and an object that has this one below it,
// which would close a cycle. A child may have many holders but one owner, so owning a child that
// is already owned fails too. Nothing changes on failure.
bool vkHObject::link(vkHObject* child, bool owning, std::size_t position) {
  if (!child || child == this || getChildIndex(child) >= 0 || child->holdsBelow(this))
    return false;
  if (owning && child->m_owner)
    return false;
  m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(position), {child, owning});
  child->m_holders.push_back(this);
  if (owning)
    child->m_owner = this;
  return true;
}

bool vkHObject::addChild(vkHObject* child, bool owning) { return link(child, owning, m_children.size()); }

// Needs at least one of the two flags; DP_PARENT_OF_OTHER makes the child owned, DP_LINK alone
// does not. An insertIndex of -1 appends, and one equal to the number of children does the same.
bool vkHObject::addChild(vkHObject* child, int linkFlags, int insertIndex) {
  if ((linkFlags & (DP_LINK | DP_PARENT_OF_OTHER)) == 0)
    return false;
  if (insertIndex < -1 || insertIndex > static_cast<int>(m_children.size()))
    return false;
  const std::size_t position = insertIndex < 0 ? m_children.size() : static_cast<std::size_t>(insertIndex);
  return link(child, (linkFlags & DP_PARENT_OF_OTHER) != 0, position);
}

// Drops the link on both sides without deleting the child. If this object was the owner, the child
// has none afterwards and the caller must look after it.
void vkHObject::unlink(vkHObject* child) {
  const int index = getChildIndex(child);
  if (index < 0)
    return;
  m_children.erase(m_children.begin() + index);
  auto& holders = child->m_holders;
  holders.erase(std::remove(holders.begin(), holders.end(), this), holders.end());
  if (child->m_owner == this)
    child->m_owner = nullptr;
}

void vkHObject::detachChild(vkHObject* child) { unlink(child); }

void vkHObject::removeChild(vkHObject* child) {
  // Must be asked before unlink, which erases the entry that holds the answer.
  const bool owned = isOwnedChild(child);
  unlink(child);
  if (owned)
    delete child;
}

int vkHObject::getChildIndex(const vkHObject* child) const {
  for (std::size_t i = 0; i < m_children.size(); ++i)
    if (m_children[i].object == child)
      return static_cast<int>(i);
  return -1;
}

bool vkHObject::isOwnedChild(const vkHObject* child) const {
  const int index = getChildIndex(child);
  return index >= 0 && m_children[index].owning;
}

// Appends to out without emptying it, and the returned count includes what was there before. A
// child that fails the filter is still searched below, and one reachable through two parents is
// listed twice.
unsigned vkHObject::filterChildren(Container& out, bool recursive, VK_TYPES::ClassId filter, bool strict,
                                   vkGenericGLDisplay* display) const {
  for (const Child& c : m_children) {
    const vkHObject* child = c.object;
    const bool kind = filter == VK_TYPES::OBJECT || (strict ? child->isA(filter) : child->isKindOf(filter));
    if (kind && (!display || child->getDisplay() == display))
      out.push_back(c.object);
    if (recursive)
      child->filterChildren(out, true, filter, strict, display);
  }
  return static_cast<unsigned>(out.size());
}

void vkHObject::setDisplay_recursive(vkGenericGLDisplay* display) {
  setDisplay(display);
  // The tree has no cycles; an object listed by two parents is simply set twice.
  for (const Child& c : m_children)
    c.object->setDisplay_recursive(display);
}

// The base class has no geometry and reports an empty box; a class with geometry, such as
// vkPointCloud, overrides this.
vkBBox vkHObject::getOwnBBUnder(const vkGLMatrixd*) const { return vkBBox(); }

void vkHObject::applyGLTransformation(const vkGLMatrixd&) {}

vkBBox vkHObject::getOwnBB(bool withGLFeatures) const {
  if (withGLFeatures && isGLTransEnabled()) {
    const vkGLMatrixd trans(getGLTransformation());
    return getOwnBBUnder(&trans);
  }
  return getOwnBBUnder(nullptr);
}

namespace {
// The transformation that moves an object: its own pending one first, then
// the one handed down from its ancestors; none when neither exists.
std::optional<vkGLMatrixd> combined(const vkGLMatrixd* parentTrans, const vkDrawableObject& object) {
  if (object.isGLTransEnabled()) {
    const vkGLMatrixd own(object.getGLTransformation());
    // The right-hand factor acts first. If the object moves x by 1 and its parent doubles it, 3
    // becomes (3 + 1) * 2 = 8.
    return parentTrans ? *parentTrans * own : own;
  }
  if (parentTrans)
    return *parentTrans;
  return std::nullopt;
}
}  // namespace

// The display test leaves out just this object's own box, and the children are still visited. A
// disabled child, when onlyEnabled is set, takes its whole subtree with it; the starting object is
// not tested.
void vkHObject::boxRecursive(vkBBox& box, const vkGLMatrixd* parentTrans, bool withGL, bool onlyEnabled,
                             const vkGenericGLDisplay* display) const {
  const std::optional<vkGLMatrixd> trans = withGL ? combined(parentTrans, *this) : std::nullopt;
  const vkGLMatrixd* t = trans ? &*trans : nullptr;
  if (!display || getDisplay() == display)
    box.add(getOwnBBUnder(t));
  for (const Child& c : m_children)
    if (!onlyEnabled || c.object->isEnabled())
      c.object->boxRecursive(box, t, withGL, onlyEnabled, display);
}

vkBBox vkHObject::getBB_recursive(bool withGLFeatures, bool onlyEnabledChildren) const {
  vkBBox box;
  boxRecursive(box, nullptr, withGLFeatures, onlyEnabledChildren, nullptr);
  return box;
}

vkBBox vkHObject::getDisplayBB_recursive(bool relative, vkGenericGLDisplay* display) const {
  vkBBox box;
  boxRecursive(box, nullptr, relative, true, display);
  return box;
}

void vkHObject::applyRecursive(const vkGLMatrixd* parentTrans) {
  const std::optional<vkGLMatrixd> trans = combined(parentTrans, *this);
  if (trans)
    applyGLTransformation(*trans);
  // Walks a copy of the list, so the loop holds even if a virtual applyGLTransformation changes
  // the children.
  for (const Child& c : std::vector<Child>(m_children))
    c.object->applyRecursive(trans ? &*trans : nullptr);
  // The pending transformation is now part of the geometry; left in place, it would be applied
  // again.
  resetGLTransformation();
}

void vkHObject::applyGLTransformation_recursive(const vkGLMatrix* trans) {
  if (trans) {
    const vkGLMatrixd given(*trans);
    applyRecursive(&given);
  } else {
    applyRecursive(nullptr);
  }
}

void vkHObject::prepareDisplayForRefresh_recursive() {
  prepareDisplayForRefresh();
  for (const Child& child : m_children)
    child.object->prepareDisplayForRefresh_recursive();
}
