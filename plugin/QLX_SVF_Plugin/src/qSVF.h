#pragma once

#include "vkStdPluginInterface.h"

#include <QObject>

class QAction;

// The ambient-occlusion plug-in: one menu action that computes the field
// "Illuminance (SVF)" on the selected clouds and meshes, and the command
// "SVF" of the host's command line.
class qSVF : public QObject, public vkStdPluginInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "vkcorp.veldmark.plugin.qSVF" FILE "../info.json")
  Q_INTERFACES(vkStdPluginInterface vkStdPluginInterface
               : vkPluginInterface)

 public:
  explicit qSVF(QObject* parent = nullptr);

  int pluginKind() const override { return STD_PLUGIN; }
  void registerCommandLine(vkCommandLineInterface* cmd) override;
  // The one action, made on the first call.
  QList<QAction*> actionList() override;
  // Enables the action for a non-empty selection of clouds and meshes only.
  void selectionChanged(const vkHObject::Container& selected) override;

  // What the action computes on: the point clouds of the selection and its
  // meshes whose vertices are a point cloud, in selection order.
  static vkHObject::Container Candidates(const vkHObject::Container& selected);

 private:
  void onAction();

  QAction* m_action = nullptr;
};
