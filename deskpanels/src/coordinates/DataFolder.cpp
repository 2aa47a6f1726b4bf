/*
 * Resolves the coordinate data folder on each call: a non-empty override, read and written under
 * one mutex, wins; otherwise the path is built from the folder of the running program.
 */
#include "coordinates/DataFolder.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>

namespace KT::Widgets {
namespace {

QMutex g_dataFolderMutex;
QString g_dataFolderOverride;

}  // namespace

QString algorithmConfigurationFolder() {
  {
    QMutexLocker lock(&g_dataFolderMutex);
    if (!g_dataFolderOverride.isEmpty()) return g_dataFolderOverride;
  }
  return QCoreApplication::applicationDirPath() + QStringLiteral("/share/algorithmConfiguration");
}

void setAlgorithmConfigurationFolderForTesting(const QString& folder) {
  QMutexLocker lock(&g_dataFolderMutex);
  g_dataFolderOverride = folder;
}

}  // namespace KT::Widgets
