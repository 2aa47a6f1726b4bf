#pragma once

#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas_export.h"

#include <QList>
#include <QUndoCommand>

#include <memory>

namespace KT {
namespace GraphicsVector {

// Adds drawables to the drawing: redo attaches each one (its attached flag,
// then the current drawing's list), undo detaches each one. The drawing is
// the adapter's current one at the time the step runs; without one the step
// does nothing (the undo stack still counts it).
class VECTORCANVAS_EXPORT CreateGraphicsCommand : public QUndoCommand {
 public:
  explicit CreateGraphicsCommand(const std::shared_ptr<GraphicsDrawObject>& object);
  explicit CreateGraphicsCommand(const QList<std::shared_ptr<GraphicsDrawObject>>& objects);
  ~CreateGraphicsCommand() override;

  void redo() override;
  void undo() override;

 private:
  QList<std::shared_ptr<GraphicsDrawObject>> m_objects;
};

}  // namespace GraphicsVector
}  // namespace KT
