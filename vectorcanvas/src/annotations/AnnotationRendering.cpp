// The annotations' drawing in the 2-D pass: the drawing sequence and frame,
// colours, lines, labels rendered into textures, image cards and hatching.
// Textures live for one call: each label is painted, uploaded, drawn and
// destroyed again in every frame.
#include "vectorcanvas/AnnotationElement.h"

#include "vectorcanvas/GraphicsObjectLocker.h"

#include "vkGLDrawContext.h"

#include <QFont>
#include <QFontMetrics>
#include <QOpenGLFunctions_2_1>
#include <QOpenGLTexture>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <vector>

namespace KT {
namespace GraphicsVector {

namespace {

const QColor kHoverColor(255, 255, 255, 255);
const QColor kSelectedColor(0, 255, 0, 255);

// Pixel size last, so it is the one in force.
QFont labelFont(int size, int weight) {
  QFont font;
  font.setWeight(weight);
  if (size > 0) {
    font.setPointSize(size);
    font.setPixelSize(size);
  }
  return font;
}

// The text painted left-aligned and vertically centred into a transparent
// image of the bounding box of `measure`; null for an empty box.
QImage paintLabel(const QString& text, const QFont& measure, const QFont& paint, const QColor& pen,
                  QImage::Format format) {
  const QRect box = QFontMetrics(measure).boundingRect(text);
  if (box.width() <= 0 || box.height() <= 0)
    return QImage();
  QImage image(box.width(), box.height(), format);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setPen(pen);
  painter.setFont(paint);
  painter.drawText(image.rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
  painter.end();
  return image;
}

struct TexturedCorner {
  int x;
  int y;
  float s;
  float t;
};

// One quad of the image's texture (texture coordinate (0, 0) at its
// top-left pixel), inside the enable attributes; the caller has pushed the
// colour-buffer attributes.
void drawTexturedQuad(QOpenGLFunctions_2_1* gl, const QImage& image, const TexturedCorner (&corners)[4]) {
  gl->glPushAttrib(GL_ENABLE_BIT);
  gl->glEnable(GL_TEXTURE_2D);
  {
    QOpenGLTexture texture(image, QOpenGLTexture::GenerateMipMaps);
    texture.bind();
    gl->glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    gl->glBegin(GL_QUADS);
    for (const TexturedCorner& c : corners) {
      gl->glTexCoord2f(c.s, c.t);
      gl->glVertex2i(c.x, c.y);
    }
    gl->glEnd();
    texture.release();
  }
  gl->glPopAttrib();
}

// The upright quad at p: (x + w, y), (x + w, y + h), (x, y + h), (x, y),
// each sum truncated toward zero.
void drawUprightImage(QOpenGLFunctions_2_1* gl, const Vector3Tpl<double>& p, const QImage& image) {
  const int w = image.width();
  const int h = image.height();
  const TexturedCorner corners[4] = {
      {static_cast<int>(p.x + w), static_cast<int>(p.y), 1.0f, 1.0f},
      {static_cast<int>(p.x + w), static_cast<int>(p.y + h), 1.0f, 0.0f},
      {static_cast<int>(p.x), static_cast<int>(p.y + h), 0.0f, 0.0f},
      {static_cast<int>(p.x), static_cast<int>(p.y), 0.0f, 1.0f},
  };
  drawTexturedQuad(gl, image, corners);
}

double squaredDistance2D(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// The colour an annotation's lines and labels draw in: its own, or the
// state colour while it is selected or hovered.
QColor stateColor(const GraphicsDrawObject& object, const QColor& own) {
  if (object.isSelected())
    return kSelectedColor;
  if (object.isHover())
    return kHoverColor;
  return own;
}

}  // namespace

// -- drawing sequence and frame ---------------------------------------------------

void AnnotationElement::drawAnnotationSequence(vkGLDrawContext& context) {
  GraphicsDrawObject::draw(context);
  updateControlPoint(context);
  if (m_points.isEmpty())
    return;
  if ((context.drawingFlags & vkGLDrawContext::DRAW_3D) && is3DView(context))
    return;
  if ((context.drawingFlags & vkGLDrawContext::DRAW_2D) && is2DView(context))
    draw2D(context);
}

void AnnotationElement::draw2D(vkGLDrawContext& /*context*/) {}
void AnnotationElement::draw3D(vkGLDrawContext& /*context*/) {}

AnnotationElement::Frame2D::Frame2D(AnnotationElement& element, vkGLDrawContext& context)
    : m_locker(std::make_unique<GraphicsObjectLocker>(context, element.getUniqueID())), m_gl(element.glFunctions()) {
  if (!m_gl)
    return;
  m_gl->glMatrixMode(GL_MODELVIEW);
  m_gl->glPushMatrix();
  m_gl->glTranslatef(-static_cast<float>(context.glW) * 0.5f, -static_cast<float>(context.glH) * 0.5f, 0.0f);
  m_gl->glPushAttrib(GL_LINE_BIT);
  m_gl->glLineWidth(element.m_lineWidth);
}

AnnotationElement::Frame2D::~Frame2D() {
  if (!m_gl)
    return;
  m_gl->glPopAttrib();
  m_gl->glMatrixMode(GL_MODELVIEW);
  m_gl->glPopMatrix();
}

// -- colours and lines -----------------------------------------------------------

void AnnotationElement::updateDrawColor() {
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl)
    return;
  const QColor color = stateColor(*this, m_markingStyle.getMarkingColor());
  gl->glColor4f(float(color.redF()), float(color.greenF()), float(color.blueF()), float(color.alphaF()));
}

void AnnotationElement::draw2DLine(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b) {
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl)
    return;
  updateDrawColor();
  gl->glBegin(GL_LINE_STRIP);
  gl->glVertex2d(a.x, a.y);
  gl->glVertex2d(b.x, b.y);
  gl->glEnd();
}

void AnnotationElement::draw2DLine(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b, double width) {
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl)
    return;
  gl->glLineWidth(static_cast<GLfloat>(width));
  draw2DLine(a, b);
}

void AnnotationElement::draw2DLine(const PositionList& points, double width) {
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl || points.size() < 2)
    return;
  gl->glLineWidth(static_cast<GLfloat>(width));
  updateDrawColor();
  gl->glBegin(GL_LINE_STRIP);
  for (const auto& p : points)
    gl->glVertex2d(p.x, p.y);
  gl->glEnd();
}

