// The image note: one point, its dot and title, the picture on a card while
// hovered, and its record with the picture and the name.
#include "vectorcanvas/ImageAnnotation.h"

#include <QDataStream>
#include <QRectF>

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
  AnnotationElement::draw(context);  // MERGE164
}

void ImageAnnotation::draw2D(vkGLDrawContext& context) {
  (void)context;  // MERGE164
}

}  // namespace GraphicsVector
}  // namespace KT
