#pragma once

#include "vkDefaultPluginInterface.h"

class vkGlFilter;

// A plug-in that hands out screen filters for the host's 3-D view (slot 15).
class vkGLPluginInterface : public vkDefaultPluginInterface {
 public:
  using vkDefaultPluginInterface::vkDefaultPluginInterface;

  // A new filter with its defaults, not initialised; the caller owns it.
  virtual vkGlFilter* createFilter() = 0;  // slot 15
};

Q_DECLARE_INTERFACE(vkGLPluginInterface, "vkcorp.veldmark.vkGLFilterPluginInterface/1.4")
