#include "vkHObject.h"

#include <algorithm>

vkHObject::vkHObject(const QString& name) : vkObject(name) {}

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

bool vkHObject::addChild(vkHObject* child, bool owning) {
  if (!child || child == this || getChildIndex(child) >= 0)
    return false;
  if (owning && child->m_owner)
    return false;
  m_children.push_back({child, owning});
  child->m_holders.push_back(this);
  if (owning)
    child->m_owner = this;
  return true;
}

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
