/*
 * Passes the text layer type to LayerElement and adds nothing else.
 */
#include "vectorcanvas/TextLayer.h"

namespace KT {
namespace GraphicsVector {

TextLayer::TextLayer(QObject* parent) : LayerElement(LayerText, parent) {}

TextLayer::~TextLayer() = default;

}  // namespace GraphicsVector
}  // namespace KT
