// The conversion history: the list rules, the file it loads and saves in the
// default data folder, and saves that fail without losing the old file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "HistoryTestFolder.h"
#include "deskpanels/JsonHistoryManager.h"
#include "ql_test/RunCommand.h"
#include "ql_test/SpdlogCapture.h"

namespace {

using KT::Widgets::JsonHistoryManager;
namespace detail = KT::Widgets::detail;

// Exercises the conversion history against real files, each test inside its own HistoryTestFolder
// so that neither the user's data nor another test's entries are touched. Tests write a file or
// save one, call resetJsonHistory() to force a load from disk, and then fetch instance() again
// because the former one was replaced. Failure cases block the config folder and check the return
// value, the bytes left on disk and the log.
QJsonObject objectWith(int value) { return QJsonObject{{QStringLiteral("coordinateAxis"), value}}; }

// Creates the parent folders first, since a fresh test folder has none. The temporary stream
// closes at the end of its statement, so the content is on disk when this returns.
void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, so comparing with known content also
// shows that the file still exists.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

QStringList list(std::initializer_list<const char*> names) {
  QStringList l;
  for (const char* n : names) l.append(QString::fromUtf8(n));
  return l;
}

TEST(JsonHistoryManager, NoFileGivesAnEmptyHistoryAndTheFirstSaveCreatesFileAndFolder) {
  HistoryTestFolder folder;
  JsonHistoryManager& history = JsonHistoryManager::instance();
  EXPECT_TRUE(history.names().isEmpty());
  EXPECT_EQ(history.filePath().toStdString(), folder.historyFile().string());
  // Loading alone must not create the folder; only save() may.
  EXPECT_FALSE(std::filesystem::exists(folder.configFolder()));

  history.addParameter(QStringLiteral("first"), objectWith(1));
  history.addParameter(QStringLiteral("zweite Stadt \u00fc"), objectWith(0));
  ASSERT_TRUE(history.save());
  ASSERT_TRUE(std::filesystem::exists(folder.historyFile()));

  // python's json reads one member per entry; the layout is indented.
  const auto r = ql_test::runPythonCode(
      "import json,sys\n"
      "text=open(sys.argv[1],encoding='utf-8').read()\n"
      "d=json.loads(text)\n"
      "print(sorted(d.keys()), d['first']['coordinateAxis'], '\\n    \"first\"' in text)",
      {folder.historyFile().string()});
  // The True stands for a line break, four spaces and the quoted key, which shows the indentation.
  EXPECT_EQ(r.out, "['first', 'zweite Stadt \u00fc'] 1 True\n") << r.err;

  // A new instance loads what was saved.
  detail::resetJsonHistory();
  // The later entry comes first. Descending key order gives the same result for these two names,
  // so this does not tell the two orders apart.
  EXPECT_EQ(JsonHistoryManager::instance().names(), list({"zweite Stadt \u00fc", "first"}));
}

TEST(JsonHistoryManager, TheHistoryIsSavedWhenTheProcessEnds) {
  HistoryTestFolder folder;
  // The child process adds an entry and exits without saving it itself.
  EXPECT_EXIT(
      {
        JsonHistoryManager::instance().addParameter(QStringLiteral("at exit"), objectWith(1));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  detail::resetJsonHistory();
  EXPECT_EQ(JsonHistoryManager::instance().names(), list({"at exit"}));
}

TEST(JsonHistoryManager, KeepsTheTwentyMostRecentAndMovesReAddedNamesToTheFront) {
  HistoryTestFolder folder;
  JsonHistoryManager& history = JsonHistoryManager::instance();
  // 21 additions, one more than the limit, so n00 drops out. Padding to two digits gives names
  // such as n05, which the checks below spell out.
  for (int i = 0; i <= 20; ++i) history.addParameter(QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0')), objectWith(i));
  QStringList names = history.names();
  ASSERT_EQ(names.size(), 20);
  EXPECT_EQ(names.first(), QStringLiteral("n20"));
  EXPECT_EQ(names.last(), QStringLiteral("n01"));
  EXPECT_FALSE(names.contains(QStringLiteral("n00")));

  history.addParameter(QStringLiteral("n05"), objectWith(99));
  names = history.names();
  EXPECT_EQ(names.size(), 20);
  EXPECT_EQ(names.first(), QStringLiteral("n05"));
  EXPECT_EQ(names.count(QStringLiteral("n05")), 1);
  EXPECT_EQ(history.findParameterByName(QStringLiteral("n05")), objectWith(99));

  // An empty object is ignored: n30 is not added, and n10, though present, is not moved to the
  // front.
  history.addParameter(QStringLiteral("n30"), QJsonObject());
  history.addParameter(QStringLiteral("n10"), QJsonObject());
  EXPECT_EQ(history.names(), names);

  history.moveParameterToFront(QStringLiteral("n12"));
  EXPECT_EQ(history.names().first(), QStringLiteral("n12"));
  history.removeParameterByName(QStringLiteral("n12"));
  history.removeParameterByName(QStringLiteral("absent"));
  // 20 less the removed n12; removing an unknown name changes nothing.
  EXPECT_EQ(history.names().size(), 19);
  EXPECT_FALSE(history.names().contains(QStringLiteral("n12")));
}

TEST(JsonHistoryManager, LoadRunsInDescendingKeyOrderAndAbsentNamesAreLogged) {
  HistoryTestFolder folder;
  writeFile(folder.historyFile(), R"({"b": {"coordinateAxis": 1}, "a": 5, "c": {"coordinateAxis": 0}})");
  // The folder's constructor already loaded a history before this file existed, so it takes a
  // second reset to read it.
  detail::resetJsonHistory();
  JsonHistoryManager& history = JsonHistoryManager::instance();
  EXPECT_EQ(history.names(), list({"c", "b", "a"}));
  EXPECT_EQ(history.findParameterByName(QStringLiteral("b")), objectWith(1));

  ql_test::SpdlogCapture log;
  EXPECT_TRUE(history.findParameterByName(QStringLiteral("a")).isEmpty());  // a value that is no object
  // Name a exists but its value is 5, so the result is empty without a log line; only an unknown
  // name is logged.
  EXPECT_EQ(log.countLine("Target name not found in history."), 0);
  EXPECT_TRUE(history.findParameterByName(QStringLiteral("zzz")).isEmpty());
  EXPECT_EQ(log.countLine("Target name not found in history."), 1);

  // An entry with an empty object stays where it is; an absent one is logged.
  history.moveParameterToFront(QStringLiteral("a"));
  history.moveParameterToFront(QStringLiteral("zzz"));
  EXPECT_EQ(history.names(), list({"c", "b", "a"}));
  // One line from the lookup and one from the move of zzz; moving a added none.
  EXPECT_EQ(log.countLine("Target name not found in history."), 2);
}

TEST(JsonHistoryManager, AFileThatIsNotJsonLoadsEmptyAndIsOverwrittenByTheNextSave) {
  HistoryTestFolder folder;
  writeFile(folder.historyFile(), "{ not json");
  detail::resetJsonHistory();
  JsonHistoryManager& history = JsonHistoryManager::instance();
  EXPECT_TRUE(history.names().isEmpty());
  history.addParameter(QStringLiteral("x"), objectWith(1));
  ASSERT_TRUE(history.save());
  detail::resetJsonHistory();
  EXPECT_EQ(JsonHistoryManager::instance().names(), list({"x"}));
}

TEST(JsonHistoryManager, AFailedSaveKeepsTheOldFileAndIsLogged) {
  // Root bypasses folder permissions, so the save would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "every folder is writable for root";
  HistoryTestFolder folder;
  const std::string old = R"({"kept": {"coordinateAxis": 1}})";
  writeFile(folder.historyFile(), old);
  detail::resetJsonHistory();
  JsonHistoryManager& history = JsonHistoryManager::instance();
  history.addParameter(QStringLiteral("new"), objectWith(0));
  // Without write permission no file can be created or replaced in the folder, while the old one
  // stays readable for the check below. HistoryTestFolder restores the owner's rights before
  // deleting.
  std::filesystem::permissions(folder.configFolder(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  ql_test::SpdlogCapture log;
  EXPECT_FALSE(history.save());
  EXPECT_EQ(readFile(folder.historyFile()), old);
  // Only the file's path is required in the log, so the wording of the message stays free.
  EXPECT_NE(log.text().find(folder.historyFile().string()), std::string::npos) << log.text();
}

TEST(JsonHistoryManager, ASaveWhoseFolderCannotBeMadeIsLogged) {
  HistoryTestFolder folder;
  // "config" taken by a plain file: the folder cannot be made (even by root).
  writeFile(folder.configFolder(), "not a folder");
  JsonHistoryManager& history = JsonHistoryManager::instance();
  history.addParameter(QStringLiteral("new"), objectWith(0));
  ql_test::SpdlogCapture log;
  EXPECT_FALSE(history.save());
  // The blocking file must survive: save() may not delete it to make room for the folder.
  EXPECT_EQ(readFile(folder.configFolder()), "not a folder");
  EXPECT_NE(log.text().find(folder.historyFile().string()), std::string::npos) << log.text();
}

}  // namespace