// -- labels ----------------------------------------------------------------------

QRect AnnotationElement::calcTitleContentBoundingRectangle(const QString& text) const {
  return calcTitleContentBoundingRectangle(text, m_markingStyle.getFontSize());
}

QRect AnnotationElement::calcTitleContentBoundingRectangle(const QString& text, int size) const {
  return QFontMetrics(labelFont(size, 50)).boundingRect(text);
}

void AnnotationElement::draw2DText(const Vector3Tpl<double>& p, const QColor& color, int size, const QString& text) {
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl || text.isEmpty())
    return;
  const QColor pen = stateColor(*this, color);
  const QFont font = labelFont(size, 50);
  const QImage image = paintLabel(text, font, font, pen, QImage::Format_RGBA8888);
  if (image.isNull())
    return;
  gl->glPushAttrib(GL_COLOR_BUFFER_BIT);
  drawUprightImage(gl, p, image);
  gl->glPopAttrib();
}

void AnnotationElement::draw2DTextContent(const Vector3Tpl<double>& p1, const Vector3Tpl<double>& p2,
                                          const Vector3Tpl<double>& p3, const Vector3Tpl<double>& p4,
                                          const QString& text) {
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl || text.isEmpty())
    return;
  const QColor pen = stateColor(*this, m_markingStyle.getFontColor());
  const QFont font = labelFont(m_markingStyle.getFontSize(), 50);
  const QImage image = paintLabel(text, font, font, pen, QImage::Format_RGBA8888);
  if (image.isNull())
    return;
  const TexturedCorner corners[4] = {
      {static_cast<int>(p1.x), static_cast<int>(p1.y), 0.0f, 1.0f},
      {static_cast<int>(p2.x), static_cast<int>(p2.y), 1.0f, 1.0f},
      {static_cast<int>(p3.x), static_cast<int>(p3.y), 1.0f, 0.0f},
      {static_cast<int>(p4.x), static_cast<int>(p4.y), 0.0f, 0.0f},
  };
  gl->glPushAttrib(GL_COLOR_BUFFER_BIT);
  drawTexturedQuad(gl, image, corners);
  gl->glPopAttrib();
}

