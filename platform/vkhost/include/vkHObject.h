#pragma once

#include "vkDrawableObject.h"
#include "vkObject.h"

#include <vector>

// A node of the scene's object tree. A child added with the owning flag is
// deleted with its parent; a child that is destroyed first leaves the list of
// every parent that holds it. An object has at most one owning parent.
// Every node has the drawable display flags.
class VKHOST_EXPORT vkHObject : public vkObject, public vkDrawableObject {
 public:
  explicit vkHObject(const QString& name = QString());
  ~vkHObject() override;

  VK_TYPES::ClassId getClassID() const override { return VK_TYPES::HIERARCHY_OBJECT; }

  // False for null, for this object itself, for a child already held, and
  // for an owning add of a child that already has an owning parent.
  bool addChild(vkHObject* child, bool owning = true);
  // Takes the child out of the list; an owned child is deleted.
  void removeChild(vkHObject* child);
  // Takes the child out of the list without deleting it.
  void detachChild(vkHObject* child);

  unsigned getChildrenNumber() const { return static_cast<unsigned>(m_children.size()); }
  // Null when the index is out of range.
  vkHObject* getChild(unsigned index) const { return index < m_children.size() ? m_children[index].object : nullptr; }
  int getChildIndex(const vkHObject* child) const;
  bool isOwnedChild(const vkHObject* child) const;
  // The owning parent, or null.
  vkHObject* getParent() const { return m_owner; }

 private:
  struct Child {
    vkHObject* object;
    bool owning;
  };
  void unlink(vkHObject* child);

  std::vector<Child> m_children;
  vkHObject* m_owner = nullptr;
  std::vector<vkHObject*> m_holders;  // every parent that lists this object
};
