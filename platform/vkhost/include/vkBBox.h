#pragma once

#include "VKCoreLib/BoundingBox.h"

// The scene's bounding box (no drawing here).
class vkBBox : public VKCoreLib::BoundingBoxTpl<float> {
 public:
  using VKCoreLib::BoundingBoxTpl<float>::BoundingBoxTpl;
  vkBBox() = default;
  vkBBox(const VKCoreLib::BoundingBoxTpl<float>& box) : VKCoreLib::BoundingBoxTpl<float>(box) {}
};
