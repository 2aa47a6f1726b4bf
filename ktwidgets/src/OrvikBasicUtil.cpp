#include "ktwidgets/OrvikBasicUtil.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QMap>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QToolButton>

#include "common/AppDataPath.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "platform_win/Drives.h"

namespace {

const QLatin1String kDecodeFolder("configdatadecodetemp");
const QLatin1String kProjectDataFolder("qlxprojectdata");
const QLatin1String kProjectDataFile("project.Qlxm");
const QLatin1String kDriveTempFolder("/QLX Orvik Model-temp");
const QLatin1String kProbeName("QLPointCloudUtiltest");
// Probe names tried before the probe gives up: the plain one, then
// QLPointCloudUtiltest-1.txt and so on, for folders where others probe too.
constexpr int kProbeNames = 64;

QString platformTempFolder() { return QStandardPaths::writableLocation(QStandardPaths::TempLocation); }

// The project time stamp when it names a folder directly below its parent,
// else empty: the stamp goes verbatim into paths that are removed
// recursively, so ".." or a path must never get through.
QString plainStamp() {
  const QString stamp = KT::Widgets::OrvikStyleManager::instance()->getProjectTimeStamp();
  if (stamp.isEmpty() || stamp == QLatin1String(".") || stamp == QLatin1String("..") ||
      stamp.contains(QLatin1Char('/')) || stamp.contains(QLatin1Char('\\')))
    return QString();
  return stamp;
}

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

// <temp>/<sub>/<stamp> with forward slashes, both levels created; empty for
// an unsafe stamp or a level that cannot be made.
QString projectFolder(const QString& sub) {
  const QString stamp = plainStamp();
  if (stamp.isEmpty())
    return QString();
  const QString base = QDir::fromNativeSeparators(OrvikBasicUtil::getDefaultTempPath());
  // A run that ends may remove the shared parent while it is empty, between
  // the two steps here: the steps are tried again then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const QString parent = ensureSubfolder(base, sub);
    if (parent.isEmpty())
      return QString();
    const QString project = ensureSubfolder(parent, stamp);
    if (!project.isEmpty())
      return project;
  }
  return QString();
}

void removeFolder(const QString& path) {
  if (!path.isEmpty() && QFileInfo(path).isDir())
    QDir(path).removeRecursively();
}

// The seek-penalty answer of the drive's volume: solid-state when the query
// is answered with no penalty; an unanswered query counts as rotating.
bool isSolidStateDrive(const QString& drive) {
  const QString volume = QStringLiteral("\\\\.\\") + drive.left(2);
  bool penalty = true;
  return ql::platform::win::querySeekPenalty(volume.toStdString(), penalty) && !penalty;
}

QString themePicture(const QString& name) {
  return KT::Widgets::OrvikStyleManager::instance()->currentThemePath() + QStringLiteral("qssimage/") + name +
         QStringLiteral(".png");
}

}  // namespace

QString OrvikBasicUtil::getDefaultPath() {
  const QString path = ql::common::productDataFolder();
  if (!QDir(path).exists())
    QDir().mkpath(path);
  return path;
}

QString OrvikBasicUtil::createTempPath() {
  const QString listing = QString::fromStdString(ql::platform::win::logicalDiskListing());
  QStringList lines = listing.split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
  if (!lines.isEmpty() && lines.first().contains(QLatin1String("Name")))
    lines.removeFirst();

  // Free space to drive name; a later drive of the same free space replaces
  // an earlier one.
  QMap<qint64, QString> solidState, rotating;
  for (const QString& line : lines) {
    const QStringList fields = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 2)
      continue;
    const qint64 freeSpace = fields[0].toLongLong();  // 0 when it does not parse
    const QString& name = fields[1];
    if (ql::platform::win::GetDriveTypeW(name.toStdString()) == ql::platform::win::kDriveRemote)
      continue;
    if (name.contains(QLatin1Char('c'), Qt::CaseInsensitive))
      continue;
    if (!getPathWriteable(name))
      continue;
    if (isSolidStateDrive(name)) {
      solidState.insert(freeSpace, name);
      qDebug().noquote() << "SSDDisk" << name;
    } else {
      rotating.insert(freeSpace, name);
      qDebug().noquote() << "HDDDisk" << name;
    }
  }

  const QMap<qint64, QString>& table = solidState.isEmpty() ? rotating : solidState;
  if (!table.isEmpty()) {
    const QString path = table.last() + kDriveTempFolder;
    QDir().mkpath(path);
    if (QFileInfo(path).isDir())
      return path;
  }
  return platformTempFolder();
}

