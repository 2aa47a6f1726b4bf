#pragma once

#include "vkGenericMesh.h"
#include "vkPointCloud.h"
#include "vkhost_plugin_export.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <vector>

// What the host's command-line mode offers the commands plug-ins register.
class VKHOST_PLUGIN_EXPORT vkCommandLineInterface {
 public:
  // A command: its name (for messages) and the keyword that selects it on
  // the command line.
  class Command {
   public:
    using Shared = QSharedPointer<Command>;
    Command(const QString& name, const QString& keyword) : m_name(name), m_keyword(keyword) {}
    virtual ~Command() = default;
    // Runs the command; false ends the command line with an error.
    virtual bool process(vkCommandLineInterface& cmd) = 0;

    QString m_name;
    QString m_keyword;
  };

  // A loaded entity: its scene object and the base name it is saved under.
  struct EntityDesc {
    QString basename;
    virtual ~EntityDesc() = default;
    virtual vkHObject* getEntity() const = 0;
  };
  struct CloudDesc : EntityDesc {
    vkPointCloud* pc = nullptr;
    vkHObject* getEntity() const override { return pc; }
  };
  struct MeshDesc : EntityDesc {
    vkGenericMesh* mesh = nullptr;
    vkHObject* getEntity() const override { return mesh; }
  };

  virtual ~vkCommandLineInterface() = default;

  // Registers a command; false when its keyword is taken.
  virtual bool registerCommand(Command::Shared command) = 0;
  virtual void print(const QString& message) const = 0;
  // Shows the error and returns false, the result of a failed command.
  bool error(const QString& message) const {
    printError(message);
    return false;
  }
  // The arguments not read yet; commands read and remove them from the front.
  virtual QStringList& arguments() = 0;
  virtual std::vector<CloudDesc>& clouds() = 0;
  virtual std::vector<MeshDesc>& meshes() = 0;
  // Whether each command saves the entities it changed.
  virtual bool autoSaveMode() const = 0;
  // Saves the entity under its base name; the error text, empty on success.
  virtual QString exportEntity(EntityDesc& entity) = 0;

  // Whether the token is the option "-" + keyword, letter case ignored.
  static bool IsCommand(const QString& token, const QString& keyword);

 protected:
  virtual void printError(const QString& message) const = 0;
};
