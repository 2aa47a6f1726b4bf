/*
 * Defines the layer element whose type is fixed to LayerImage.
 */
#include "vectorcanvas/ImageLayer.h"

namespace KT {
namespace GraphicsVector {

ImageLayer::ImageLayer(QObject* parent) : LayerElement(LayerImage, parent) {}

ImageLayer::~ImageLayer() = default;

}  // namespace GraphicsVector
}  // namespace KT
