#pragma once

#include "vectorcanvas/AnnotationElement.h"

#include <QImage>
#include <QString>

namespace KT {
namespace GraphicsVector {

// A note with a title, a detail text and a picture pinned to one point: a
// dot and the title, and the picture on a card while hovered.
class VECTORCANVAS_EXPORT ImageAnnotation : public AnnotationElement {
  Q_OBJECT

 public:
  explicit ImageAnnotation(QObject* parent = nullptr);
  ImageAnnotation(const ImageAnnotation& other);
  ImageAnnotation& operator=(const ImageAnnotation& other);
  ~ImageAnnotation() override;

  QString getTitle() const { return m_title; }
  void setTitle(const QString& title) { m_title = title; }
  QString getDetail() const { return m_detail; }
  void setDetail(const QString& detail) { m_detail = detail; }
  QImage getImage() const { return m_image; }
  void setImage(QImage image) { m_image = std::move(image); }

  // The one point; complete at once (false).
  bool acceptAppend(const Vector3Tpl<double>& position) override;
  // The anchor inside the rectangle.
  using AnnotationElement::acceptSelected;
  bool acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) override;
  // A new note when there is no target; the picture, title and detail stay
  // behind, as for every annotation's own members.
  std::shared_ptr<GraphicsDrawObject> cloneThis(std::shared_ptr<GraphicsDrawObject> target) override;
  void draw(vkGLDrawContext& context) override;

  // The annotation record, then the picture and the name. Title and detail
  // are not stored. Reading fails when the picture or the name does not read.
  bool toBinaryFile(QDataStream& stream) override;
  bool fromBinaryFile(QDataStream& stream) override;

 protected:
  void draw2D(vkGLDrawContext& context) override;
  void draw3D(vkGLDrawContext&) override {}

 private:
  QString m_title;
  QString m_detail;
  QImage m_image;
};

}  // namespace GraphicsVector
}  // namespace KT
