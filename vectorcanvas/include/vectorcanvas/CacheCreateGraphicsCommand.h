#pragma once

#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas_export.h"

#include "Vector3Tpl.h"

#include <QList>
#include <QObject>

#include <memory>

namespace KT {
namespace GraphicsVector {

// The drawables of an interactive operation under way (new shapes, copies
// being placed, shapes being edited), shown in the current drawing while it
// lasts and withdrawn, or restored from their clones, when it ends without
// being kept. Not an undo command. Reused: clearGraphics and
// setCacheGraphicsType prepare it for the next operation.
class VECTORCANVAS_EXPORT CacheCreateGraphicsCommand : public QObject {
 public:
  enum CacheGraphicsType : int {
    CacheNewGraphics = 0,     // new drawables
    CacheEditGraphics = 1,    // drawables under edit, with a clone of each
    CacheFollowGraphics = 2,  // new drawables that follow a position
  };

  // Empty, for new drawables.
  CacheCreateGraphicsCommand();
  ~CacheCreateGraphicsCommand() override;

  // One drawable is appended; a list replaces the list.
  void appendGraphics(const std::shared_ptr<GraphicsDrawObject>& object);
  void appendGraphics(const QList<std::shared_ptr<GraphicsDrawObject>>& objects);
  void appendCloneGraphics(const std::shared_ptr<GraphicsDrawObject>& clone);
  void appendCloneGraphics(const QList<std::shared_ptr<GraphicsDrawObject>>& clones);
  // Empties both lists.
  void clearGraphics();
  QList<std::shared_ptr<GraphicsDrawObject>> getGraphicsObject() const { return m_graphics; }
  QList<std::shared_ptr<GraphicsDrawObject>> getCloneGraphicsObject() const { return m_clones; }

  void setCacheGraphicsType(CacheGraphicsType type) { m_type = type; }
  CacheGraphicsType getCacheGraphicsType() const { return m_type; }
  bool isCacheGraphicsType(CacheGraphicsType type) const { return m_type == type; }
  // Edits look at the clones, the other types at the drawables; false for
  // an unknown type.
  bool empty() const;

  // Every drawable answers true (true for none; asks no further after the
  // first false).
  bool IsCompleteGraphics() const;
  bool isAcceptGraphicsDrawUndo() const;
  // On every drawable, then on every clone.
  void setCompleteGraphics(bool state);
  // On the shapes and annotations among the drawables, then the clones.
  void setVectorElementAcceptAppend(bool state);

  // Shows (true) or withdraws (false) the content in the current drawing:
  // new drawables are attached or detached; drawables under edit take their
  // clones' state back on withdrawal (only when there is a clone for each).
  // Nothing without a current drawing.
  void exeAttached(bool state);
  // Following drawables move together so that the centre of their common
  // box comes to `position`.
  void updateGraphicsPosition(const Vector3Tpl<double>& position);

 private:
  QList<std::shared_ptr<GraphicsDrawObject>> m_graphics;
  QList<std::shared_ptr<GraphicsDrawObject>> m_clones;
  CacheGraphicsType m_type = CacheNewGraphics;
};

}  // namespace GraphicsVector
}  // namespace KT
