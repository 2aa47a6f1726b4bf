#pragma once

#include "vkhost_export.h"

#include <QString>

// A view that shows scene objects. Objects only remember which view shows
// them; the views themselves come with the drawing part of the host.
class VKHOST_EXPORT vkGenericGLDisplay {
 public:
  virtual ~vkGenericGLDisplay() = default;

  // The view's name ("2D View", "3D View" in the host); empty here.
  virtual QString getViewName() const { return QString(); }
};
