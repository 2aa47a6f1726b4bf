#pragma once

#include "vkGLPluginInterface.h"
#include "vkMainAppInterface.h"
#include "vkStdPluginInterface.h"

#include <QObject>
#include <QStringList>

// A plug-in of the tests behind all three interface identifiers. Every slot
// records its name (calls()) and the slots with a result answer a value of
// their own, so a test that calls them by position sees each reach its place.
class TestPlugin : public QObject, public vkStdPluginInterface, public vkGLPluginInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "vkcorp.veldmark.plugin.vkhostTest" FILE "TestPlugin.json")
  // The common interface through the standard one (the GL one has its own
  // copy of the common part).
  Q_INTERFACES(vkStdPluginInterface vkGLPluginInterface vkStdPluginInterface
               : vkPluginInterface)

 public:
  explicit TestPlugin(QObject* parent = nullptr);

  Q_INVOKABLE QStringList calls() const { return m_calls; }

  int pluginKind() const override;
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

  void setHostInterface(vkMainAppInterface* app) override;
  vkMainAppInterface* hostInterface() const override;
  QList<QAction*> actionList() override;
  void selectionChanged(const vkHObject::Container& selected) override;
  void forwardMessage(const QString& text, int level) override;

  vkGlFilter* createFilter() override;

 private:
  void record(const char* slot) const { m_calls.append(QString::fromLatin1(slot)); }

  mutable QStringList m_calls;
  QString m_id;
};
