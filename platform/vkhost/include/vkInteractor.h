#pragma once

#include "Vector3Tpl.h"
#include "vkhost_export.h"

#include <Qt>

// An object of the scene that answers the view's mouse: a click on it and
// the drags of a picked object, in window pixels (2-D) or in scene units
// (3-D). Each answer says whether the object took the event; none does here.
class VKHOST_EXPORT vkInteractor {
 public:
  virtual ~vkInteractor() = default;

  virtual bool acceptClick(int /*x*/, int /*y*/, Qt::MouseButton /*button*/) { return false; }
  // The mouse at (x, y) moved by (dx, dy) in a view of width x height pixels.
  virtual bool move2D(int /*x*/, int /*y*/, int /*dx*/, int /*dy*/, int /*screenWidth*/, int /*screenHeight*/) {
    return false;
  }
  virtual bool move3D(const Vector3Tpl<double>& /*u*/) { return false; }
};
