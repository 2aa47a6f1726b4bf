// The arc and the label both angle annotations draw, and the small window
// geometry they share.
#pragma once

#include "vectorcanvas/AngleAnnotation.h"

#include <vector>

namespace KT {
namespace GraphicsVector {
namespace angle_mark {

using P = Vector3Tpl<double>;

// x and y of a window position; the angle lives on screen.
inline P flat(const P& p) { return P(p.x, p.y, 0.0); }
// x and y at unit length; zero for a zero vector.
P unit2D(const P& v);
double length2D(const P& v);

// Arc, text and label corners for the vertex X with the unit ray directions
// u1 and u2 (ray1 and ray2 as two-point lists) and the arc radius; the
// label's chord ends 60 px out on the rays are appended to `hits`.
void layoutMark(AnnotationElement& owner, const P& vertex, const P& u1, const P& u2, const std::vector<P>& ray1,
                const std::vector<P>& ray2, double radius, const AnnotationLabelMeasure& measure, AngleMarkLayout& out,
                AnnotationElement::PositionList& hits);

// Draws the arc in the draw colour and the label, when the layout has them.
void drawMark(AnnotationElement& owner, const AngleMarkLayout& layout, float lineWidth);

// A piece (consecutive pair) of `hits` crossing the rectangle spanned by
// the corners.
bool anyPieceCrosses(const AnnotationElement::PositionList& hits, const P& first, const P& second);

}  // namespace angle_mark
}  // namespace GraphicsVector
}  // namespace KT
