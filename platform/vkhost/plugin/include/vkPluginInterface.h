#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QtPlugin>

class vkCommandLineInterface;
class vkExternalFactory;

// A person named in a plug-in's metadata.
struct PluginContact {
  QString name;
  QString email;
};
using ContactList = QList<PluginContact>;

// A document a plug-in's metadata points to.
struct PluginReference {
  QString text;
  QString url;
};
using ReferenceList = QList<PluginReference>;

// The interface every plug-in of the host implements. The host calls these
// operations by their position in the virtual table, so their order is fixed
// and new operations only ever go after the last one (in the derived
// interfaces).
class vkPluginInterface {
 public:
  // Plug-in kinds answered by pluginKind().
  enum Kind { STD_PLUGIN = 1,
              GL_FILTER_PLUGIN = 2 };

  virtual ~vkPluginInterface() = default;                             // slot 0
  virtual int pluginKind() const = 0;                                 // slot 1
  virtual bool isCore() const = 0;                                    // slot 2
  virtual QString displayName() const = 0;                            // slot 3
  virtual QString descriptionText() const = 0;                        // slot 4
  virtual QIcon iconOf() const = 0;                                   // slot 5
  virtual ReferenceList referenceList() const = 0;                    // slot 6
  virtual ContactList authorList() const = 0;                         // slot 7
  virtual ContactList maintainerList() const = 0;                     // slot 8
  virtual bool startPlugin() = 0;                                     // slot 9
  virtual void stopPlugin() = 0;                                      // slot 10
  virtual vkExternalFactory* objectsFactory() = 0;                    // slot 11
  virtual void registerCommandLine(vkCommandLineInterface* cmd) = 0;  // slot 12
  virtual void setInterfaceId(const QString& id) = 0;                 // slot 13
  virtual const QString& interfaceId() const = 0;                     // slot 14
};

Q_DECLARE_INTERFACE(vkPluginInterface, "vkcorp.veldmark.vkPluginInterface/3.2")
