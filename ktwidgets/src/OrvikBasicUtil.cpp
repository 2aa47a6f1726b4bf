#include "ktwidgets/OrvikBasicUtil.h"

#include <QDir>
#include <QFileInfo>

#include "ktwidgets/OrvikStyleManager.h"

namespace {

// One level below `parent`, created when missing; empty when it cannot be.
QString ensureSubfolder(const QString& parent, const QString& name) {
  const QString path = parent + QLatin1Char('/') + name;
  if (QFileInfo(path).isDir())
    return path;
  if (!QDir(parent).mkdir(name) || !QFileInfo(path).isDir())
    return QString();
  return path;
}

}  // namespace

QString OrvikBasicUtil::getDefaultTempPath() { return QDir::toNativeSeparators(QDir::tempPath()); }

QString OrvikBasicUtil::getConfigDataDecodePath() {
  const QString stamp = KT::Widgets::OrvikStyleManager::instance()->getProjectTimeStamp();
  if (stamp.isEmpty() || stamp == QLatin1String(".") || stamp == QLatin1String("..") ||
      stamp.contains(QLatin1Char('/')) || stamp.contains(QLatin1Char('\\')))
    return QString();
  const QString base = QDir::fromNativeSeparators(getDefaultTempPath());
  const QString decode = ensureSubfolder(base, QStringLiteral("configdatadecodetemp"));
  if (decode.isEmpty())
    return QString();
  const QString project = ensureSubfolder(decode, stamp);
  return project.isEmpty() ? QString() : QDir::toNativeSeparators(project);
}
