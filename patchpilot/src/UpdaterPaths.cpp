/*
 * Finds the folders the updater works in and hands what it creates there to the desktop user.
 * productDataFolder also creates the folder it returns, through makeFolderForUser. Where
 * desktopUser() yields nobody, ownership stays as it is.
 */
#include "patchpilot/UpdaterPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtDebug>

#include <cerrno>
#include <cstring>

#include "common/AppDataPath.h"
#include "common/ProductSettings.h"
#include "platform_win/DesktopUser.h"

namespace patchpilot {
namespace {

// Guards g_applicationFolder; an empty value means that no test folder is set.
QMutex g_folderMutex;
QString g_applicationFolder;

}  // namespace

QString applicationFolder() {
  {
    QMutexLocker lock(&g_folderMutex);
    if (!g_applicationFolder.isEmpty()) return g_applicationFolder;
  }
  return QCoreApplication::applicationDirPath();
}

void setApplicationFolderForTesting(const QString& folder) {
  QMutexLocker lock(&g_folderMutex);
  g_applicationFolder = folder;
}

QString productDataFolder() {
  QString folder;
  if (const auto user = ql::platform::win::desktopUser()) {
    // Root's own home and environment would give root's folder, not the
    // one the host program reads.
    folder = QDir::toNativeSeparators(QDir::cleanPath(QString::fromStdString(user->home) + QStringLiteral("/.local/share/") +
                                                      QString::fromStdString(ql::common::productFolderWord())));
  } else {
    folder = ql::common::productDataFolder();
  }
  makeFolderForUser(folder);
  return folder;
}

bool makeFolderForUser(const QString& path) {
  const QString cleaned = QDir::cleanPath(path);
  QStringList missing;
  // Collects the absent folders, outermost first: if only /a exists, /a/b/c gives /a/b, then
  // /a/b/c. A path that is its own parent ends the walk.
  for (QString p = cleaned; !p.isEmpty() && !QFileInfo::exists(p);) {
    missing.prepend(p);
    const QString parent = QFileInfo(p).path();
    if (parent == p) break;
    p = parent;
  }
  const auto user = ql::platform::win::desktopUser();
  for (const QString& folder : missing) {
    if (!QDir().mkdir(folder)) break;
    // Only folders made here change owner; existing ones keep theirs.
    if (user && !ql::platform::win::giveToUser(folder.toStdString(), *user))
      qWarning().noquote() << "Cannot give the folder" << folder << "to uid" << user->uid << ":" << std::strerror(errno);
  }
  // Asks the disk instead of trusting mkdir, so a folder that another process made meanwhile
  // counts as success.
  return QFileInfo(cleaned).isDir();
}

bool giveFileToUser(const QString& path) {
  const auto user = ql::platform::win::desktopUser();
  if (!user) return true;
  if (ql::platform::win::giveToUser(path.toStdString(), *user)) return true;
  qWarning().noquote() << "Cannot give the file" << path << "to uid" << user->uid << ":" << std::strerror(errno);
  return false;
}

}  // namespace patchpilot
