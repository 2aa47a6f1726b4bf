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

#include <functional>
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
class KPoint;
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

  // -- the interactor's operations the drawing adds.
  // The host's pick of a unique ID inside the drawing. It ends the previous
  // drag, refills the found list, lets the adapter signal the picked object
  // (a control point's owner in its place) and answers the drawing itself;
  // null for an empty drawing, with picking off, while the right button is
  // held or when no object has the ID.
  virtual vkHObject* findOwnChild(unsigned int id);
  // The snapped position of `position` among the objects under the mouse:
  // an intersection of two unselected shapes (0) before the nearest snap
  // point any object offers (its code); -1 when nothing snapped, and then
  // `adsorbed` is left as it was. `current` goes to each object's snap
  // routine.
  virtual int exeAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& position, Vector3Tpl<double>& adsorbed,
                                                std::shared_ptr<GraphicsDrawObject> current);
  // The drag of a pick: the host's displacement in window pixels is kept in
  // the adapter (false: the host's own 2-D drag goes on); the 3-D
  // displacement moves the found objects (true).
  bool move2D(int x, int y, int dx, int dy, int screenWidth, int screenHeight) override;
  bool move3D(const Vector3Tpl<double>& delta) override;

  // -- picking, hover and selection. The parallel scans give their results
  // in list order, whatever the number of threads; an object whose test
  // throws counts as no hit.
  // Fills the found list with each object's hit of the ID (the object or
  // one of its control points) and returns the first; empty when none.
  std::shared_ptr<GraphicsDrawObject> findGraphicsChild(unsigned int id);
  // The ID under the mouse at a world position: a control point first, then
  // the object under the adapter's "pos2d"; 0xFFFFFFFF when none.
  unsigned int getGraphicsUniqueID(const QVector3D& position);
  // The control point under the mouse nearest to the world position: the
  // points of shapes, of area annotations, and the corners and edge handles
  // of layers; empty when none.
  std::shared_ptr<KPoint> getMousePosKpoint(const Vector3Tpl<double>& position);
  // The newest object (greatest ID read as signed) within 3 pixels of the
  // window position; empty when none.
  std::shared_ptr<GraphicsDrawObject> getPickingGraphicsObject(const QVector3D& window);
  // The objects within 16 pixels of "pos2d" that snapping may use.
  GraphicsList getRectGraphicsObjects();
  // The objects that snapping may use and that lie in or cross the window
  // rectangle from `min` to `max`; the shapes among them.
  GraphicsList getRectSelectGraphicsObjects(const Vector3Tpl<double>& min, const Vector3Tpl<double>& max);
  std::vector<std::shared_ptr<VectorElement>> getRectSelectVectorElementS(const Vector3Tpl<double>& min,
                                                                          const Vector3Tpl<double>& max);
  // Selects every object in or across the rectangle; true.
  bool exeRectSelect(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b);
  // Selects the objects of the ID, leaving the others. The host's
  // setSelected(bool) of the drawing itself stays as it is.
  void setSelected(unsigned int id);
  using vkPointCloud::setSelected;
  // Selects exactly the objects of the ID.
  void setUniqueSelected(unsigned int id);
  // Unselects and unhovers every object whose "isActiveSelect" is not true;
  // true.
  bool exeCancelSelect();
  // Whether an object whose "isActiveSelect" is not true is selected.
  bool isHasSelected() const;
  GraphicsList getSelectedGraphics() const;
  std::vector<std::shared_ptr<VectorElement>> getSelectedVectorElement() const;
  // Hovers the objects holding the ID (shapes also get the hover status)
  // and unhovers the rest.
  void setHoverGraphicsObject(unsigned int id);
  // Every object unhovered, shapes back to the normal status, then each
  // object's own reset; true.
  bool resetGraphicsElement();
  // Clears the drag marks ("drag", style) of every control point; only the
  // points of area annotations stay visible among the annotations'; true.
  bool resetGraphicsObjectKpoint();

  // -- snapping and orthogonal drawing
  // 0 with the crossing of two unselected shapes among `candidates` nearest
  // to `position` when it lies within reach, else -1 (output untouched).
  int exeIntersectAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& position, Vector3Tpl<double>& adsorbed,
                                                 GraphicsList candidates);
  // 0 with `position` moved on screen onto the horizontal or the vertical
  // through the adapter's reference point, then onto the drawing plane; -1
  // when orthogonal drawing does not apply.
  int exeGraphicsObjectOrthDrawing(const Vector3Tpl<double>& position, Vector3Tpl<double>& constrained);

  // -- the state of the selected objects before a drag: clones outside the
  // object list that take no further points.
  GraphicsList createCloneSelectGraphicsDrawObjects();
  GraphicsList createCloneSelectVectorGraphicsDrawObjects();
  GraphicsList getCloneGraphicsDrawObjects() const { return m_clones; }
  void clearCloneGraphicsDrawObjects() { m_clones.clear(); }

  // -- where the pick and the drag read the mouse buttons and the keyboard
  // modifiers; an empty function reads the application's
  // (QGuiApplication::mouseButtons, keyboardModifiers). Copies of the
  // drawing read the application's.
  void setInputSource(std::function<Qt::MouseButtons()> buttons, std::function<Qt::KeyboardModifiers()> modifiers);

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
  // The input seam of the pick and the drag (not copied).
  Qt::MouseButtons mouseButtons() const;
  Qt::KeyboardModifiers keyboardModifiers() const;
  std::function<Qt::MouseButtons()> m_buttonsSource;
  std::function<Qt::KeyboardModifiers()> m_modifiersSource;
};

}  // namespace GraphicsVector
}  // namespace KT
