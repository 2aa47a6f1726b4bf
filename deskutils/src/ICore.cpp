#include "deskutils/ICore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include "common/AppDataPath.h"
#include "common/ProductSettings.h"

namespace KT {
namespace Core {
namespace {

const char* const kLanguageFile = "/config/language.ini";
const char* const kLanguageGroup = "Translation";
const char* const kLanguageKey = "Language";

QString productFolderWord() {
  return QString::fromStdString(ql::common::productFolderWord());
}

QString defaultLanguage() {
  return productFolderWord() == QLatin1String("TessaroModel") ? QStringLiteral("ru") : QStringLiteral("en");
}

QString languageFilePath() { return ICore::getDefaultPath() + QLatin1String(kLanguageFile); }

QString separator() { return QString(QDir::separator()); }

}  // namespace

QString ICore::getDefaultPath() {
  const QString path = ql::common::productDataFolder();
  if (!QDir(path).exists()) QDir().mkpath(path);
  return path;
}

QString ICore::getOverrideLanguage() {
  const QString file = languageFilePath();
  if (!QFileInfo::exists(file)) {
    const QString language = defaultLanguage();
    setOverrideLanguage(language);
    return language;
  }
  QSettings settings(file, QSettings::IniFormat);
  settings.beginGroup(QLatin1String(kLanguageGroup));
  const QString language = settings.value(QLatin1String(kLanguageKey)).toString();
  settings.endGroup();
  return language;
}

void ICore::setOverrideLanguage(const QString& language) {
  QSettings settings(languageFilePath(), QSettings::IniFormat);
  settings.beginGroup(QLatin1String(kLanguageGroup));
  settings.setValue(QLatin1String(kLanguageKey), language);
  settings.endGroup();
  settings.sync();
}

QString ICore::resourcePath() { return QCoreApplication::applicationDirPath() + QLatin1Char('/'); }

// The pieces are substituted in one pass, so a folder name holding "%2" or
// the like is never taken for a placeholder.
QString ICore::resourceSharePath() {
  return QStringLiteral("%1%2%3").arg(resourcePath(), separator(), QStringLiteral("share"));
}

QString ICore::resourceTheme() {
  return QStringLiteral("%1%2%3").arg(resourcePath(), separator(), QStringLiteral("theme"));
}

QString ICore::resourceThemeImagePath(QString name) {
  return QStringLiteral("%1%2%3%4%5")
      .arg(resourceTheme(), separator(), QStringLiteral("qssimage"), separator(), name);
}

// Qt 5.15 makes a non-null (but empty) icon of a missing file; callers test
// for a null icon, so a missing picture gives one.
QIcon ICore::resourceThemeImage(QString name) {
  const QString path = resourceThemeImagePath(name);
  return QFileInfo::exists(path) ? QIcon(path) : QIcon();
}

QString ICore::themeStyleSheet() {
  return QStringLiteral("%1%2%3").arg(resourceTheme(), separator(), QStringLiteral("themestyle.qss"));
}

QString ICore::splashImagePath() {
  // The file name is spelt so in the installed resources.
  return QCoreApplication::applicationDirPath() + QStringLiteral("/share/image/splashscrren.png");
}

}  // namespace Core
}  // namespace KT
