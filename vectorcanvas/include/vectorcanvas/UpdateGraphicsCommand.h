#pragma once

#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas_export.h"

#include <QList>
#include <QUndoCommand>

#include <memory>

namespace KT {
namespace GraphicsVector {

// Changes drawables in place: the i-th target takes the state of the i-th
// after-state on redo and of the i-th before-state on undo (marked complete
// first). The states are separate objects holding copies (cloneThis). When
// the three lists differ in length, or there is no current drawing, the
// step does nothing. The stack runs redo at the push, so the targets must
// be set before the command is pushed.
class VECTORCANVAS_EXPORT UpdateGraphicsCommand : public QUndoCommand {
 public:
  UpdateGraphicsCommand(const std::shared_ptr<GraphicsDrawObject>& after,
                        const std::shared_ptr<GraphicsDrawObject>& before);
  UpdateGraphicsCommand(const QList<std::shared_ptr<GraphicsDrawObject>>& after,
                        const QList<std::shared_ptr<GraphicsDrawObject>>& before);
  ~UpdateGraphicsCommand() override;

  // The drawables of the drawing that the states apply to.
  void setContextGraphicsDrawObject(const std::shared_ptr<GraphicsDrawObject>& target);
  void setContextGraphicsDrawObject(const QList<std::shared_ptr<GraphicsDrawObject>>& targets);

  void redo() override;
  void undo() override;

 private:
  void apply(const QList<std::shared_ptr<GraphicsDrawObject>>& states);

  QList<std::shared_ptr<GraphicsDrawObject>> m_after;
  QList<std::shared_ptr<GraphicsDrawObject>> m_before;
  QList<std::shared_ptr<GraphicsDrawObject>> m_targets;
};

}  // namespace GraphicsVector
}  // namespace KT
