// The drawing routines the layers share: handles, colour, the rotation
// handle with its hit square, and pictures and texts as textured quads on
// the corners' window positions.
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/LayerElement.h"

#include "deskutils/ICore.h"

#include "vkGLDrawContext.h"

#include <QFontMetrics>
#include <QOpenGLContext>
#include <QOpenGLFunctions_2_1>
#include <QOpenGLTexture>
#include <QPainter>
#include <QRect>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace KT {
namespace GraphicsVector {

namespace {

using LayerPos = Vector3Tpl<double>;

constexpr double kDrawUnitEpsilon = 2.220446049250313e-16;
// The ground of a hovered or selected picture or text.
constexpr QRgb kLayerTint = 0xaaa08080;
constexpr int kLayerFontWeight = 75;
constexpr int kFixedTextPixels = 14;
constexpr int kRotationIconPixels = 24;

// A vector too short to have a direction is returned unscaled, which avoids a division by zero
// when corners coincide.
LayerPos drawUnit(const LayerPos& v) {
  const double n = v.norm();
  return n > kDrawUnitEpsilon ? v / n : v;
}

LayerPos drawFlat(const LayerPos& v) { return LayerPos(v.x, v.y, 0.0); }

}  // namespace

// Qt keeps whichever size was set last, so the pixel size applies. The lower bound of 1 matters
// because Qt refuses sizes of zero or less.
QFont LayerElement::layerFont(int pixelSize) {
  const int size = std::max(1, pixelSize);
  QFont font(QStringLiteral("Microsoft YaHei"));
  font.setWeight(kLayerFontWeight);
  font.setPointSize(size);
  font.setPixelSize(size);
  return font;
}

// Handles appear only on a selected layer. The circle style is set on every draw and so replaces
// the style that resetGraphicsObjectKpoint gives the points.
void LayerElement::draw(vkGLDrawContext& context) {
  if (m_points.isEmpty() || !isSelected())
    return;
  for (const auto& point : m_points) {
    point->setStyle(KPoint::PointCircle);
    point->draw(context);
  }
  for (const auto& point : m_auxPoints) {
    point->setStyle(KPoint::PointCircle);
    point->draw(context);
  }
}

// The selection is tested last, so green wins over the white of hover; red is left for a layer
// with neither state.
void LayerElement::updateDrawColor() {
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl)
    return;
  QColor color(255, 0, 0, 255);
  if (isHover())
    color = QColor(255, 255, 255, 255);
  if (isSelected())
    color = QColor(0, 255, 0, 255);
  gl->glColor4f(float(color.redF()), float(color.greenF()), float(color.blueF()), float(color.alphaF()));
}

void LayerElement::drawRotationHandle() {
  // Cleared before any return, so a layer that is unselected or lacks its corners offers no hit
  // square from an earlier draw.
  m_rotationBox.clear();
  if (!isSelected())
    return;
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (gl)
    gl->glLineWidth(2.0f);
  if (m_points.size() < 4)
    return;
  const PositionList p = getKPoints2D();
  vkBBox corners;
  for (const LayerPos& q : p)
    corners.add(CCVector3(static_cast<float>(q.x), static_cast<float>(q.y), 0.0f));
  const CCVector3 c = corners.getCenter();
  // The handle stands outside the edge p0-p1, pointing away from the centre. With corners (0,40),
  // (100,40), (100,0), (0,0) the centre is (50,20), mid is (50,40), d is (0,1) and e is (-1,0).
  // The stem then ends at (50,55), and t0 to t3 are (35,85), (65,85), (65,55), (35,55), a square
  // of side 30.
  const LayerPos mid = (drawFlat(p[0]) + drawFlat(p[1])) * 0.5;
  const LayerPos d = drawUnit(mid - LayerPos(c.x, c.y, 0.0));
  const LayerPos e = drawUnit(drawFlat(p[0]) - drawFlat(p[1]));
  const LayerPos stem = mid + d * 15.0;
  const LayerPos t0 = stem + e * 15.0 + d * 30.0;
  const LayerPos t1 = stem - e * 15.0 + d * 30.0;
  const LayerPos t2 = stem - e * 15.0;
  const LayerPos t3 = stem + e * 15.0;
  for (const LayerPos& t : {t3, t2, t0, t1})
    m_rotationBox.add(CCVector3(static_cast<float>(t.x), static_cast<float>(t.y), 0.0f));
  // The hit square is already filled at this point, so it exists even when there are no GL
  // functions to draw with.
  if (!gl)
    return;
  // The stem takes the current colour, which the caller sets through updateDrawColor.
  gl->glBegin(GL_LINE_STRIP);
  gl->glVertex2f(static_cast<float>(mid.x), static_cast<float>(mid.y));
  gl->glVertex2f(static_cast<float>(stem.x), static_cast<float>(stem.y));
  gl->glEnd();

  const QString icon = m_rotationEnabled ? QStringLiteral("//trafficsite//rotatinggreen.svg")
                                         : QStringLiteral("//trafficsite//rotating.svg");
  QImage image(kRotationIconPixels, kRotationIconPixels, QImage::Format_ARGB32);
  // If the icon cannot be loaded, the transparent image leaves just the stem visible.
  image.fill(Qt::transparent);
  QSvgRenderer renderer(KT::Core::ICore::resourceSharePath() + icon);
  if (renderer.isValid()) {
    QPainter painter(&image);
    renderer.render(&painter);
  }
  drawImageLayer(image, {t0, t1, t2, t3});
}

