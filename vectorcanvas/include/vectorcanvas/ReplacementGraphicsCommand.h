#pragma once

#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas/VectorElement.h"
#include "vectorcanvas_export.h"

#include <QList>
#include <QUndoCommand>

#include <memory>

namespace KT {
namespace GraphicsVector {

// Replaces one drawable by shapes (a shape cut into pieces): redo detaches
// the replaced drawable and adds every replacement that has key points,
// attached and complete; undo brings the replaced drawable back and detaches
// those replacements. Null entries and replacements without key points are
// skipped. Acts on the adapter's current drawing at the time the step runs;
// without one the step does nothing.
class VECTORCANVAS_EXPORT ReplacementGraphicsCommand : public QUndoCommand {
 public:
  ReplacementGraphicsCommand(const std::shared_ptr<GraphicsDrawObject>& replaced,
                             const QList<std::shared_ptr<VectorElement>>& replacements);
  ~ReplacementGraphicsCommand() override;

  void redo() override;
  void undo() override;

 private:
  std::shared_ptr<GraphicsDrawObject> m_replaced;
  QList<std::shared_ptr<VectorElement>> m_replacements;
};

}  // namespace GraphicsVector
}  // namespace KT
