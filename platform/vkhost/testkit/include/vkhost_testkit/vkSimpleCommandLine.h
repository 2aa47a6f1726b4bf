#pragma once

#include "vkCommandLineInterface.h"

#include <QMap>

namespace vkhost_testkit {

// A command line for tests of plug-in commands: the arguments, clouds and
// meshes the test gives, print and error capture, an auto-save switch, and an
// export that records the base names it saved or fails with a preset text.
// Entities are not owned.
class vkSimpleCommandLine : public vkCommandLineInterface {
 public:
  explicit vkSimpleCommandLine(QStringList arguments = QStringList()) : m_arguments(std::move(arguments)) {}

  bool registerCommand(Command::Shared command) override;
  void print(const QString& message) const override { m_printed.append(message); }
  QStringList& arguments() override { return m_arguments; }
  std::vector<CloudDesc>& clouds() override { return m_clouds; }
  std::vector<MeshDesc>& meshes() override { return m_meshes; }
  bool autoSaveMode() const override { return m_autoSave; }
  QString exportEntity(EntityDesc& entity) override;

  void addCloud(vkPointCloud* cloud, const QString& basename);
  void addMesh(vkGenericMesh* mesh, const QString& basename);
  void setAutoSaveMode(bool state) { m_autoSave = state; }
  // A non-empty text makes every export fail with it.
  void setExportError(const QString& text) { m_exportError = text; }

  const QStringList& printed() const { return m_printed; }
  const QStringList& errors() const { return m_errors; }
  // The base names of the entities exported, in export order.
  const QStringList& exported() const { return m_exported; }
  // The registered command of that keyword, or null.
  Command::Shared command(const QString& keyword) const { return m_commands.value(keyword.toUpper()); }

 protected:
  void printError(const QString& message) const override { m_errors.append(message); }

 private:
  QStringList m_arguments;
  std::vector<CloudDesc> m_clouds;
  std::vector<MeshDesc> m_meshes;
  QMap<QString, Command::Shared> m_commands;
  bool m_autoSave = false;
  QString m_exportError;
  mutable QStringList m_printed;
  mutable QStringList m_errors;
  QStringList m_exported;
};

}  // namespace vkhost_testkit
