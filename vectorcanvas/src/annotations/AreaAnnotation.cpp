// The area annotation: vertices click by click, the closed outline, the
// hatching and the label with area and perimeter.
#include "vectorcanvas/AreaAnnotation.h"

#include "LabelMeasure.h"

#include <QCoreApplication>
#include <QRectF>

#include <cmath>

namespace KT {
namespace GraphicsVector {

namespace {

using P = Vector3Tpl<double>;

}  // namespace

AreaAnnotation::AreaAnnotation(QObject* parent) : AnnotationElement(MarkArea, parent) {
  setName(QStringLiteral("Area-%1").arg(getUniqueID()));
  setAcceptEnableMove(true);
}

// Only the base's state is copied; the label rectangle is worked out again when layout2D next
// measures a label.
AreaAnnotation::AreaAnnotation(const AreaAnnotation& other) : AnnotationElement(other) {}

AreaAnnotation& AreaAnnotation::operator=(const AreaAnnotation& other) {
  AnnotationElement::operator=(other);
  return *this;
}

AreaAnnotation::~AreaAnnotation() = default;

// A position that isPointEqualValid turns down adds no vertex, but the area stays open and the
// result is still true. The flags are set after the base call, so they hold whatever that call did
// to them.
bool AreaAnnotation::acceptAppend(const Vector3Tpl<double>& position) {
  if (isPointEqualValid(position))
    AnnotationElement::acceptAppend(position);
  // Only the drawing finishes an area.
  setCompleteGraphics(false);
  setAcceptAppend(true);
  return true;
}

// Counts placed vertices only, not the one following the mouse: true with two, false from the
// third on.
bool AreaAnnotation::isAcceptGraphicsDrawUndo() { return getKPoints().size() < 3; }

// Window positions give the outline and the label's place, scene positions give the area and
// perimeter. The two lists grow in step, so an index means the same vertex in both. The call also
// refreshes m_areaLabelRect, which acceptSelected relies on.
AreaMarkLayout AreaAnnotation::layout2D(const AnnotationLabelMeasure& measure) {
  AreaMarkLayout out;
  std::vector<P> window;
  std::vector<P> scene;
  for (const auto& point : getKPoints()) {
    window.push_back(point->getPoint2d());
    scene.push_back(point->getPoint3d());
  }
  bool mayLabel = true;
  const std::shared_ptr<KPoint> mouse = getMoveKpoint();
  // While the area is open the mouse stands in as its last vertex, so the outline and the figures
  // follow it before the click.
  if (isAcceptAppend() && !isCompleteGraphics() && mouse) {
    window.push_back(mouse->getPoint2d());
    scene.push_back(mouse->getPoint3d());
    // A mouse still on the second vertex makes no polygon yet.
    if (window.size() == 3)
      mayLabel = windowDistance(window[1], window[2]) >= 3.0;
  }
  // Repeating the first vertex closes the ring: three vertices become four entries. Two vertices
  // stay an open line.
  if (window.size() >= 3) {
    window.push_back(window.front());
    scene.push_back(scene.front());
  }
  out.outline = window;
  if (scene.size() < 3 || !mayLabel)
    return out;

  double area = calcPolygonArea(scene);
  if (std::isnan(area))
    area = 0.0;
  out.area = area;
  out.perimeter = calcPolygonPerimeter(scene);
  // One arg call with all four texts replaces the markers in a single pass, so a percent sign
  // inside a translated or formatted text is not taken for a marker.
  out.text = QStringLiteral("%1:%2 %3:%4")
                 .arg(QCoreApplication::translate("AreaAnnotation", "Area"), transformFormatAearPrecisionUnit(area),
                      QCoreApplication::translate("AreaAnnotation", "Perimeter"),
                      transformFormatLPrecisionUnit(out.perimeter));
  // Set even when the outline turns out too small for a label; `labelled` alone says whether to
  // draw the text.
  out.measured = true;
  const QRect box = measureLabelText(*this, measure, out.text);
  m_areaLabelRect = box;
  if (window.size() < 3)
    return out;

  // The single-precision box of the outline on screen.
  float lo[3] = {float(window[0].x), float(window[0].y), float(window[0].z)};
  float hi[3] = {lo[0], lo[1], lo[2]};
  for (const P& p : window) {
    const float v[3] = {float(p.x), float(p.y), float(p.z)};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], v[k]);
      hi[k] = std::max(hi[k], v[k]);
    }
  }
  const float dx = hi[0] - lo[0];
  const float dy = hi[1] - lo[1];
  const float dz = hi[2] - lo[2];
  // The box diagonal must exceed 20: a 12 by 16 outline gives exactly 20 and gets no label. The
  // negated test also turns away a NaN diagonal.
  if (!(std::sqrt(dx * dx + dy * dy + dz * dz) > 20.0f))
    return out;
  const P centre((lo[0] + hi[0]) / 2.0f, (lo[1] + hi[1]) / 2.0f, (lo[2] + hi[2]) / 2.0f);
  out.labelled = true;
  // Moved left by half the text width to centre the label on the box: centre 100 and width 60 give
  // 70.
  out.labelCorner = P(centre.x - box.width() / 2, centre.y, centre.z);
  const P& l = out.labelCorner;
  m_areaLabelRect = QRect(QPoint(int(l.x), int(l.y)), QPoint(int(l.x + box.width()), int(l.y + box.height())));
  return out;
}

bool AreaAnnotation::acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) {
  PositionList window = getKPoints2D();
  if (window.size() < 3)
    return false;
  // Closed here as well, so that the edge from the last vertex back to the first can be picked.
  window.append(window.front());
  for (int i = 0; i + 1 < window.size(); ++i)
    if (isSegmentIntersectRect2D(window[i], window[i + 1], first, second))
      return true;
  const QRectF rect = QRectF(QPointF(first.x, first.y), QPointF(second.x, second.y)).normalized();
  // Only the centre of the pick counts for the label, tested against the rectangle left by the
  // latest layout2D.
  if (m_areaLabelRect.contains(rect.center().toPoint()))
    return true;
  return AnnotationElement::acceptSelected(rect);
}

std::shared_ptr<GraphicsDrawObject> AreaAnnotation::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  if (!target)
    target = std::make_shared<AreaAnnotation>();
  return AnnotationElement::cloneThis(target);
}

void AreaAnnotation::draw(vkGLDrawContext& context) {
  drawAnnotationSequence(context);
  // The vertices show also while the area is selected or hovered.
  AnnotationElement::draw(context);
}

void AreaAnnotation::draw2D(vkGLDrawContext& context) {
  // Laid out before the frame opens, so the pick rectangle is refreshed even when there is no GL
  // to draw with.
  const AreaMarkLayout layout = layout2D();
  Frame2D frame(*this, context);
  if (!frame.gl())
    return;
  const PositionList outline(layout.outline.begin(), layout.outline.end());
  draw2DLine(outline, m_lineWidth);
  if (!layout.labelled)
    return;
  // `labelled` implies at least three vertices, so the hatching gets a closed ring.
  drawPolygonFilling(outline);
  draw2DTextContent(layout.labelCorner, layout.text);
}

}  // namespace GraphicsVector
}  // namespace KT
