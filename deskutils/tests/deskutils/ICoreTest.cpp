/*
 * Tests where ICore puts its data folder, how it stores the interface language, and which resource
 * paths it builds beside the executable. The fixture gives each data test a fresh data location
 * through environment variables and clears the application names, so the tests do not depend on
 * each other's folders. Language files are also read back by Python, which shows that the stored
 * form is plain INI. The resource test stands outside the fixture because it needs a running
 * QGuiApplication.
 */
#include "deskutils/ICore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/ProductSettings.h"
#include "ql_test/RunCommand.h"

using KT::Core::ICore;

namespace {

// Reads the language with Python's own INI parser, independent of QSettings.
std::string pythonIniLanguage(const QString& iniPath) {
  const ql_test::CommandResult r = ql_test::runPythonCode(
      "import configparser,sys; c=configparser.ConfigParser(); "
      "c.read(sys.argv[1], encoding='utf-8'); sys.stdout.write(c['Translation']['Language'])",
      {iniPath.toStdString()});
  // The marker is no language code, so a failed Python run shows up as a mismatch.
  return r.exitCode == 0 ? r.out : "<python failed>";
}

// An unreadable file gives a marker instead of empty bytes, so it cannot be mistaken for an empty
// file.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Points the user's data location at a fresh folder with a non-ASCII name and
// clears the application names.
class ICoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    dataHome_ = tmp_.path() + QStringLiteral("/数据 home");
    ASSERT_TRUE(QDir().mkpath(dataHome_));
    ::setenv("XDG_DATA_HOME", dataHome_.toUtf8().constData(), 1);
    ::unsetenv("QLX_PRODUCT_FOLDER");
    ::setenv("QLX_SETTINGS_FILE", "/nonexistent/product.conf", 1);  // built-in product settings
    // Has to follow the environment changes above, so that the reload sees the new settings path
    // and not the one from an earlier test.
    ql::common::reloadProductSettingsFile();
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QString());
  }
  void TearDown() override {
    ::unsetenv("QLX_PRODUCT_FOLDER");
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QString());
  }

  // One folder for each test, removed with the fixture object after TearDown.
  QTemporaryDir tmp_;
  QString dataHome_;
};

}  // namespace

