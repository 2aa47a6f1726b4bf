#pragma once

#include "vkHObject.h"
#include "vkUniqueIDGenerator.h"

#include <QString>

class QMainWindow;

// What the host application offers its plug-ins.
class vkMainAppInterface {
 public:
  enum ConsoleMessageLevel { STD_CONSOLE_MESSAGE = 0,
                             WRN_CONSOLE_MESSAGE = 1,
                             ERR_CONSOLE_MESSAGE = 2 };

  virtual ~vkMainAppInterface() = default;

  // The selected scene objects, in selection order.
  virtual const vkHObject::Container& getSelectedEntities() const = 0;
  // The parent of the plug-ins' dialogs; may be null.
  virtual QMainWindow* getMainWindow() = 0;
  // A message on the host's console.
  virtual void dispToConsole(const QString& message, ConsoleMessageLevel level = STD_CONSOLE_MESSAGE) = 0;
  // The host's counter of scene-object IDs.
  virtual vkUniqueIDGenerator::Shared getUniqueIDGenerator() = 0;
  // Redraws every view.
  virtual void redrawAll() = 0;
  // Refreshes every view; with `only2D` only their 2-D layers.
  virtual void refreshAll(bool only2D) = 0;
};
