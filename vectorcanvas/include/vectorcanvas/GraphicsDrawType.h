#pragma once

// The kinds and tool codes of the drawing, as stored (32-bit ints).
namespace KT {
namespace GraphicsVector {

// The kind of a drawable.
enum GraphicsDrawType : int {
  GraphicsDrawVector = 0,      // a shape (VectorElement)
  GraphicsDrawAnnotation = 1,  // a measurement annotation (AnnotationElement)
  GraphicsDrawLayer = 2,       // an image or text layer (LayerElement)
  GraphicsDrawKPoint = 3,      // a control point
};

// The tool family of the adapter; each family has its own sub-type.
enum EGraphicType : int {
  GraphicNone = -1,
  GraphicDrawVector = 0,  // draw shapes: VectorElement::Type
  GraphicEdit = 1,        // edit: EditType
  GraphicMark = 2,        // measurement annotation: MarkType
  GraphicLayer = 3,       // layer: LayerType
  GraphicOther = 4,       // other tools: OtherType
};

// The annotation kinds.
enum MarkType : int {
  MarkNone = -1,
  MarkCoordinate = 0,
  MarkAngle = 1,  // the angle between two lines
  MarkLength = 2,
  MarkArea = 3,
  MarkAngle3Point = 4,
  MarkImage = 5,
};

// The layer kinds.
enum LayerType : int {
  LayerNone = -1,
  LayerImage = 0,
  LayerText = 1,
};

// The editing and other tools, stored and compared as ints. The drawing
// itself knows only these members; the other codes belong to the drawing
// view's tools.
enum EditType : int {
  EditNone = -1,
  EditPickOnly = 3,  // picks select but never start a drag
};
enum OtherType : int {
  OtherNone = -1,
};

}  // namespace GraphicsVector
}  // namespace KT
