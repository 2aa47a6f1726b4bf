#pragma once

#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas_export.h"

#include "Vector2Tpl.h"
#include "Vector3Tpl.h"
#include "vkBBox.h"
#include "vkInteractor.h"
#include "vkPointCloud.h"

#include <QString>
#include <QVariant>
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
class VectorElement;

class VECTORCANVAS_EXPORT VectorCanvas : public vkInteractor, public vkPointCloud {
 public:
  // The class ID the drawing reports to the host (and its entity files).
  static constexpr VK_TYPES::ClassId kClassID = 0x400000000003;
  using GraphicsList = std::vector<std::shared_ptr<GraphicsDrawObject>>;

  // Enabled, visible with the visibility locked, not highlighted, named
  // "Vectors"; normal (0, 0, 1), plane point (0, 0, 0), up (0, 0, 1) and a
  // box of 100 x 100 in the plane z = 0 around the origin.
  VectorCanvas();
  // The host parts as the host copies them (a new ID, no tree links) and
  // every member; the lists then hold the same objects as the source's.
  VectorCanvas(const VectorCanvas& other);
  VectorCanvas& operator=(const VectorCanvas& other);
  ~VectorCanvas() override;

  // -- the interactor's operations the drawing adds. The drawable of a host
  // ID among the drawing's objects; none here yet.
  virtual vkHObject* findOwnChild(unsigned int id);
  // The snapped position of `position` among the drawing's objects; -1
  // (none) here yet.
  virtual int exeAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& position, Vector3Tpl<double>& adsorbed,
                                                std::shared_ptr<GraphicsDrawObject> current);

  VK_TYPES::ClassId getClassID() const override { return kClassID; }
  // Always empty: the drawing has no points of its own.
  vkBBox getOwnBB(bool withGLFeatures = false) const override;
  // Both: the valid boxes of the objects (getBBox(true)); the arguments
  // and the host children are not consulted.
  vkBBox getBB_recursive(bool withGLFeatures = false, bool onlyEnabledChildren = true) const override;
  vkBBox getDisplayBB_recursive(bool relative, vkGenericGLDisplay* display = nullptr) const override;
  // In the drawing's pass (flag 4) of an enabled, visible drawing with GL
  // 2.1: every visible object in list order, shapes in the adapter's line
  // style unless they draw their own; in the 3-D pass the yellow box of the
  // highlighted drawing.
  void draw(vkGLDrawContext& context) override;
  // The name as stored.
  QString getRawName() const { return getName(); }

  // -- state of picking and dragging
  GraphicsList& getFindGraphicsObjects() { return m_found; }
  GraphicsList& getCloneGraphicsObjects() { return m_clones; }
  bool isDragStarted() const { return m_dragStarted; }
  void setDragStarted(bool state) { m_dragStarted = state; }
  bool getPickupGraphicsObjectEnable() const { return m_pickup; }
  void setPickupGraphicsObjectEnable(bool state) { m_pickup = state; }
  bool isMoveEnable() const { return m_moveEnable; }
  void setMoveEnable(bool state) { m_moveEnable = state; }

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
  bool appendGraphicsVector(const std::shared_ptr<VectorElement>& element);
  // The object of the ID (getGraphics); false when there is none.
  bool removeGraphics(unsigned int id);
  bool removeGraphicsVector(const std::weak_ptr<VectorElement>& element);
  // Removes every object whose dynamic property of that name is true; true.
  bool removeGraphicsProperty(const QString& name);
  // The first object of the ID; empty when none.
  std::weak_ptr<GraphicsDrawObject> getGraphics(unsigned int id) const;
  // The same, for shapes only.
  std::weak_ptr<VectorElement> getGraphicsVector(unsigned int id) const;
  bool existGraphicsObject(unsigned int id) const;
  // An object that is or holds (a control point of) the ID; null when none.
  // Scans the list in parallel.
  std::shared_ptr<GraphicsDrawObject> getUniqueIDGraphics(unsigned int id) const;
  // Marks every drawable saved; true.
  bool exeSavedAll();
  // Drops every object that is not saved; true.
  bool exeSaved();
  // Whether every object is saved (true when there is none).
  bool isHasSaved() const;
  // Sets a dynamic property (name in Latin-1) on every object.
  void setAllGraphicsObjectAttribute(const QString& name, const QVariant& value);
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
  // range.x = box maximum . direction, range.y = box minimum . direction,
  // each rounded to single precision; 0.
  int calculateGraphicsEntityAxisRange(const Vector3Tpl<double>& direction, Vector2Tpl<double>& range) const;

  // -- storage in the host's entity files. After the host's own block (the
  // cloud blocks are skipped): the offset in single precision, the drag,
  // pickup and move flags, the normal, the plane point, the up position, the
  // box as six floats, the object count and every object's record, in the
  // stream's defaults (big-endian, doubles). Writing gives false when the
  // host block or any write of the stream fails. Reading appends to the
  // list; a record that does not read logs a read error and gives false,
  // keeping what was read before it.
  bool toFile_MeOnly(QFile& out) const override;
  bool fromFile_MeOnly(QFile& in, short dataVersion, int flags, QMultiMap<unsigned, unsigned>& oldToNewIDMap) override;

 private:
  // One record after its kind: the sub-type, the object of that type and
  // its payload; the object is appended, owned and saved when it read.
  bool readVectorElement(QDataStream& stream);
  bool readAnnotationElement(QDataStream& stream);
  bool readImageLayer(QDataStream& stream);
  bool appendReadObject(const std::shared_ptr<GraphicsDrawObject>& object, QDataStream& stream);

 private:
  Vector3Tpl<double> m_offset;
  GraphicsList m_graphics;
  GraphicsList m_found;
  GraphicsList m_clones;
  bool m_dragStarted = false;
  bool m_pickup = false;
  bool m_moveEnable = false;
  QVector3D m_axis{0.0f, 0.0f, 1.0f};
  QVector3D m_topPlaneCenter{0.0f, 0.0f, 0.0f};
  QVector3D m_upPos{0.0f, 0.0f, 1.0f};
  vkBBox m_relationBox{CCVector3(-50.0f, -50.0f, 0.0f), CCVector3(50.0f, 50.0f, 0.0f)};
};

}  // namespace GraphicsVector
}  // namespace KT
