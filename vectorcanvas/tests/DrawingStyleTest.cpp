// The two drawing styles and their groups of config.ini, each test in a data
// folder of its own.
#include "vectorcanvas/GraphicsDrawLineStyle.h"
#include "vectorcanvas/GraphicsDrawMarkingStyle.h"

#include "deskutils/ICore.h"

#include "ql_test/PythonOracle.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using KT::GraphicsVector::GraphicsDrawLineStyle;
using KT::GraphicsVector::GraphicsDrawMarkingStyle;
using KT::GraphicsVector::VectorElement;

// Points the application-data location (XDG_DATA_HOME) at a folder of the
// test, with a non-ASCII name, and restores it afterwards.
class DrawingStyle : public ::testing::Test {
 protected:
  // The redirect has to come before any style is constructed, because the tests build styles with
  // a null argument and these read and write config.ini under the default path. The last assertion
  // proves that the path really follows the variable; without it a test could overwrite the
  // settings of whoever runs it.
  void SetUp() override {
    ASSERT_TRUE(scratch.isValid());
    previous = qgetenv("XDG_DATA_HOME");
    home = scratch.filePath(QStringLiteral("Données-数据"));
    ASSERT_TRUE(QDir().mkpath(home));
    qputenv("XDG_DATA_HOME", home.toUtf8());
    ASSERT_TRUE(configFile().startsWith(home)) << configFile().toStdString();
  }
  void TearDown() override { qputenv("XDG_DATA_HOME", previous); }

