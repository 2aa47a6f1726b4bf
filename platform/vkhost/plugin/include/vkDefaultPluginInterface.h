#pragma once

#include "vkPluginInterface.h"

struct PluginDescription;

// The base of the host's plug-in interfaces: answers the descriptive slots
// from the plug-in's metadata file in its own resources. Only declared by the
// host: every plug-in compiles its own copy of the bodies.
class vkDefaultPluginInterface : public vkPluginInterface {
 public:
  // Reads the metadata file at the resource path (a null path: none).
  explicit vkDefaultPluginInterface(const QString& resourcePath = QString());
  ~vkDefaultPluginInterface() override;
  vkDefaultPluginInterface(const vkDefaultPluginInterface&) = delete;
  vkDefaultPluginInterface& operator=(const vkDefaultPluginInterface&) = delete;

  bool isCore() const override;
  QString displayName() const override;
  QString descriptionText() const override;
  QIcon iconOf() const override;
  ReferenceList referenceList() const override;
  ContactList authorList() const override;
  ContactList maintainerList() const override;
  bool startPlugin() override;
  void stopPlugin() override;
  vkExternalFactory* objectsFactory() override;
  void registerCommandLine(vkCommandLineInterface* cmd) override;
  void setInterfaceId(const QString& id) override;
  const QString& interfaceId() const override;

 protected:
  PluginDescription* m_description;
};
