// The continent catalogue read from World_Countries.csv.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "coordinates/DataFolder.h"
#include "presets/ContinentCatalogue.h"

namespace continent_catalogue_test {

// Global because a Qt message handler is a plain function and cannot capture; it records messages
// of every level.
QStringList g_debug;
void recordDebug(QtMsgType, const QMessageLogContext&, const QString& text) { g_debug << text; }

using Catalogue = QMap<QString, QStringList>;

TEST(ContinentCatalogue, ContinentLinesGroupTheRegionsThatFollow) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Redirects the lookup to the scratch folder for the whole process, hence the reset with an
  // empty path at the end.
  KT::Widgets::setAlgorithmConfigurationFolderForTesting(dir.path());
  struct Case {
    const char* what;
    const char* file;
    Catalogue expected;
  };
  // A line ending in two commas opens a continent, and the other lines add their second field to
  // it. Early regions join the first continent that follows. A repeated continent starts over, so
  // the second Asia keeps Japan and loses China. Just two commas are cut, which turns "Asia,,,"
  // into "Asia,".
  const Case cases[] = {
      {"groups", "Asia,,\nCN,China\nJP,Japan\nEurope,,\r\nFR,France  \n", {{"Asia", {"China", "Japan"}}, {"Europe", {"France"}}}},
      {"regions before the first continent", "XX,Early\nAsia,,\nCN,China\n", {{"Asia", {"Early", "China"}}}},
      {"no continent lines", "CN,China\nJP,Japan\n", {{"", {"China", "Japan"}}}},
      {"a continent given twice", "Asia,,\nCN,China\nEurope,,\nFR,France\nAsia,,\nJP,Japan\n", {{"Asia", {"Japan"}}, {"Europe", {"France"}}}},
      {"empty line and trailing comma", "Asia,,\n\nCN,\n", {{"Asia", {"", ""}}}},
      {"three commas", "Asia,,,\nCN,China\n", {{"Asia,", {"China"}}}},
      {"a continent without regions", "Antarctica,,\nAsia,,\nCN,China\n", {{"Antarctica", {}}, {"Asia", {"China"}}}},
  };
  for (const Case& c : cases) {
    QFile file(dir.filePath(QStringLiteral("World_Countries.csv")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.file);
    // Closing flushes the text to disk before the catalogue reads it.
    file.close();
    EXPECT_EQ(KT::Widgets::readContinentRegions(), c.expected) << c.what;
  }

  // From here the two failures are told apart: a missing file gives an empty result silently,
  // while one that exists but cannot be opened also logs one message.
  const QtMessageHandler previous = qInstallMessageHandler(recordDebug);
  g_debug.clear();
  QFile::remove(dir.filePath(QStringLiteral("World_Countries.csv")));
  EXPECT_TRUE(KT::Widgets::readContinentRegions().isEmpty());
  EXPECT_TRUE(g_debug.isEmpty());
  // A folder under the file's name cannot be read as text.
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("World_Countries.csv")));
  EXPECT_TRUE(KT::Widgets::readContinentRegions().isEmpty());
  EXPECT_EQ(g_debug.filter(QStringLiteral("Failed to open file:")).size(), 1);
  // Put back so that later tests do not log into g_debug.
  qInstallMessageHandler(previous);
  KT::Widgets::setAlgorithmConfigurationFolderForTesting(QString());
}

}  // namespace continent_catalogue_test