  // Asks for the path again on each call, so it follows the environment variable as it stands at
  // that moment.
  static QString configFile() { return KT::Core::ICore::getDefaultPath() + QStringLiteral("/config/config.ini"); }
  // Writes raw INI text (keys of the group, as a user could have left them).
  static void writeIni(const QByteArray& text) {
    // Opening a file for writing does not create missing folders, and a fresh data folder has no
    // config folder yet.
    QDir().mkpath(QFileInfo(configFile()).path());
    QFile file(configFile());
    // Truncating drops every group left by an earlier call or by a destroyed style, so the file
    // holds exactly the given text.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }

  // Removed with its contents when the fixture is destroyed. Each test gets a fixture of its own
  // and so starts without a config.ini.
  QTemporaryDir scratch;
  QByteArray previous;
  QString home;
};

TEST_F(DrawingStyle, LineStyleDefaultsAndWhatItWrites) {
  // With no file present, the values checked below can only be the built-in defaults.
  ASSERT_FALSE(QFileInfo::exists(configFile()));
  {
    GraphicsDrawLineStyle style(nullptr);
    EXPECT_EQ(QColor(255, 0, 0, 255), style.getLineColor());
    EXPECT_EQ(0.25, style.getLineWidth());
    EXPECT_EQ(0, static_cast<int>(style.getLineStyle()));
  }
  // The style has gone out of scope by now, and its destructor writes its group even though no
  // setter was called.
  ASSERT_TRUE(QFileInfo::exists(configFile()));
  {
    GraphicsDrawMarkingStyle marking(nullptr);
    EXPECT_EQ(QColor(255, 128, 0, 255), marking.getMarkingColor());
    EXPECT_EQ(QColor(0, 192, 0, 255), marking.getFontColor());
    EXPECT_EQ(16, marking.getFontSize());
    EXPECT_EQ(2, marking.getPrecision());
    EXPECT_EQ(0, marking.getUnit());
    EXPECT_TRUE(marking.isShowUnit());
    EXPECT_TRUE(marking.isShowContent());
  }
  ql_test::PythonOracle oracle;
  // Copied only after both styles are destroyed, so that both groups are in the file. The script
  // opens it by its bare name.
  ASSERT_TRUE(QFile::copy(configFile(), QString::fromStdString(oracle.path("config.ini").string())));
  // A second INI parser checks the stored text itself, which a round trip through the same class
  // could not. Setting optionxform keeps the case of the keys, which configparser would otherwise
  // lower, and turning interpolation off leaves percent signs alone.
  ASSERT_EQ(0, oracle.run(R"(
import configparser
ini = configparser.ConfigParser(interpolation=None)
ini.optionxform = str
ini.read("config.ini")
line = ini["GraphicsDrawLineStyle"]
assert set(line) == {"Shape", "Width", "Color"}, set(line)
assert line["Width"] == "0.25", line["Width"]
assert line["Shape"] == "0", line["Shape"]
assert line["Color"].startswith("@Variant("), line["Color"]
marking = ini["GraphicsDrawMarkingStyle"]
assert "Precise" in marking and "Precision" not in marking, set(marking)
assert marking["Precise"] == "2" and marking["FontSize"] == "16", dict(marking)
assert marking["UnitShow"] == "true" and marking["ContentShow"] == "true", dict(marking)
)")) << oracle.log();
}

// Each inner block ends the life of its styles and so writes the file; the next construction reads
// it back. Zero width and font size -3 show that unusual values are stored as they are, neither
// clamped nor replaced by a default.
TEST_F(DrawingStyle, ValuesRoundTripAndEveryInstanceWritesItsOwn) {
  {
    GraphicsDrawLineStyle style(nullptr);
    style.setLineColor(QColor(10, 20, 30, 40));
    style.setLineWidth(0.0);
    style.setLineStyle(static_cast<VectorElement::Style>(3));
    GraphicsDrawMarkingStyle marking(nullptr);
    marking.setFontSize(-3);
    marking.setMarkingColor(QColor(1, 2, 3));
    marking.setShowUnit(false);
  }
  GraphicsDrawLineStyle read(nullptr);
  EXPECT_EQ(QColor(10, 20, 30, 40), read.getLineColor());
  EXPECT_EQ(0.0, read.getLineWidth());
  EXPECT_EQ(3, static_cast<int>(read.getLineStyle()));
  {
    GraphicsDrawMarkingStyle marking(nullptr);
    EXPECT_EQ(-3, marking.getFontSize());
    EXPECT_EQ(QColor(1, 2, 3), marking.getMarkingColor());
    EXPECT_FALSE(marking.isShowUnit());
  }

  // A copy made before the file changes writes its old values last.
  auto old = std::make_unique<GraphicsDrawLineStyle>(read);
  {
    // Starts from the stored width 0.0 and writes 9.0 at the end of the block. The copy in old
    // still holds 0.0, so its reset puts 0.0 back: the last instance destroyed wins.
    GraphicsDrawLineStyle newer(nullptr);
    newer.setLineWidth(9.0);
  }
  // The temporary is itself a style: it reads 9.0 and writes the same value back when the
  // statement ends.
  EXPECT_EQ(9.0, GraphicsDrawLineStyle(nullptr).getLineWidth());
  old.reset();
  EXPECT_EQ(0.0, GraphicsDrawLineStyle(nullptr).getLineWidth());

  // resetDefault, then destruction, writes the defaults back.
  {
    GraphicsDrawLineStyle style(nullptr);
    style.resetDefault();
    GraphicsDrawMarkingStyle marking(nullptr);
    marking.resetDefault();
  }
  EXPECT_EQ(0.25, GraphicsDrawLineStyle(nullptr).getLineWidth());
  EXPECT_EQ(QColor(255, 0, 0), GraphicsDrawLineStyle(nullptr).getLineColor());
  EXPECT_EQ(16, GraphicsDrawMarkingStyle(nullptr).getFontSize());

  // Assignment copies every field.
  GraphicsDrawMarkingStyle a(nullptr);
  // All four values differ from the defaults (2, 0, true and green), so b can only have got them
  // from the assignment.
  a.setPrecision(5);
  a.setUnit(2);
  a.setShowContent(false);
  a.setFontColor(Qt::cyan);
  GraphicsDrawMarkingStyle b(nullptr);
  b = a;
  EXPECT_EQ(5, b.getPrecision());
  EXPECT_EQ(2, b.getUnit());
  EXPECT_FALSE(b.isShowContent());
  EXPECT_EQ(QColor(Qt::cyan), b.getFontColor());
}

TEST_F(DrawingStyle, BadStoredValuesGiveTheConversionResults) {
  writeIni(
      "[GraphicsDrawLineStyle]\nColor=not a colour\nWidth=wide\nShape=x\n"
      "[GraphicsDrawMarkingStyle]\nCaptionColor=red\nCaptionFontColor=\nFontSize=big\n");
  {
    GraphicsDrawLineStyle line(nullptr);
    // A key that is present but unreadable does not fall back to the default: the width "wide"
    // becomes 0.0, not 0.25, and the font size "big" becomes 0, not 16. Only a missing key, such
    // as the precision, gives the default.
    EXPECT_FALSE(line.getLineColor().isValid());
    EXPECT_EQ(0.0, line.getLineWidth());
    EXPECT_EQ(0, static_cast<int>(line.getLineStyle()));
    GraphicsDrawMarkingStyle marking(nullptr);
    EXPECT_EQ(QColor(255, 0, 0), marking.getMarkingColor());  // a colour name converts
    EXPECT_FALSE(marking.getFontColor().isValid());
    EXPECT_EQ(0, marking.getFontSize());
    EXPECT_EQ(2, marking.getPrecision());  // missing: the default
  }

  // Booleans follow the text rule of QVariant: empty, "0" and "false" (any
  // case) are false, any other text true.
  struct Case {
    const char* text;
    bool value;
  };
  const Case cases[] = {{"", false}, {"0", false}, {"false", false}, {"FALSE", false}, {"true", true}, {"1", true}, {"no", true}, {"off", true}};
  for (const Case& c : cases) {
    // Replaces what the previous round's style wrote on destruction, so each case starts from its
    // own text.
    writeIni(QByteArray("[GraphicsDrawMarkingStyle]\nUnitShow=") + c.text + "\nContentShow=" + c.text + "\n");
    GraphicsDrawMarkingStyle marking(nullptr);
    // The quotes make the empty text visible in a failure message.
    EXPECT_EQ(c.value, marking.isShowUnit()) << "'" << c.text << "'";
    EXPECT_EQ(c.value, marking.isShowContent()) << "'" << c.text << "'";
  }
}

TEST_F(DrawingStyle, CopiesReadNoFileAndOtherGroupsAreLeftAlone) {
  // Three widths tell the sources apart: 3 is loaded, 4 is set in memory only, and 5 is then put
  // in the file behind the style's back. The copy must show 4; reading the file would give 5.
  writeIni("[OrvikBasicUtil]\ntemppath=/somewhere\n[GraphicsDrawLineStyle]\nWidth=3\n");
  GraphicsDrawLineStyle source(nullptr);
  EXPECT_EQ(3.0, source.getLineWidth());
  source.setLineWidth(4.0);
  writeIni("[GraphicsDrawLineStyle]\nWidth=5\n[OrvikBasicUtil]\ntemppath=/somewhere\n");
  {
    const GraphicsDrawLineStyle copy(source);
    EXPECT_EQ(4.0, copy.getLineWidth());
  }
  // The source is still alive here, so the stored 4.0 was written by the copy's destructor, over
  // the 5. The other group's entry survives that write.
  QSettings settings(configFile(), QSettings::IniFormat);
  EXPECT_EQ("/somewhere", settings.value("OrvikBasicUtil/temppath").toString());
  EXPECT_EQ(4.0, settings.value("GraphicsDrawLineStyle/Width").toDouble());
}

}  // namespace
