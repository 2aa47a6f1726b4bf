// Start-up pieces: the application fonts of the application folder and the
// translation chosen by the product's language.ini.
#include <QApplication>
#include <QFont>
#include <QPushButton>
#include <QTranslator>

#include "PatchPilotTestSupport.h"
#include "patchpilot/MainWindow.h"
#include "patchpilot/PatchpilotMain.h"

using namespace patchpilot_test;

namespace {

// The tests run two start-up steps against files they lay out themselves: loading fonts from
// share/fonts and installing the translation that language.ini names. Both steps change state
// shared by the whole application, so each font case first puts the old font back, and each
// translator is removed before the next case. The files must be in place before the step is
// called, and the window must be built after the translator is installed. This system font serves
// as the one valid font, and the font test is skipped without it.
const char* const kSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

}  // namespace

class StartupTest : public UpdaterTest {};

TEST_F(StartupTest, FirstRegisteredFontBecomesTheApplicationFont) {
  if (!fs::exists(kSerif)) GTEST_SKIP() << kSerif << " missing (fonts-dejavu-core)";
  const QFont before = QApplication::font();
  // If the default were already this family, a loaded font could not be told from an unchanged
  // one.
  ASSERT_NE(before.family(), QStringLiteral("DejaVu Serif"));
  struct Case {
    const char* name;
    std::vector<std::string> files;  // "serif": the DejaVu font under that name, else broken bytes
    bool folder;
    QString family;
  };
  // Only the first font file by name counts: a broken a.ttf leaves the old font although b.ttf is
  // good. A file with another suffix is passed over, so a.txt does not stand in the way of b.otf.
  const std::vector<Case> cases{
      {"one DejaVu font", {"serif:b.ttf"}, true, QStringLiteral("DejaVu Serif")},
      {"empty folder", {}, true, before.family()},
      {"no folder", {}, false, before.family()},
      {"broken font sorted first", {"a.ttf", "serif:b.ttf"}, true, before.family()},
      {"other suffix ignored", {"a.txt", "serif:b.otf"}, true, QStringLiteral("DejaVu Serif")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QApplication::setFont(before);
    const fs::path fonts = appDir / "share/fonts";
    // Clears the files of the previous case; a folder that does not exist is no error here.
    fs::remove_all(fonts);
    if (c.folder) fs::create_directories(fonts);
    for (const std::string& f : c.files) {
      // rfind with position 0 is a prefix test; "serif:b.ttf" then loses its six leading
      // characters and is stored as b.ttf.
      if (f.rfind("serif:", 0) == 0)
        fs::copy_file(kSerif, fonts / f.substr(6));
      else
        writeFile(fonts / f, "not a font");
    }
    patchpilot::loadApplicationFonts();
    const QFont font = QApplication::font();
    EXPECT_EQ(font.family(), c.family);
    EXPECT_FALSE(font.italic());
    // Only the family may change; size and weight stay those of the font set before.
    EXPECT_EQ(font.pointSize(), before.pointSize());
    EXPECT_EQ(font.weight(), before.weight());
  }
  QApplication::setFont(before);
}

TEST_F(StartupTest, TranslationOfTheConfiguredLanguage) {
  const fs::path ts = root.path / "de.ts";
  // The context name must match the class whose texts are looked up, here MainWindow.
  writeFile(ts,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"de\">\n"
            "<context><name>MainWindow</name>\n"
            "<message><source>Cancel</source><translation>Abbrechen</translation></message>\n"
            "</context>\n</TS>\n");
  fs::create_directories(appDir / "translations");
  // The language code is the last part of the catalogue's name, so Language=de leads to this file.
  const auto made = ql_test::runCommand({"lrelease", ts.string(), "-qm", (appDir / "translations/QLXOrvikModel_de.qm").string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  struct Case {
    const char* languageIni;  // null: no file
    QString cancel;
  };
  // Only "de" has a catalogue. An unknown language, an empty value and a missing file all leave
  // the source text.
  const std::vector<Case> cases{
      {"[Translation]\nLanguage=de\n", QStringLiteral("Abbrechen")},
      {"[Translation]\nLanguage=fr\n", QStringLiteral("Cancel")},
      {"[Translation]\nLanguage=\n", QStringLiteral("Cancel")},
      {nullptr, QStringLiteral("Cancel")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.languageIni ? c.languageIni : "no language.ini");
    fs::remove(productDir() / "config/language.ini");
    if (c.languageIni) writeFile(productDir() / "config/language.ini", c.languageIni);
    QTranslator* translator = patchpilot::installTranslation();
    // A translator is returned exactly in the case whose button text changes; otherwise the result
    // is null.
    EXPECT_EQ(translator != nullptr, c.cancel != QStringLiteral("Cancel"));
    {
      // The inner block ends the window before its translator is removed and deleted.
      MainWindow window;
      EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("pushButton"))->text(), c.cancel);
    }
    if (translator) {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    }
  }
}
