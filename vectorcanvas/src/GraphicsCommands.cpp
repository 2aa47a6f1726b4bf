// The four undoable drawing commands.
#include "vectorcanvas/CreateGraphicsCommand.h"
#include "vectorcanvas/DeleteGraphicsCommand.h"
#include "vectorcanvas/ReplacementGraphicsCommand.h"
#include "vectorcanvas/UpdateGraphicsCommand.h"

#include "GraphicsAttachment.h"

namespace KT {
namespace GraphicsVector {

namespace commands_detail {

using Objects = QList<std::shared_ptr<GraphicsDrawObject>>;

// Looks up the drawing once per call, so the whole list goes to the same canvas. With no current
// drawing the step changes nothing and reports nothing.
void attachAll(const Objects& objects) {
  VectorCanvas* canvas = attachment_detail::currentCanvas();
  if (!canvas)
    return;
  for (const auto& object : objects)
    attachment_detail::attach(*canvas, object);
}

void detachAll(const Objects& objects) {
  VectorCanvas* canvas = attachment_detail::currentCanvas();
  if (!canvas)
    return;
  for (const auto& object : objects)
    attachment_detail::detach(*canvas, object);
}

// Filter shared by redo and undo of the replacement command, so an element without key points is
// neither added nor removed. A null element also gives false.
bool hasKeyPoints(const std::shared_ptr<VectorElement>& element) {
  return element && !element->getKPoints3D().isEmpty();
}

}  // namespace commands_detail

// The command holds shared pointers, not copies, so its objects stay alive while detached and redo
// brings back the same instances.
CreateGraphicsCommand::CreateGraphicsCommand(const std::shared_ptr<GraphicsDrawObject>& object)
    : QUndoCommand(nullptr), m_objects{object} {}

CreateGraphicsCommand::CreateGraphicsCommand(const QList<std::shared_ptr<GraphicsDrawObject>>& objects)
    : QUndoCommand(nullptr), m_objects(objects) {}

CreateGraphicsCommand::~CreateGraphicsCommand() = default;

void CreateGraphicsCommand::redo() { commands_detail::attachAll(m_objects); }

void CreateGraphicsCommand::undo() { commands_detail::detachAll(m_objects); }

DeleteGraphicsCommand::DeleteGraphicsCommand(const std::shared_ptr<GraphicsDrawObject>& object)
    : QUndoCommand(nullptr), m_objects{object} {}

DeleteGraphicsCommand::DeleteGraphicsCommand(const QList<std::shared_ptr<GraphicsDrawObject>>& objects)
    : QUndoCommand(nullptr), m_objects(objects) {}

DeleteGraphicsCommand::~DeleteGraphicsCommand() = default;

// Mirror image of the create command: redo detaches and undo attaches. The list keeps the removed
// objects alive for undo, but records no position in the drawing, so they return through a plain
// append in list order.
void DeleteGraphicsCommand::redo() { commands_detail::detachAll(m_objects); }

void DeleteGraphicsCommand::undo() { commands_detail::attachAll(m_objects); }

ReplacementGraphicsCommand::ReplacementGraphicsCommand(const std::shared_ptr<GraphicsDrawObject>& replaced,
                                                       const QList<std::shared_ptr<VectorElement>>& replacements)
    : QUndoCommand(nullptr), m_replaced(replaced), m_replacements(replacements) {}

ReplacementGraphicsCommand::~ReplacementGraphicsCommand() = default;

// Swaps the old object for its usable replacements. For three replacements of which one has no key
// points, the old object goes and two are added.
void ReplacementGraphicsCommand::redo() {
  VectorCanvas* canvas = attachment_detail::currentCanvas();
  if (!canvas)
    return;
  attachment_detail::detach(*canvas, m_replaced);
  for (const auto& element : m_replacements) {
    if (!commands_detail::hasKeyPoints(element))
      continue;
    // The flags are set before the append, so the canvas receives an element already marked
    // attached and complete.
    element->setAttached(true);
    element->setCompleteGraphics(true);
    canvas->appendGraphics(element);
  }
}

// Restores the old object first, then takes out the replacements that pass the key point filter at
// this moment. The complete flag set by redo is left as it is.
void ReplacementGraphicsCommand::undo() {
  VectorCanvas* canvas = attachment_detail::currentCanvas();
  if (!canvas)
    return;
  attachment_detail::attach(*canvas, m_replaced);
  for (const auto& element : m_replacements)
    if (commands_detail::hasKeyPoints(element))
      attachment_detail::detach(*canvas, element);
}

UpdateGraphicsCommand::UpdateGraphicsCommand(const std::shared_ptr<GraphicsDrawObject>& after,
                                             const std::shared_ptr<GraphicsDrawObject>& before)
    : QUndoCommand(nullptr), m_after{after}, m_before{before} {}

UpdateGraphicsCommand::UpdateGraphicsCommand(const QList<std::shared_ptr<GraphicsDrawObject>>& after,
                                             const QList<std::shared_ptr<GraphicsDrawObject>>& before)
    : QUndoCommand(nullptr), m_after(after), m_before(before) {}

UpdateGraphicsCommand::~UpdateGraphicsCommand() = default;

// Targets are the live objects that the stored states are applied to. Set them before pushing the
// command, because QUndoStack runs redo during push and would find no targets.
void UpdateGraphicsCommand::setContextGraphicsDrawObject(const std::shared_ptr<GraphicsDrawObject>& target) {
  m_targets = {target};
}

void UpdateGraphicsCommand::setContextGraphicsDrawObject(const QList<std::shared_ptr<GraphicsDrawObject>>& targets) {
  m_targets = targets;
}

void UpdateGraphicsCommand::redo() { apply(m_after); }

void UpdateGraphicsCommand::undo() { apply(m_before); }

// Shared by redo and undo, which differ only in the list of states they pass. Targets and states
// are matched by index.
void UpdateGraphicsCommand::apply(const QList<std::shared_ptr<GraphicsDrawObject>>& states) {
  if (!attachment_detail::currentCanvas())
    return;
  const int n = m_targets.size();
  // Both state lists are checked whichever one is in use, so a command that cannot be undone is
  // not redone either. Two targets with two after states and one before state change nothing in
  // either direction.
  if (n != m_after.size() || n != m_before.size())
    return;
  for (int i = 0; i < n; ++i) {
    if (!m_targets[i])
      continue;
    m_targets[i]->setCompleteGraphics(true);
    m_targets[i]->updateGraphicsDrawThis(states[i]);
  }
}

}  // namespace GraphicsVector
}  // namespace KT
