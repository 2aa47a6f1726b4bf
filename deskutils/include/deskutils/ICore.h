#pragma once
#include <QIcon>
#include <QString>

#include "deskutils/DeskutilsExport.h"

namespace KT {
namespace Core {

// Where the application's folders are: the default data folder in the user's
// writable application-data location, the resource folders beside the
// executable, and the interface language kept in the default data folder.
// Stateless: every call works from the Qt application names and the disk.
class KT_UTILITY_EXPORT ICore {
 public:
  // Default data folder (native separators, no trailing separator), created
  // when missing.
  static QString getDefaultPath();

  // Interface language from "config/language.ini" in the default data folder;
  // the first call stores and returns the default language.
  static QString getOverrideLanguage();
  static void setOverrideLanguage(const QString& language);

  // Application folder followed by a slash.
  static QString resourcePath();
  static QString resourceSharePath();
  static QString resourceTheme();
  static QString resourceThemeImagePath(QString name);
  // Null icon when the picture is missing.
  static QIcon resourceThemeImage(QString name);
  static QString themeStyleSheet();
  static QString splashImagePath();
};

}  // namespace Core
}  // namespace KT
