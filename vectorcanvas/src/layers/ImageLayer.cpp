/*
 * Keeps an SVG picture on a layer spanned by four corner points and draws it in the 2D pass.
 * Appending positions completes the layer once four points are held, and reading a stored record
 * derives the same state again from the point count. For drawing, the file is rendered into an
 * image sized after the quad's sides, and the base class's shared routines put it on screen,
 * followed by the outline, the rotation handle and the control points.
 */
#include "vectorcanvas/ImageLayer.h"

#include "vectorcanvas/GraphicsObjectLocker.h"
#include "vectorcanvas/KPoint.h"

#include "vkGLDrawContext.h"

#include <QDataStream>
#include <QOpenGLFunctions_2_1>
#include <QPainter>
#include <QSvgRenderer>

namespace KT {
namespace GraphicsVector {

namespace {

// The ground of a hovered or selected picture.
constexpr QRgb kImageLayerTint = 0xaaa08080;

}  // namespace

ImageLayer::ImageLayer(QObject* parent) : LayerElement(LayerImage, parent) { initLayer(); }

// Running initLayer again names the copy after the id it holds itself; assignment does not do
// this.
ImageLayer::ImageLayer(const ImageLayer& other) : LayerElement(other) { initLayer(); }

ImageLayer& ImageLayer::operator=(const ImageLayer& other) {
  LayerElement::operator=(other);
  return *this;
}

ImageLayer::~ImageLayer() = default;

void ImageLayer::initLayer() {
  setName(QStringLiteral("Image-%1").arg(getUniqueID()));
  setGraphicsDrawType(GraphicsDrawLayer);
  setAcceptEnableMove(true);
}

// The result tells whether more points are wanted: true with 3 points held, false from 4 on.
bool ImageLayer::acceptAppend(const Vector3Tpl<double>& position) {
  LayerElement::acceptAppend(position);
  const bool complete = getKPoints().size() >= 4;
  setCompleteGraphics(complete);
  return !complete;
}

// Shifts the points by the difference of the offsets: from (10, 0, 0) to (12, 5, 0) moves them by
// (2, 5, 0).
void ImageLayer::updateOffset(const Vector3Tpl<double>& oldOffset, const Vector3Tpl<double>& newOffset) {
  for (const auto& point : getKPoints())
    point->setPoint3d(point->getPoint3d() + (newOffset - oldOffset));
}

bool ImageLayer::toBinaryFile(QDataStream& stream) {
  // fromBinaryFile does not read these two values, so its stream must already stand behind them.
  stream << qint8(3) << qint32(getType());
  writeLayerRecord(stream, m_layerImageName);
  return true;
}

bool ImageLayer::fromBinaryFile(QDataStream& stream) {
  QString name;
  if (!readLayerRecord(stream, name))
    return false;
  m_layerImageName = name;
  setCompleteGraphics(getKPoints().size() >= 4);
  return true;
}

void ImageLayer::draw(vkGLDrawContext& context) {
  GraphicsDrawObject::draw(context);
  LayerElement::updateControlPoint(context);
  const bool pass3D = (context.drawingFlags & vkGLDrawContext::DRAW_3D) && is3DView(context);
  if (!getKPoints().isEmpty() && !pass3D && (context.drawingFlags & vkGLDrawContext::DRAW_2D) && is2DView(context))
    draw2D(context);
  LayerElement::draw(context);
}

void ImageLayer::draw3D(vkGLDrawContext& /*context*/) {}

void ImageLayer::draw2D(vkGLDrawContext& context) {
  const PositionList p = getKPoints2D();
  if (p.size() != 4)
    return;
  GraphicsObjectLocker locker(context, getUniqueID());
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl)
    return;
  gl->glMatrixMode(GL_MODELVIEW);
  gl->glPushMatrix();
  // Moves the origin from the view's centre to its corner, so window positions can be used
  // directly as vertices: in an 800 by 600 view the shift is (-400, -300).
  gl->glTranslatef(-static_cast<float>(context.glW) / 2.0f, -static_cast<float>(context.glH) / 2.0f, 0.0f);
  gl->glPushAttrib(GL_LINE_BIT);
  gl->glLineWidth(0.5f);
  updateDrawColor();

  const double w = (p[0] - p[1]).norm();
  const double h = (p[1] - p[2]).norm();
  const int iw = static_cast<int>(w);
  const int ih = static_cast<int>(h);
  // A side shorter than one pixel truncates to 0, and an image of that size would be null.
  if (iw > 0 && ih > 0) {
    QImage picture(iw, ih, QImage::Format_ARGB32);
    picture.fill(isHover() || isSelected() ? kImageLayerTint : QRgb(0));
    // No picture or an unreadable file leaves the ground alone.
    if (!m_layerImageName.isEmpty()) {
      QSvgRenderer renderer(m_layerImageName);
      if (renderer.isValid()) {
        // The painter's scope ends before the image is handed on, so painting is finished by then.
        QPainter painter(&picture);
        renderer.render(&painter);
      }
    }
    drawImageLayer(picture, p);
  }
  if (isSelected() || isHover()) {
    // Drawing the textured quad left the current colour white, so it has to be set again.
    updateDrawColor();
    gl->glLineWidth(2.0f);
    gl->glBegin(GL_LINE_STRIP);
    for (int i = 0; i <= 4; ++i)
      gl->glVertex2f(static_cast<float>(p[i % 4].x), static_cast<float>(p[i % 4].y));
    gl->glEnd();
  }
  // Also called for an unselected layer, because it is what clears the old hit square.
  drawRotationHandle();
  gl->glPopAttrib();
  gl->glPopMatrix();
}

}  // namespace GraphicsVector
}  // namespace KT
