// The exact kernels of the toolbox's crossings (also the precompiled header
// of the units in this folder): CGAL's circular kernel on GMP rationals, and
// the rectangle tests of its linear kernel.
#pragma once

#include <CGAL/Circular_kernel_intersections.h>
#include <CGAL/Exact_circular_kernel_2.h>
#include <CGAL/Intersections_2/Iso_rectangle_2_Iso_rectangle_2.h>
#include <CGAL/Intersections_2/Iso_rectangle_2_Segment_2.h>

#include <boost/variant.hpp>

#include <utility>
#include <vector>

namespace KT {
namespace GraphicsVector {
namespace exact {

using CircularKernel = CGAL::Exact_circular_kernel_2;
using Point = CircularKernel::Point_2;
using Circle = CircularKernel::Circle_2;
using Line = CircularKernel::Line_2;
using CircularArc = CircularKernel::Circular_arc_2;
using ArcPoint = CircularKernel::Circular_arc_point_2;
// A crossing point with its multiplicity.
using Crossing = std::pair<ArcPoint, unsigned>;

}  // namespace exact
}  // namespace GraphicsVector
}  // namespace KT
