#pragma once

#include "VKCoreLib/GenericCloud.h"
#include "vkShiftedObject.h"

// The scene's point-cloud kind: a shifted scene object that is an indexed cloud.
class VKHOST_EXPORT vkGenericPointCloud : public vkShiftedObject, public VKCoreLib::GenericIndexedCloudPersist {
 public:
  using vkShiftedObject::vkShiftedObject;

  VK_TYPES::ClassId getClassID() const override { return VK_TYPES::POINT_CLOUD; }
};