void AnnotationElement::draw2DTextContent(const Vector3Tpl<double>& p, const QString& text) {
  draw2DText(p, m_markingStyle.getFontColor(), m_markingStyle.getFontSize(), text);
}

void AnnotationElement::drawText(const Vector3Tpl<double>& p, const QColor& color, int size, const QString& text) {
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl || text.isEmpty())
    return;
  const QColor pen = stateColor(*this, color);
  // Measured in the default family; painted in the title family, which
  // Qt replaces by its default where it is not installed.
  const QFont measure = labelFont(size, 75);
  QFont paint = measure;
  paint.setFamily(QStringLiteral("Microsoft YaHei"));
  const QImage image = paintLabel(text, measure, paint, pen, QImage::Format_ARGB32);
  if (image.isNull())
    return;
  gl->glPushAttrib(GL_COLOR_BUFFER_BIT);
  drawUprightImage(gl, p, image);
  gl->glPopAttrib();
}

void AnnotationElement::drawImage(const Vector3Tpl<double>& p, const QSize& size, const QImage& image) {
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl || image.isNull() || size.width() <= 0 || size.height() <= 0)
    return;
  const int w = size.width();
  const int h = size.height();
  QImage card(w, h, QImage::Format_RGBA8888);
  // Bytes 80 80 A0 AA: a translucent grey-blue.
  card.fill(0xAAA08080u);
  {
    QPainter painter(&card);
    const QImage scaled = image.scaled(w - 15, h - 15, Qt::KeepAspectRatio, Qt::FastTransformation);
    painter.drawImage((w - scaled.width()) / 2, (h - scaled.height()) / 2, scaled);
    painter.setPen(QPen(QColor(30, 30, 30, 255), 3));
    painter.drawRect(0, 0, w, h);
  }
  gl->glPushAttrib(GL_COLOR_BUFFER_BIT);
  gl->glEnable(GL_BLEND);
  gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  drawUprightImage(gl, p, card);
  gl->glPopAttrib();
}

// -- hatching --------------------------------------------------------------------

void AnnotationElement::drawPolygonFilling(const PositionList& points) {
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl || points.size() < 3)
    return;
  double minX = points.first().x;
  double maxX = minX;
  double minY = points.first().y;
  double maxY = minY;
  for (const auto& p : points) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  const double width = maxX - minX;
  const double height = maxY - minY;
  double spacing = 25.0;
  int vertical = static_cast<int>(width / 25.0);
  if (width < 25.0) {
    vertical = 3;
    spacing = width / 3.0;
  }
  const int horizontal = spacing > 0.0 ? static_cast<int>(height / spacing) : 0;

  gl->glEnable(GL_LINE_STIPPLE);
  gl->glLineStipple(2, 0x0FFF);

  const std::vector<Vector3Tpl<double>> outline(points.begin(), points.end());
  // The pieces of the segment inside the polygon: crossings sorted along
  // it and drawn in pairs; an odd last crossing is left alone.
  const auto hatch = [&](const Vector3Tpl<double>& from, const Vector3Tpl<double>& to) {
    std::vector<Vector3Tpl<double>> crossings;
    VectorMainipulation::polylines2DPolylinesIntersection({from, to}, false, outline, false, crossings);
    if (crossings.size() < 2)
      return;
    std::sort(crossings.begin(), crossings.end(), [&](const Vector3Tpl<double>& a, const Vector3Tpl<double>& b) {
      return squaredDistance2D(a, from) < squaredDistance2D(b, from);
    });
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
      gl->glLineWidth(0.5f);
      updateDrawColor();
      gl->glBegin(GL_LINE_STRIP);
      gl->glVertex2d(crossings[i].x, crossings[i].y);
      gl->glVertex2d(crossings[i + 1].x, crossings[i + 1].y);
      gl->glEnd();
    }
  };
  for (int j = 1; j <= vertical; ++j) {
    const double x = minX + j * spacing;
    hatch(Vector3Tpl<double>(x, minY, 0.0), Vector3Tpl<double>(x, maxY, 0.0));
  }
  for (int j = 1; j <= horizontal; ++j) {
    const double y = minY + j * spacing;
    hatch(Vector3Tpl<double>(minX, y, 0.0), Vector3Tpl<double>(maxX, y, 0.0));
  }
  // The stipple stays on: the caller's saved line attributes restore it.
}

}  // namespace GraphicsVector
}  // namespace KT