QString OrvikBasicUtil::getDefaultTempPath() {
  QSettings settings(getDefaultPath() + QStringLiteral("/config/config.ini"), QSettings::IniFormat);
  settings.setIniCodec("UTF-8");
  settings.beginGroup(QStringLiteral("OrvikBasicUtil"));
  const QString path = settings.value(QStringLiteral("temppath"), createTempPath()).toString();
  settings.setValue(QStringLiteral("temppath"), path);
  settings.endGroup();
  settings.sync();
  if (!path.isEmpty() && !QFileInfo::exists(path))
    QDir().mkpath(path);
  if (QFileInfo(path).isDir() && getPathWriteable(path))
    return path;
  return platformTempFolder();
}

QString OrvikBasicUtil::getConfigDataDecodePath() {
  return QDir::toNativeSeparators(projectFolder(kDecodeFolder));
}

QString OrvikBasicUtil::getDefaultProjectTempDataPath() {
  const QString folder = projectFolder(kProjectDataFolder);
  if (folder.isEmpty())
    return QString();
  return QDir::toNativeSeparators(folder) + QDir::separator() + kProjectDataFile;
}

void OrvikBasicUtil::cleanConfigDataDecodePath() { removeFolder(QDir::fromNativeSeparators(getConfigDataDecodePath())); }

void OrvikBasicUtil::clearDefaultProjectTempData() {
  const QString file = QDir::fromNativeSeparators(getDefaultProjectTempDataPath());
  if (!file.isEmpty() && QFileInfo(file).isFile())
    QFile::remove(file);
  const QString stamp = plainStamp();
  if (!stamp.isEmpty())
    removeFolder(QDir::fromNativeSeparators(getDefaultTempPath()) + QLatin1Char('/') + kProjectDataFolder +
                 QLatin1Char('/') + stamp);
  cleanConfigDataDecodePath();
}

void OrvikBasicUtil::clearHistoryProjectTempData() {
  const QString temp = QDir::fromNativeSeparators(getDefaultTempPath());
  removeFolder(temp + QLatin1Char('/') + kProjectDataFolder);
  removeFolder(temp + QLatin1Char('/') + kDecodeFolder);
}

void OrvikBasicUtil::getAllFiles(const QDir& dir, QStringList& files) {
  const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    if (entry.isDir()) {
      if (!entry.isSymLink())
        getAllFiles(QDir(entry.absoluteFilePath()), files);
    } else if (entry.isFile()) {
      files.append(entry.absoluteFilePath());
    }
  }
}

QString OrvikBasicUtil::getConfigPathFromCloudPath(QString cloudPath) {
  const QFileInfo cloud(cloudPath);
  const QString base = cloud.completeBaseName();
  const QString infoBase = base + QStringLiteral(".info");
  QDir folder(cloud.absolutePath());
  const QFileInfoList entries =
      folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  QString plain;
  for (const QFileInfo& entry : entries) {
    if (!entry.fileName().contains(QLatin1String(".qldata"), Qt::CaseInsensitive))
      continue;
    const QString entryBase = entry.completeBaseName();
    if (entryBase.compare(infoBase, Qt::CaseInsensitive) == 0)
      return entry.absoluteFilePath();
    if (plain.isEmpty() && entryBase.compare(base, Qt::CaseInsensitive) == 0)
      plain = entry.absoluteFilePath();
  }
  return plain;
}

bool OrvikBasicUtil::getPathWriteable(QString path) {
  if (path.isEmpty())
    return false;
  const QFileInfo folder(path);
  const bool exists = folder.isDir();
  const bool writable = folder.isWritable();
  bool opened = false;
  // The probe never opens a file that is already there: a file of that name
  // may be the user's own.
  for (int n = 0; n < kProbeNames && !opened; ++n) {
    const QString name = n == 0 ? kProbeName + QStringLiteral(".txt") : QStringLiteral("%1-%2.txt").arg(kProbeName).arg(n);
    QFile probe(path + QLatin1Char('/') + name);
    if (probe.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::NewOnly)) {
      opened = true;
      probe.close();
      probe.remove();
      break;
    }
    const QFileInfo taken(probe.fileName());
    if (!taken.exists() && !taken.isSymLink())
      break;  // not a name clash: the folder takes no new file
  }
  return exists && writable && opened;
}

void OrvikBasicUtil::setActionIcon(QToolButton* button, const QString& normal, const QString& active,
                                   const QString& disabled) {
  QIcon icon(themePicture(normal));
  icon.addFile(themePicture(active), QSize(), QIcon::Active, QIcon::Off);
  icon.addFile(themePicture(disabled), QSize(), QIcon::Disabled, QIcon::Off);
  if (button)
    button->setIcon(icon);
}

void OrvikBasicUtil::setLineEditStyle(QLineEdit* edit, bool valid) {
  if (!edit)
    return;
  edit->setStyleSheet(valid ? QStringLiteral("border:1px solid #666666;") : QStringLiteral("border:1px solid #ff0000;"));
}
