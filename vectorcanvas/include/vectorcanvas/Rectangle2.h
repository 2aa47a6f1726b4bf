#pragma once

#include "vectorcanvas/VectorElement.h"

namespace KT {
namespace GraphicsVector {

// A rectangle drawn by two diagonal clicks; its sides follow the horizontal
// and vertical axes of the view it was drawn in. The four corners are
// computed from the key points at every 3-D pass and are what the shape
// reports as its points.
class VECTORCANVAS_EXPORT Rectangle2 : public VectorElement {
  Q_OBJECT

 public:
  // Named "Rect2-<ID>", closed.
  explicit Rectangle2(QObject* parent = nullptr);
  // The base copy; corners and selected segment start empty.
  Rectangle2(const Rectangle2& other);
  // The base assignment; corners and selected segment stay as they are.
  Rectangle2& operator=(const Rectangle2& other);
  ~Rectangle2() override;

  std::shared_ptr<GraphicsDrawObject> cloneThis(std::shared_ptr<GraphicsDrawObject> target) override;
  void draw(vkGLDrawContext& context) override;
  // Picks the first edge that touches the window rectangle, or a small
  // rectangle around the centre.
  bool acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) override;
  using VectorElement::acceptSelected;
  // Empties the selected segment; false.
  bool resetGraphicsElement() override;
  // The window position of the corner at `position` (1e-4 per coordinate).
  bool getKpointContext2DPoint(const Vector3Tpl<double>& position, Vector3Tpl<double>& windowPosition) override;
  // A repeat of the last corner is ignored; complete at two points.
  bool acceptAppend(const Vector3Tpl<double>& position) override;
  // The corners' positions.
  PositionList getKPoints3D() override;
  PositionList getKPoints2D() override;
  // The two ends of the edge picked under the angle tool (or empty).
  PositionList getCurrentSelectSegment2D() override;

  // Snaps onto the outline: a perpendicular foot from the line or polyline
  // being drawn (2), a corner, edge midpoint or the centre (0), the nearest
  // edge point (1 inside an edge, 0 at an end).
  int getAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& pick, Vector3Tpl<double>& adsorbed,
                                        std::shared_ptr<GraphicsDrawObject> drawn) override;
  // The piece of the picked edge between its neighbouring crossings with
  // the other shapes: mode 1 shows it, mode 0 puts the rest of the outline,
  // cut open there, into the adapter's cache as a line or a polyline.
  int exeGraphicsElementObjectTrim(const Vector3Tpl<double>& pick, const int& mode) override;

  // -- the rectangle interface, in this order
  // Rebuilds the corners from the key points; false when none were made.
  virtual bool exeCalculationRectangleControlPoint();
  // The trim preview or the selected segment; -1 without GL functions.
  virtual int drawAuxRectangle();
  virtual PositionList getRectangle3DPoints();

  const KPointList& getCorners() const { return m_corners; }

 protected:
  void draw2D(vkGLDrawContext& context) override;
  void draw3D(vkGLDrawContext& context) override;
  // The fewest corners the 2-D outline needs.
  virtual int minimumOutlineCorners() const { return 4; }
  // Selected, angle tool active and a segment stored.
  bool keepsSelectedSegment() const;
  void setCorners(const PositionList& positions);

  KPointList m_corners;
  PositionList m_selectedSegmentPoints;
};

}  // namespace GraphicsVector
}  // namespace KT
