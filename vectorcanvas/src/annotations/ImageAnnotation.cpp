// The image note: one point, its dot and title, the picture on a card while
// hovered, and its record with the picture and the name.
#include "vectorcanvas/ImageAnnotation.h"

#include "vectorcanvas/GraphicsObjectLocker.h"

#include "vkGLDrawContext.h"

#include <QColor>
#include <QDataStream>
#include <QOpenGLFunctions_2_1>
#include <QRectF>
#include <QSize>

namespace KT {
namespace GraphicsVector {

ImageAnnotation::ImageAnnotation(QObject* parent) : AnnotationElement(MarkImage, parent) {
  setName(QStringLiteral("Image-%1").arg(getUniqueID()));
  setAcceptEnableMove(false);
}

ImageAnnotation::ImageAnnotation(const ImageAnnotation& other) : AnnotationElement(other) {}

ImageAnnotation& ImageAnnotation::operator=(const ImageAnnotation& other) {
  AnnotationElement::operator=(other);
  return *this;
}

ImageAnnotation::~ImageAnnotation() = default;

bool ImageAnnotation::acceptAppend(const Vector3Tpl<double>& position) {
  AnnotationElement::acceptAppend(position);
  setCompleteGraphics(true);
  setAcceptAppend(false);
  return false;
}

bool ImageAnnotation::acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) {
  if (getKPoints().isEmpty())
    return false;
  return AnnotationElement::acceptSelected(
      QRectF(QPointF(first.x, first.y), QPointF(second.x, second.y)).normalized());
}

std::shared_ptr<GraphicsDrawObject> ImageAnnotation::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  // Without a target a new note, so that drags and undo snapshots keep it.
  if (!target)
    target = std::make_shared<ImageAnnotation>();
  return AnnotationElement::cloneThis(target);
}

bool ImageAnnotation::toBinaryFile(QDataStream& stream) {
  AnnotationElement::toBinaryFile(stream);
  stream << m_image << getName();
  return true;
}

bool ImageAnnotation::fromBinaryFile(QDataStream& stream) {
  if (!AnnotationElement::fromBinaryFile(stream))
    return false;
  QImage image;
  QString name;
  stream >> image >> name;
  // A broken picture record must not pass for a good one.
  if (stream.status() != QDataStream::Ok)
    return false;
  m_image = image;
  setName(name);
  m_title.clear();
  m_detail.clear();
  return true;
}

void ImageAnnotation::draw(vkGLDrawContext& context) {
  // The dot stands for the handle: no control points after the sequence.
  drawAnnotationSequence(context);
}

void ImageAnnotation::draw2D(vkGLDrawContext& context) {
  const KPointList points = getKPoints();
  if (points.isEmpty() || !isCompleteGraphics())
    return;
  // The 2-D frame without the line attributes: nothing here sets them.
  GraphicsObjectLocker locker(context, getUniqueID());
  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl)
    return;
  gl->glMatrixMode(GL_MODELVIEW);
  gl->glPushMatrix();
  gl->glTranslatef(-static_cast<float>(context.glW) * 0.5f, -static_cast<float>(context.glH) * 0.5f, 0.0f);
  updateDrawColor();
  const Vector3Tpl<double> p = points[0]->getPoint2d();
  drawText(Vector3Tpl<double>(p.x + 10.0, p.y - 10.0, p.z), QColor(255, 255, 255, 255), 16, m_title);
  if (isHover() && !m_image.isNull()) {
    const Vector3Tpl<double> card(p.x + 30.0, p.y + 30.0, p.z);
    updateDrawColor();
    draw2DLine(p, Vector3Tpl<double>(card.x + 200 / 2, card.y + 150 / 2, p.z));
    drawImage(card, QSize(200, 150), m_image.copy());
  }
  gl->glPushAttrib(GL_POINT_BIT);
  gl->glEnable(GL_POINT_SMOOTH);
  gl->glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
  gl->glPointSize(18.0f);
  updateDrawColor();
  gl->glBegin(GL_POINTS);
  gl->glVertex2d(p.x, p.y);
  gl->glEnd();
  gl->glPopAttrib();
  gl->glMatrixMode(GL_MODELVIEW);
  gl->glPopMatrix();
}

}  // namespace GraphicsVector
}  // namespace KT
