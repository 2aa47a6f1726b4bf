/*
 * Starts the updater: it prepares the Qt application, fonts and translation, shows the main window
 * and begins the version check. Fonts, translations and the version settings come from the
 * application folder, the chosen language from the product data folder. startVersionCheck waits in
 * nested event loops through the query and a download that follows, so app.exec is entered after
 * that.
 */
#include "patchpilot/PatchpilotMain.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QSettings>
#include <QTextCodec>
#include <QTranslator>
#include <QtDebug>

#include "common/ProductSettings.h"
#include "patchpilot/MainWindow.h"
#include "patchpilot/UpdaterPaths.h"

namespace patchpilot {

// Registers the fonts found, but the first file by name alone sets the default font; if that one
// fails, the default stays as it was even when others succeed.
void loadApplicationFonts() {
  const QDir folder(applicationFolder() + QStringLiteral("/share/fonts/"));
  const QFileInfoList files =
      folder.entryInfoList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files);
  int first = -1;
  for (int i = 0; i < files.size(); ++i) {
    const int id = QFontDatabase::addApplicationFont(files.at(i).filePath());
    if (id < 0) qWarning().noquote() << "Cannot register the font" << files.at(i).filePath();
    if (i == 0) first = id;
  }
  if (first < 0) return;
  const QStringList families = QFontDatabase::applicationFontFamilies(first);
  if (families.isEmpty()) return;
  QFont font(families.first());
  font.setItalic(false);
  QApplication::setFont(font);
}

// With the folder word "abc" and the language "en" the file is "abc_en.qm". Without a loadable
// file the result is null and the source texts are shown; otherwise the application object owns
// the translator.
QTranslator* installTranslation() {
  QSettings language(productDataFolder() + QStringLiteral("/config/language.ini"), QSettings::IniFormat);
  const QString lang = language.value(QStringLiteral("Translation/Language"), QString()).toString();
  auto* translator = new QTranslator(QCoreApplication::instance());
  const QString name = QString::fromStdString(ql::common::productFolderWord()) + QLatin1Char('_') + lang +
                       QStringLiteral(".qm");
  if (translator->load(applicationFolder() + QStringLiteral("/translations/") + name)) {
    QCoreApplication::installTranslator(translator);
    return translator;
  }
  delete translator;
  return nullptr;
}

// Both values have built-in defaults, so a missing settings file still leads to a query. The path
// is appended to the base address without adding a slash.
void startVersionCheck(MainWindow* window) {
  QSettings settings(applicationFolder() + QStringLiteral("/share/version/versionConfig.ini"), QSettings::IniFormat);
  settings.beginGroup(QStringLiteral("OrvikModelStart"));
  const QString version = settings.value(QStringLiteral("version"), QStringLiteral("0.9.2")).toString();
  const QString path =
      settings.value(QStringLiteral("versionQuestUrl"), QStringLiteral("/scanner/patch/targetPatches")).toString();
  window->requestRemoteVersion(window->getBaseUrl() + path, version);
}

int patchpilotMain(int argc, char** argv, const std::function<void()>& afterAppCreated) {
  QCoreApplication::setOrganizationName(QStringLiteral("patchpilot"));
  QCoreApplication::setOrganizationDomain(
      QString::fromStdString(ql::common::productSetting(ql::common::settings::kUpdaterOrganisationDomain)));
  // Qt requires these attributes to be set before the application object is created.
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
  QApplication app(argc, argv);
  if (afterAppCreated) afterAppCreated();
  QApplication::setWindowIcon(QIcon(QStringLiteral("updateLogo")));
  // This codec also decodes the deletion list in HandleZipType::removeListedFiles.
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
  loadApplicationFonts();
  // Must come before the window is made, since its texts are translated once, during construction.
  installTranslation();
  MainWindow window;
  window.show();
  startVersionCheck(&window);
  return app.exec();
}

}  // namespace patchpilot
