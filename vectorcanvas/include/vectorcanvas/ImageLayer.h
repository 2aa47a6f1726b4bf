#pragma once

#include "vectorcanvas/LayerElement.h"

#include <QImage>
#include <QSize>
#include <QString>

namespace KT {
namespace GraphicsVector {

// A picture stamp over the 2-D view: the SVG named by the layer image name,
// stretched onto the four corners. Complete from the fourth corner on.
class VECTORCANVAS_EXPORT ImageLayer : public LayerElement {
  Q_OBJECT

 public:
  explicit ImageLayer(QObject* parent = nullptr);
  // The layer part as LayerElement copies it; the picture fields stay new.
  ImageLayer(const ImageLayer& other);
  ImageLayer& operator=(const ImageLayer& other);
  ~ImageLayer() override;

  void setLayerImageName(const QString& name) { m_layerImageName = name; }
  QString getLayerImageName() const { return m_layerImageName; }
  // Kept for the gallery that fills the layer; neither drawn nor stored.
  void setLayerGalleryImage(QImage image) { m_galleryImage = std::move(image); }
  void setLayerGallerySize(QSize size) { m_gallerySize = size; }

  // The kind, the type and the layer record with the image name.
  bool toBinaryFile(QDataStream& stream) override;
  bool fromBinaryFile(QDataStream& stream) override;
  void updateOffset(const Vector3Tpl<double>& oldOffset, const Vector3Tpl<double>& newOffset) override;
  void draw(vkGLDrawContext& context) override;
  // One corner per call; true while fewer than four, complete from four on.
  bool acceptAppend(const Vector3Tpl<double>& position) override;

 private:
  void draw2D(vkGLDrawContext& context);
  void draw3D(vkGLDrawContext& context);
  void initLayer();

  QSize m_gallerySize{120, 120};
  QImage m_galleryImage;
  QString m_layerImageName;
};

}  // namespace GraphicsVector
}  // namespace KT
