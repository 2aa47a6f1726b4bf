/*
 * Stages drawables before they become an undoable step, holding one list of objects and one of
 * clones. The type field decides which list counts as content, what attaching or detaching does,
 * and whether the staged set can be moved. In edit mode the two lists are paired by index, so they
 * must be filled in the same order. Null entries are tolerated by the loops that change flags or
 * positions.
 */
#include "vectorcanvas/CacheCreateGraphicsCommand.h"

#include "vectorcanvas/AnnotationElement.h"
#include "vectorcanvas/VectorElement.h"
#include "vectorcanvas/VectorMainipulation.h"

#include "GraphicsAttachment.h"

#include <cmath>
#include <vector>

namespace KT {
namespace GraphicsVector {

CacheCreateGraphicsCommand::CacheCreateGraphicsCommand() : QObject(nullptr) {}

CacheCreateGraphicsCommand::~CacheCreateGraphicsCommand() = default;

void CacheCreateGraphicsCommand::appendGraphics(const std::shared_ptr<GraphicsDrawObject>& object) {
  m_graphics.append(object);
}

// Unlike the single-object overload, this replaces the whole list, dropping what was staged
// earlier.
void CacheCreateGraphicsCommand::appendGraphics(const QList<std::shared_ptr<GraphicsDrawObject>>& objects) {
  m_graphics = objects;
}

void CacheCreateGraphicsCommand::appendCloneGraphics(const std::shared_ptr<GraphicsDrawObject>& clone) {
  m_clones.append(clone);
}

void CacheCreateGraphicsCommand::appendCloneGraphics(const QList<std::shared_ptr<GraphicsDrawObject>>& clones) {
  m_clones = clones;
}

void CacheCreateGraphicsCommand::clearGraphics() {
  m_graphics.clear();
  m_clones.clear();
}

// Edit mode is judged by its clones alone, so staged originals without clones still count as
// empty.
bool CacheCreateGraphicsCommand::empty() const {
  switch (m_type) {
    case CacheNewGraphics:
    case CacheFollowGraphics:
      return m_graphics.isEmpty();
    case CacheEditGraphics:
      return m_clones.isEmpty();
  }
  return false;
}

// One incomplete object makes the result false; null entries are skipped, and an empty list gives
// true. Clones are not consulted.
bool CacheCreateGraphicsCommand::IsCompleteGraphics() const {
  for (const auto& object : m_graphics)
    if (object && !object->isCompleteGraphics())
      return false;
  return true;
}

bool CacheCreateGraphicsCommand::isAcceptGraphicsDrawUndo() const {
  for (const auto& object : m_graphics)
    if (object && !object->isAcceptGraphicsDrawUndo())
      return false;
  return true;
}

void CacheCreateGraphicsCommand::setCompleteGraphics(bool state) {
  for (const auto* list : {&m_graphics, &m_clones})
    for (const auto& object : *list)
      if (object)
        object->setCompleteGraphics(state);
}

void CacheCreateGraphicsCommand::setVectorElementAcceptAppend(bool state) {
  for (const auto* list : {&m_graphics, &m_clones}) {
    for (const auto& object : *list) {
      if (!object)
        continue;
      // The draw type says which base to ask; the cast checks that the
      // object really has it.
      if (object->isGraphicsDrawType(GraphicsDrawVector)) {
        if (auto shape = std::dynamic_pointer_cast<VectorElement>(object))
          shape->setAcceptAppend(state);
      } else if (object->isGraphicsDrawType(GraphicsDrawAnnotation)) {
        if (auto annotation = std::dynamic_pointer_cast<AnnotationElement>(object))
          annotation->setAcceptAppend(state);
      }
    }
  }
}

void CacheCreateGraphicsCommand::exeAttached(bool state) {
  VectorCanvas* canvas = attachment_detail::currentCanvas();
  if (!canvas)
    return;
  switch (m_type) {
    case CacheNewGraphics:
    case CacheFollowGraphics:
      for (const auto& object : m_graphics) {
        if (state)
          attachment_detail::attach(*canvas, object);
        else
          attachment_detail::detach(*canvas, object);
      }
      break;
    case CacheEditGraphics:
      // Only detaching does work here: each original is updated from the clone at the same index.
      // Unequal list sizes would break that pairing, so nothing is changed then.
      if (state || m_graphics.size() != m_clones.size())
        break;
      for (int i = 0; i < m_graphics.size(); ++i)
        if (m_graphics[i])
          m_graphics[i]->updateGraphicsDrawThis(m_clones[i]);
      break;
  }
}

void CacheCreateGraphicsCommand::updateGraphicsPosition(const Vector3Tpl<double>& position) {
  if (m_type != CacheFollowGraphics)
    return;
  // The objects move as one group: the shared offset runs from their joint bounding box centre to
  // the target. With centre (1, 1, 0) and position (4, 5, 0), dist is 5 and each object moves by
  // (3, 4, 0).
  const Vector3Tpl<double> centre = VectorMainipulation::getBoundingBoxCenter(
      std::vector<std::shared_ptr<GraphicsDrawObject>>(m_graphics.cbegin(), m_graphics.cend()));
  const Vector3Tpl<double> delta = position - centre;
  const double dist = delta.norm();
  // The double epsilon: below it the offset vanishes instead of blowing up.
  const Vector3Tpl<double> offset = dist > 2.220446049250313e-16 ? delta / dist * dist : delta * dist;
  for (const auto& object : m_graphics)
    if (object)
      object->move3D(offset);
}

}  // namespace GraphicsVector
}  // namespace KT
