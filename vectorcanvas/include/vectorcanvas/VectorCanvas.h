#pragma once

#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas_export.h"

#include "Vector3Tpl.h"
#include "vkBBox.h"
#include "vkInteractor.h"
#include "vkPointCloud.h"

#include <QVector3D>

#include <memory>
#include <vector>

namespace KT {
namespace GraphicsVector {

// The drawing over one host entity (as a rule a point cloud): its shapes,
// annotations and layers, in drawing order. To the host it is a scene
// entity itself, a cloud that holds no points and an interactor. Its
// drawing plane comes from the related entity (updateVectorProperty): a
// normal (the entity's "axistype"), a point of the plane for oblique normals
// ("top_plane_center"), an up vector ("upPos") and the entity's box.
class VECTORCANVAS_EXPORT VectorCanvas : public vkInteractor, public vkPointCloud {
 public:
  // The class ID the drawing reports to the host (and its entity files).
  static constexpr VK_TYPES::ClassId kClassID = 0x400000000003;
  using GraphicsList = std::vector<std::shared_ptr<GraphicsDrawObject>>;

  // Enabled, visible with the visibility locked, not highlighted, named
  // "Vectors"; normal (0, 0, 1), plane point (0, 0, 0), up (0, 0, 1) and a
  // box of 100 x 100 in the plane z = 0 around the origin.
  VectorCanvas();
  ~VectorCanvas() override;

  VK_TYPES::ClassId getClassID() const override { return kClassID; }

  // The global shift of the related cloud. setOffset tells every drawable
  // (updateOffset with the old and the new offset, in list order).
  Vector3Tpl<double> offset() const { return m_offset; }
  void setOffset(const Vector3Tpl<double>& offset);

  // Appends at the end (no duplicate check; the object's drawing is not
  // set); true.
  bool appendGraphics(const std::shared_ptr<GraphicsDrawObject>& object);
  // Removes the first entry holding the object; false when the pointer has
  // expired or the object is not in the list.
  bool removeGraphics(const std::weak_ptr<GraphicsDrawObject>& object);
  // Marks every drawable saved; true.
  bool exeSavedAll();
  const GraphicsList& getGraphicsDrawObjects() const { return m_graphics; }

  QVector3D axis() const { return m_axis; }
  QVector3D topPlaneCenter() const { return m_topPlaneCenter; }
  QVector3D upPos() const { return m_upPos; }
  vkBBox relationPointCloudBox() const { return m_relationBox; }

  // The point put onto the drawing plane. For a normal with a component of
  // 1 or more (x first, then y, then z) only that coordinate changes, to the
  // level of the box's maximum along the normal (rounded to single
  // precision); otherwise the point moves along the normal onto the plane
  // through the plane point. A zero normal leaves the point where it is.
  Vector3Tpl<double> exeTransformEntityPosition(const QVector3D& point) const;
  // Takes the plane and the box from the related entity: its box with its
  // enabled children, its metadata "axistype", "top_plane_center" and
  // "upPos" as vectors ((0, 0, 0) when missing or not vectors) and, for a
  // cloud, its global shift as the offset (see setOffset). Nothing for null.
  void updateVectorProperty(vkHObject* entity);

 private:
  Vector3Tpl<double> m_offset;
  GraphicsList m_graphics;
  QVector3D m_axis{0.0f, 0.0f, 1.0f};
  QVector3D m_topPlaneCenter{0.0f, 0.0f, 0.0f};
  QVector3D m_upPos{0.0f, 0.0f, 1.0f};
  vkBBox m_relationBox{CCVector3(-50.0f, -50.0f, 0.0f), CCVector3(50.0f, 50.0f, 0.0f)};
};

}  // namespace GraphicsVector
}  // namespace KT
