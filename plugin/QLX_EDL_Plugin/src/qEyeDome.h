#pragma once

#include "vkGLPluginInterface.h"

#include <QObject>

// The eye-dome-lighting plug-in: a GL-filter plug-in whose one service is to
// hand out new eye-dome-lighting filters.
class qEyeDome : public QObject, public vkGLPluginInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "vkcorp.veldmark.plugin.qEyeDome" FILE "../info.json")
  // The common interface's identifier is answered through the GL one.
  Q_INTERFACES(vkGLPluginInterface vkGLPluginInterface
               : vkPluginInterface)

 public:
  explicit qEyeDome(QObject* parent = nullptr);

  int pluginKind() const override { return GL_FILTER_PLUGIN; }
  // A new vkEDLFilter with its defaults; the caller owns it.
  vkGlFilter* createFilter() override;
};
