#pragma once

#include "vkDefaultPluginInterface.h"
#include "vkHObject.h"

#include <QList>

class QAction;
class vkMainAppInterface;

// A plug-in that adds actions to the host's menus. Slots 15 to 19 follow the
// common ones; the bodies of 15, 16 and 19 are the plug-in's own copy.
class vkStdPluginInterface : public vkDefaultPluginInterface {
 public:
  using vkDefaultPluginInterface::vkDefaultPluginInterface;

  // Stores the host; when it is not null, the host's unique-ID generator is
  // installed so that the plug-in's objects take their IDs from the host.
  virtual void setHostInterface(vkMainAppInterface* app);                     // slot 15
  virtual vkMainAppInterface* hostInterface() const;                          // slot 16
  virtual QList<QAction*> actionList() = 0;                                   // slot 17
  virtual void selectionChanged(const vkHObject::Container& /*selected*/) {}  // slot 18
  // Passes the text and the level to the host's console, when there is a host.
  virtual void forwardMessage(const QString& text, int level);  // slot 19

 protected:
  vkMainAppInterface* m_app = nullptr;
};

Q_DECLARE_INTERFACE(vkStdPluginInterface, "vkcorp.veldmark.vkStdPluginInterface/1.5")