TEST_F(ICoreTest, DefaultPathDropsTheFoldersQtAppendsAndCreatesTheFolder) {
  struct Case {
    const char* organisation;
    const char* application;
  };
  // Qt appends whichever names are set; each set name removes one part, so
  // every combination lands in the same product folder.
  const Case cases[] = {{"Org", "App"}, {"", ""}, {"", "App"}, {"Org", ""}};
  const QString expected = dataHome_ + QStringLiteral("/QLXOrvikModel");
  for (const auto& c : cases) {
    QCoreApplication::setOrganizationName(QString::fromUtf8(c.organisation));
    QCoreApplication::setApplicationName(QString::fromUtf8(c.application));
    // Removes what the previous case created; otherwise the folder check below would pass even if
    // this call created nothing.
    QDir(expected).removeRecursively();
    const QString path = ICore::getDefaultPath();
    EXPECT_EQ(path, expected) << c.organisation << "/" << c.application;
    EXPECT_FALSE(path.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(path.toStdString())))
        << "the folder exists under its UTF-8 name";
    // A second call, now with the folder in place, must give the same path and keep the folder.
    EXPECT_EQ(ICore::getDefaultPath(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
  }
}

TEST_F(ICoreTest, LanguageDefaultsToEnglishStoredAsPlainIni) {
  QCoreApplication::setOrganizationName(QStringLiteral("Org"));
  QCoreApplication::setApplicationName(QStringLiteral("App"));
  const QString ini = dataHome_ + QStringLiteral("/QLXOrvikModel/config/language.ini");
  ASSERT_FALSE(QFileInfo::exists(ini));

  // The first read finds no file and writes the default, so a call that looks like a plain getter
  // creates language.ini. The later read takes the value from that file.
  EXPECT_EQ(ICore::getOverrideLanguage(), QStringLiteral("en"));
  ASSERT_TRUE(QFileInfo::exists(ini));
  EXPECT_EQ(pythonIniLanguage(ini), "en");
  EXPECT_EQ(ICore::getOverrideLanguage(), QStringLiteral("en"));

  ICore::setOverrideLanguage(QStringLiteral("ru"));
  EXPECT_EQ(ICore::getOverrideLanguage(), QStringLiteral("ru"));
  EXPECT_EQ(pythonIniLanguage(ini), "ru");
}

// The default is written only when the file is missing. A file that exists without the key gives
// an empty language, and its bytes must stay the same.
TEST_F(ICoreTest, LanguageFileWithoutTheKeyGivesEmptyAndIsLeftAlone) {
  const QString configDir = dataHome_ + QStringLiteral("/QLXOrvikModel/config");
  ASSERT_TRUE(QDir().mkpath(configDir));
  const QString ini = configDir + QStringLiteral("/language.ini");
  const QByteArray content = "[Other]\nKey=1\n";
  {
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  EXPECT_EQ(ICore::getOverrideLanguage(), QString());
  EXPECT_EQ(readAll(ini), content);
}

// The product folder decides both the data path and the default language, without a reload of the
// settings after the variable changes.
TEST_F(ICoreTest, TessaroProductFolderDefaultsToRussian) {
  ::setenv("QLX_PRODUCT_FOLDER", "TessaroModel", 1);
  EXPECT_EQ(ICore::getDefaultPath(), dataHome_ + QStringLiteral("/TessaroModel"));
  EXPECT_EQ(ICore::getOverrideLanguage(), QStringLiteral("ru"));
}

// A product folder word that is no plain folder name would make the data
// folder outside the data location (or at its root); the built-in word holds.
TEST_F(ICoreTest, ProductFolderThatIsNoFolderNameFallsBackToTheBuiltIn) {
  struct Case {
    std::string word;
    const char* folder;
  };
  // Joined to the data location, "a/../../escape" would resolve to a folder "escape" beside it.
  // "My Model" shows that a blank in the name is still accepted.
  const Case cases[] = {{"..", "QLXOrvikModel"},
                        {"../escape", "QLXOrvikModel"},
                        {"a/../../escape", "QLXOrvikModel"},
                        {"..\\escape", "QLXOrvikModel"},
                        {"/abs", "QLXOrvikModel"},
                        {".", "QLXOrvikModel"},
                        {"", "QLXOrvikModel"},
                        {"My Model", "My Model"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    ::setenv("QLX_PRODUCT_FOLDER", c.word.c_str(), 1);
    EXPECT_EQ(ICore::getDefaultPath(), dataHome_ + QLatin1Char('/') + QString::fromUtf8(c.folder));
    // Also makes ICore write its language file, so the final listing covers the files it creates
    // as well as the folders.
    EXPECT_EQ(ICore::getOverrideLanguage(), QStringLiteral("en"));
  }
  // Nothing was made beside the data location.
  EXPECT_EQ(QDir(tmp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"数据 home"});
}

TEST(ICoreResources, PathsBesideTheExecutable) {
  // Lets the test run without a display, but keeps a platform that the caller has already chosen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication keeps referring to argc and argv for as long as it lives, so they are static
  // and outlast it.
  static int argc = 1;
  static char name[] = "deskutils_tests";
  static char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  const QString dir = QCoreApplication::applicationDirPath();
  ASSERT_FALSE(dir.isEmpty());

  EXPECT_EQ(ICore::resourcePath(), dir + QStringLiteral("/"));
  // Application folder, its slash, then the native separator.
  EXPECT_EQ(ICore::resourceSharePath(), dir + QStringLiteral("//share"));
  EXPECT_EQ(ICore::resourceTheme(), dir + QStringLiteral("//theme"));
  EXPECT_EQ(ICore::resourceThemeImagePath(QStringLiteral("close.png")),
            dir + QStringLiteral("//theme/qssimage/close.png"));
  EXPECT_EQ(ICore::themeStyleSheet(), dir + QStringLiteral("//theme/themestyle.qss"));
  EXPECT_EQ(ICore::splashImagePath(), dir + QStringLiteral("/share/image/splashscrren.png"));

  // A missing picture must give a null image instead of an error.
  EXPECT_TRUE(ICore::resourceThemeImage(QStringLiteral("no-such-picture-%2.png")).isNull());

  // A picture that exists loads; it is removed again so the build folder stays clean.
  const QString themeDir = dir + QStringLiteral("/theme/qssimage");
  // Has to be noted before mkpath creates the folder; afterwards the cleanup could not tell an
  // existing theme folder from its own and would delete it.
  const bool hadTheme = QFileInfo::exists(dir + QStringLiteral("/theme"));
  ASSERT_TRUE(QDir().mkpath(themeDir));
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(Qt::red);
  const QString picture = themeDir + QStringLiteral("/ql_test_close.png");
  ASSERT_TRUE(image.save(picture));
  EXPECT_FALSE(ICore::resourceThemeImage(QStringLiteral("ql_test_close.png")).isNull());
  QFile::remove(picture);
  if (!hadTheme) QDir(dir + QStringLiteral("/theme")).removeRecursively();
}