// Stretches the image over the first four points, with its top left corner at points[0] and the
// rest following around the edge, so the order of the points decides how the picture is turned.
// Without blend, the caller's blending state stays in force.
void LayerElement::drawTexturedQuad(const QImage& image, const PositionList& points, bool blend) {
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl || image.isNull() || points.size() < 4 || !QOpenGLContext::currentContext())
    return;
  // This group covers both the blend switch and the blend function, so it must be pushed before
  // they change; the second pop brings them back.
  gl->glPushAttrib(GL_COLOR_BUFFER_BIT);
  if (blend) {
    gl->glEnable(GL_BLEND);
    gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  gl->glPushAttrib(GL_ENABLE_BIT);
  gl->glEnable(GL_TEXTURE_2D);
  {
    // The inner scope destroys the texture while the context is still current. No mipmaps are
    // generated, so the minifying filter must be one that does not need them.
    QOpenGLTexture texture(image, QOpenGLTexture::DontGenerateMipMaps);
    texture.setMinMagFilters(QOpenGLTexture::Linear, QOpenGLTexture::Linear);
    texture.setWrapMode(QOpenGLTexture::ClampToEdge);
    texture.bind();
    // The default texture environment multiplies the image by the current colour, so anything but
    // white would tint it. The attribute groups saved here do not include that colour, so callers
    // must set theirs again afterwards.
    gl->glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    static const float kTexCoords[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    gl->glBegin(GL_QUADS);
    for (int i = 0; i < 4; ++i) {
      gl->glTexCoord2f(kTexCoords[i][0], kTexCoords[i][1]);
      gl->glVertex2i(static_cast<int>(points[i].x), static_cast<int>(points[i].y));
    }
    gl->glEnd();
    texture.release();
  }
  gl->glPopAttrib();
  gl->glPopAttrib();
}

void LayerElement::drawImageLayer(QImage image, const PositionList& points) { drawTexturedQuad(image, points, true); }

void LayerElement::drawImage(QImage image) { image = QImage(); }

// The font follows the box: a height of 25 gives 20 pixels. The image has the size of the text,
// not of the box, so the quad stretches the text to fill the box.
void LayerElement::drawTextBoxText(const QString& text) {
  if (m_points.size() < 4)
    return;
  const PositionList p = getKPoints2D();
  const double height = (drawFlat(p[1]) - drawFlat(p[2])).norm();
  // A box under 6 pixels would give no usable size: at least one pixel.
  const QFont font = layerFont(static_cast<int>(std::trunc(height - 5.0)));
  const QRect bounds = QFontMetrics(font).boundingRect(text);
  // An empty text has empty bounds and draws nothing, not even the tinted ground.
  if (bounds.width() <= 0 || bounds.height() <= 0)
    return;
  QImage image(bounds.width(), bounds.height(), QImage::Format_ARGB32);
  image.fill(isHover() || isSelected() ? kLayerTint : QRgb(0));
  {
    QPainter painter(&image);
    painter.setPen(QColor(255, 255, 255, 255));
    painter.setFont(font);
    painter.drawText(QRect(0, 0, bounds.width(), bounds.height()), Qt::AlignLeft | Qt::AlignTop, text);
  }
  drawTexturedQuad(image, p, false);
}

// In contrast to drawTextBoxText, the font size is fixed and the image has the size of the box, so
// the text keeps its proportions and is cut off at the edges when it is too long.
void LayerElement::drawText(const QString& text) {
  if (m_points.size() < 4)
    return;
  const PositionList p = getKPoints2D();
  const int w = static_cast<int>((drawFlat(p[0]) - drawFlat(p[1])).norm());
  const int h = static_cast<int>((drawFlat(p[1]) - drawFlat(p[2])).norm());
  if (w <= 0 || h <= 0)
    return;
  const QFont font = layerFont(kFixedTextPixels);
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(isHover() || isSelected() ? kLayerTint : QRgb(0));
  {
    QPainter painter(&image);
    painter.setPen(QColor(255, 255, 255, 255));
    painter.setFont(font);
    painter.drawText(QRect(0, 0, w, h), Qt::AlignLeft | Qt::AlignTop, text);
  }
  drawTexturedQuad(image, p, false);
}

}  // namespace GraphicsVector
}  // namespace KT
