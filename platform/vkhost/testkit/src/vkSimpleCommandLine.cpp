/*
 * Keeps commands, exported names, clouds and meshes in member containers. Commands are keyed by
 * upper-cased keyword, so "open" and "OPEN" clash and the second is refused.
 */
#include "vkhost_testkit/vkSimpleCommandLine.h"

namespace vkhost_testkit {

bool vkSimpleCommandLine::registerCommand(Command::Shared command) {
  if (!command || m_commands.contains(command->m_keyword.toUpper()))
    return false;
  m_commands.insert(command->m_keyword.toUpper(), std::move(command));
  return true;
}

QString vkSimpleCommandLine::exportEntity(EntityDesc& entity) {
  // A non-empty m_exportError makes the export fail with that text and leaves the basename
  // unrecorded.
  if (!m_exportError.isEmpty())
    return m_exportError;
  m_exported.append(entity.basename);
  return QString();
}

void vkSimpleCommandLine::addCloud(vkPointCloud* cloud, const QString& basename) {
  CloudDesc desc;
  desc.pc = cloud;
  desc.basename = basename;
  m_clouds.push_back(desc);
}

void vkSimpleCommandLine::addMesh(vkGenericMesh* mesh, const QString& basename) {
  MeshDesc desc;
  desc.mesh = mesh;
  desc.basename = basename;
  m_meshes.push_back(desc);
}

}  // namespace vkhost_testkit
