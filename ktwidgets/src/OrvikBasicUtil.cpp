#include "ktwidgets/OrvikBasicUtil.h"

#include <QDir>
#include <QFileInfo>

#include "ktwidgets/OrvikStyleManager.h"

namespace {

// One level below `parent`, created when missing; empty when it cannot be.
// Another process may make the same folder at the same moment, so a failed
// mkdir counts as success when the folder is there afterwards.
QString ensureSubfolder(const QString& parent, const QString& name) {
  const QString path = parent + QLatin1Char('/') + name;
  if (QFileInfo(path).isDir())
    return path;
  QDir(parent).mkdir(name);
  return QFileInfo(path).isDir() ? path : QString();
}

}  // namespace

QString OrvikBasicUtil::getDefaultTempPath() { return QDir::toNativeSeparators(QDir::tempPath()); }

QString OrvikBasicUtil::getConfigDataDecodePath() {
  const QString stamp = KT::Widgets::OrvikStyleManager::instance()->getProjectTimeStamp();
  if (stamp.isEmpty() || stamp == QLatin1String(".") || stamp == QLatin1String("..") ||
      stamp.contains(QLatin1Char('/')) || stamp.contains(QLatin1Char('\\')))
    return QString();
  const QString base = QDir::fromNativeSeparators(getDefaultTempPath());
  // A run that ends may remove the shared parent while it is empty, between
  // the two steps here: the steps are tried again then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const QString decode = ensureSubfolder(base, QStringLiteral("configdatadecodetemp"));
    if (decode.isEmpty())
      return QString();
    const QString project = ensureSubfolder(decode, stamp);
    if (!project.isEmpty())
      return QDir::toNativeSeparators(project);
  }
  return QString();
}
