#pragma once

#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas_export.h"

#include <QList>
#include <QUndoCommand>

#include <memory>

namespace KT {
namespace GraphicsVector {

// Removes drawables from the drawing: redo detaches each one (its attached
// flag, then the current drawing's list), undo attaches each one. The drawing
// is the adapter's current one at the time the step runs; without one the
// step does nothing (the undo stack still counts it).
class VECTORCANVAS_EXPORT DeleteGraphicsCommand : public QUndoCommand {
 public:
  explicit DeleteGraphicsCommand(const std::shared_ptr<GraphicsDrawObject>& object);
  explicit DeleteGraphicsCommand(const QList<std::shared_ptr<GraphicsDrawObject>>& objects);
  ~DeleteGraphicsCommand() override;

  void redo() override;
  void undo() override;

 private:
  QList<std::shared_ptr<GraphicsDrawObject>> m_objects;
};

}  // namespace GraphicsVector
}  // namespace KT
