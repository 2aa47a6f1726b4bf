#pragma once

#include "VKCoreLib/BoundingBox.h"
#include "vkColor.h"
#include "vkhost_export.h"

struct vkGLDrawContext;

// The scene's bounding box.
class VKHOST_EXPORT vkBBox : public VKCoreLib::BoundingBoxTpl<float> {
 public:
  using VKCoreLib::BoundingBoxTpl<float>::BoundingBoxTpl;
  vkBBox() = default;
  vkBBox(const VKCoreLib::BoundingBoxTpl<float>& box) : VKCoreLib::BoundingBoxTpl<float>(box) {}

  // Draws the twelve edges as GL lines in the colour, through the GL 2.1
  // functions of the context's GL context (current). Nothing for an invalid
  // box or a context without those functions. Line width and the other GL
  // attributes are the caller's to set.
  void draw(vkGLDrawContext& context, const vkColor::Rgb& colour) const;
};
