#pragma once
// Removal of the projected points of one panorama frame that something nearer
// hides: a point stays only when its camera distance lies close to the
// smallest distance among its 27 nearest neighbours in the image.
#include "PixelPair.h"

namespace cloudtint {

// Keeps, of the parallel lists, the points whose distance d from the camera
// gives exp(-(d - dmin)^2 / (dmax - dmin)^2) > 0.4, dmin and dmax the smallest
// and largest distance of the other points among the 27 pixel-nearest ones.
// The kept points keep their order whatever the thread count. Writes three
// lines to the debug output. Throws std::invalid_argument (lists unchanged)
// when the lists differ in length or a camera point has fewer than three
// values.
void filterOccludedPoints(PixelList& pixels, const CameraPointList& cameraPoints, SelectedIndexList& indices);

}  // namespace cloudtint
