#pragma once

#include "Vector3Tpl.h"
#include "vkCommandLineInterface.h"
#include "vkHObject.h"

#include <vector>

class vkMainAppInterface;
class vkProgressDialog;

// The command-line command "SVF" (ambient occlusion of every loaded cloud and
// mesh), and the batch routine that the menu action shares with it.
class SVFCommand : public vkCommandLineInterface::Command {
 public:
  SVFCommand();

  bool process(vkCommandLineInterface& cmd) override;

  // The field "Illuminance (SVF)" of every cloud and mesh of the list,
  // computed at resolution x resolution pixels with the display set to show
  // it; an entity that fails loses the field and gets its earlier display
  // back. Messages go to the host's console when `app` is given. False when
  // an entity could not be processed or the dialog was cancelled (the
  // entities after it are left alone); true for an empty list.
  static bool Process(const vkHObject::Container& entities, const std::vector<CCVector3>& rays, bool closedMesh,
                      unsigned resolution, vkProgressDialog* dialog, vkMainAppInterface* app);
};
