#pragma once

#include "vkBBox.h"
#include "vkDrawableObject.h"
#include "vkGLMatrix.h"
#include "vkObject.h"

#include <QMultiMap>

#include <vector>

class QFile;

// A node of the scene's object tree. A child added with the owning flag is
// deleted with its parent; a child that is destroyed first leaves the list of
// every parent that holds it. An object has at most one owning parent, and
// the tree has no cycles. Every node has the drawable display state.
class VKHOST_EXPORT vkHObject : public vkObject, public vkDrawableObject {
 public:
  using Container = std::vector<vkHObject*>;
  // Link flags of addChild(child, flags, index). Other bits are accepted and
  // have no effect.
  enum DependencyFlags {
    DP_LINK = 8,              // the parent lists the child without owning it
    DP_PARENT_OF_OTHER = 16,  // the parent owns the child: deletes it with itself
  };

  explicit vkHObject(const QString& name = QString());
  vkHObject(const QString& name, unsigned uniqueID);
  ~vkHObject() override;
  // A copy is a new node: no parent and no children. An assignment keeps the
  // tree links of the object assigned to.
  vkHObject(const vkHObject& other);
  vkHObject& operator=(const vkHObject& other);

  VK_TYPES::ClassId getClassID() const override { return VK_TYPES::HIERARCHY_OBJECT; }

  // Whether the object carries normals; kinds with normals override it.
  virtual bool hasNormals() const { return false; }
  // Marks the object and every object below it (owned or linked) for a redraw.
  virtual void prepareDisplayForRefresh_recursive();

  // False for null, for this object itself, for a child already held, for a
  // child that holds this object somewhere below it, and for an owning add of
  // a child that already has an owning parent.
  bool addChild(vkHObject* child, bool owning = true);
  // The same with link flags: DP_PARENT_OF_OTHER (16, also in 24) owns the
  // child, DP_LINK (8) alone lists it without owning it, flags without either
  // bit are refused. insertIndex -1 appends, 0 .. getChildrenNumber() inserts
  // before that position (the number itself appends); other values are refused.
  bool addChild(vkHObject* child, int linkFlags, int insertIndex = -1);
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

  // Appends the children that pass the filter to `out`, in child order (with
  // `recursive`, each child is followed by its own passing descendants) and
  // returns the size of `out`. Filter 0 passes every kind; otherwise a child
  // passes when it is of that kind (isKindOf), or exactly of that class
  // (isA) with `strict`. With a display, only children shown in it pass.
  unsigned filterChildren(Container& out, bool recursive = false, VK_TYPES::ClassId filter = VK_TYPES::OBJECT,
                          bool strict = false, vkGenericGLDisplay* display = nullptr) const;

  // Shows the object and every object below it (owned or linked) in
  // `display`; null takes them out of every view.
  virtual void setDisplay_recursive(vkGenericGLDisplay* display);

  // The box of the object's own coordinates (invalid when it has none), moved
  // by its GL transformation when `withGLFeatures` is set and one is pending.
  virtual vkBBox getOwnBB(bool withGLFeatures = false) const;
  // The box of the object and its descendants. With `withGLFeatures`, every
  // object's coordinates are moved by its pending GL transformation and those
  // of its ancestors, as applyGLTransformation_recursive() would move them.
  // With `onlyEnabledChildren`, a disabled child and everything below it are
  // left out. Invalid when no object of the tree has coordinates.
  virtual vkBBox getBB_recursive(bool withGLFeatures = false, bool onlyEnabledChildren = true) const;
  // The box of the objects of the tree (this one and its enabled
  // descendants) that the display shows, any display when it is null; with
  // `relative`, each moved by the pending GL transformations as in
  // getBB_recursive(true). Invalid when none of them has coordinates.
  virtual vkBBox getDisplayBB_recursive(bool relative, vkGenericGLDisplay* display = nullptr) const;

  // The object's own block of an entity file, written at the file's position
  // in a data stream of its own: the tag "VKHO", the block version, the
  // object's ID, name, enabled and visible flags and its metadata. Kinds
  // that store more write this block first and their data right after it.
  // False, with the reason in the log, when the file cannot be written or a
  // metadata value is of a type the block does not store (containers and
  // window-system types; plain values, text, colours and vectors are stored).
  virtual bool toFile_MeOnly(QFile& out) const;
  // Reads the block at the file's position and leaves the file right after
  // it. The object keeps its own (new) ID, and the stored ID is mapped to it
  // in `oldToNewIDMap`. False for a wrong tag, a newer block version, a
  // block cut short or a value that does not read; the object is then left
  // unchanged. `dataVersion` and `flags` are the entity file's, for kinds
  // whose data depends on them.
  virtual bool fromFile_MeOnly(QFile& in, short dataVersion, int flags, QMultiMap<unsigned, unsigned>& oldToNewIDMap);
  // Moves the coordinates of the object and of its descendants by the pending
  // GL transformations: each object by its own (when one is pending), then by
  // those of its ancestors and, when given, by `trans`. The products are taken
  // in double and the results stored as float. Every transformation of the
  // tree is then reset to the identity.
  virtual void applyGLTransformation_recursive(const vkGLMatrix* trans = nullptr);

 protected:
  // The box of the own coordinates, each moved by `trans` when it is given;
  // none (invalid) here. Kinds with coordinates override it.
  virtual vkBBox getOwnBBUnder(const vkGLMatrixd* trans) const;
  // Moves the own coordinates by `trans`; nothing to move here.
  virtual void applyGLTransformation(const vkGLMatrixd& trans);

 private:
  struct Child {
    vkHObject* object;
    bool owning;
  };
  void unlink(vkHObject* child);
  bool link(vkHObject* child, bool owning, std::size_t position);
  bool holdsBelow(const vkHObject* object) const;
  void boxRecursive(vkBBox& box, const vkGLMatrixd* parentTrans, bool withGL, bool onlyEnabled,
                    const vkGenericGLDisplay* display) const;
  void applyRecursive(const vkGLMatrixd* parentTrans);

  std::vector<Child> m_children;
  vkHObject* m_owner = nullptr;
  std::vector<vkHObject*> m_holders;  // every parent that lists this object
};
